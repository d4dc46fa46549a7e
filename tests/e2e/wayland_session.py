"""The Wayland session: a headless sway with the tests' own pointer and
keyboard, talked to through its IPC socket, and its reports of windows
appearing and going."""

import io
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from PIL import Image

from common import (ARTIFACTS, WAIT_LIMIT, built_helper, log, stop_process,
                    wait_for_entry, wait_until)
from session import Session


class SwayIpc:
    """One connection to sway's IPC socket: a message is the magic string,
    the payload's length and the message type (both native 32-bit), then
    the JSON payload; events have the type's high bit set."""

    MAGIC = b"i3-ipc"
    RUN_COMMAND, SUBSCRIBE, GET_TREE, GET_SEATS = 0, 2, 4, 101

    def __init__(self, path):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(WAIT_LIMIT)
        self._sock.connect(path)
        self._lock = threading.Lock()

    def close(self):
        self._sock.close()

    def _read_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self._sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("sway closed its IPC socket")
            data += chunk
        return data

    def receive(self):
        header = self._read_exactly(len(self.MAGIC) + 8)
        length, kind = struct.unpack("=II", header[len(self.MAGIC):])
        return kind, json.loads(self._read_exactly(length) or b"null")

    def request(self, kind, payload=""):
        body = payload.encode()
        with self._lock:
            self._sock.sendall(self.MAGIC + struct.pack("=II", len(body), kind)
                               + body)
            return self.receive()[1]


class SwayEvents:
    """The compositor's own reports of windows appearing and going, in the
    form XEvents gives the X server's: {"t", "event", "win", "title"}, with
    "map" for a window sway starts showing, "unmap" for one it stops
    showing (hidden or destroyed: on Wayland both take the window from the
    compositor), "map-already" for those shown before the watch, "name"
    and "fullscreen" for changes; "t" is time.monotonic() at arrival.

    Read straight from sway's IPC socket, a few milliseconds from the
    compositor's act (swaymsg would buffer its output in a pipe)."""

    CHANGES = {"new": "map", "close": "unmap", "title": "name",
               "fullscreen_mode": "fullscreen", "focus": "focus"}

    def __init__(self, session):
        self.events = []
        self._cond = threading.Condition()
        self._log = open(ARTIFACTS / "swayevents.log", "a")
        self._ipc = SwayIpc(session.ipc_path)
        self._ipc._sock.settimeout(None)
        reply = self._ipc.request(SwayIpc.SUBSCRIBE, '["window"]')
        if not reply.get("success"):
            raise RuntimeError("sway refused the window event subscription")
        # Windows shown before the watch, as the X watcher reports them.
        for wid, node in session.views().items():
            self._add("map-already", wid, node.get("name") or "")
        self._add("ready", 0, "")
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _add(self, event, wid, title):
        entry = {"t": time.monotonic(), "event": event, "win": wid,
                 "title": title}
        self._log.write("%.3f %s %d %s\n" % (entry["t"], event, wid, title))
        self._log.flush()
        with self._cond:
            self.events.append(entry)
            self._cond.notify_all()

    def _read(self):
        while True:
            try:
                _, data = self._ipc.receive()
            except (OSError, ValueError):
                return
            event = self.CHANGES.get(data.get("change"))
            node = data.get("container") or {}
            wid, title = node.get("id", 0), node.get("name") or ""
            if event == "name":
                # sway reports a window before its title: the window's map
                # report gets the title it is shown with, as X's has it.
                with self._cond:
                    for entry in self.events:
                        if (entry["win"] == wid and entry["event"] == "map"
                                and not entry["title"]):
                            entry["title"] = title
            if event:
                self._add(event, wid, title)

    def wait(self, predicate, timeout=WAIT_LIMIT):
        return wait_for_entry(self._cond, lambda: self.events, predicate,
                              timeout)

    def stop(self):
        try:
            self._ipc._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._ipc.close()
        self._thread.join(timeout=5)
        self._log.close()


# sway takes every window as floating, at the size it asks for, centred as a
# window manager places a new window; nothing draws a border or title bar
# around it, and a window asking to be brought forward is focused.
SWAY_CONFIG = """\
output HEADLESS-1 resolution %(width)dx%(height)d position 0 0
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
focus_on_window_activation focus
focus_follows_mouse no
xwayland disable
"""


class WaylandSession(Session):
    """A headless sway (no X server inside it) with a virtual pointer, a
    virtual keyboard and screenshots, torn down by stop().

    sway refuses to run as root: run by root, the compositor runs as
    `nobody` in a runtime folder made for it, and the tests and the program
    (root) connect to its socket there.  Window ids are sway's container
    ids."""

    kind = "wayland"
    sees_hidden_windows = False

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self._folder = None
        self._tokens = 0
        self.runtime = None
        self.socket_name = None
        self.ipc_path = None
        self._sway = None
        self._ipc = None
        self._pointer = None
        self._keyboard = None

    @property
    def socket_path(self):
        return os.path.join(self.runtime, self.socket_name)

    @property
    def env(self):
        """The environment of the test's own Wayland tools."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(WAYLAND_DISPLAY=self.socket_name,
                   XDG_RUNTIME_DIR=self.runtime, SWAYSOCK=self.ipc_path or "")
        return env

    def start(self):
        for tool in ("sway", "grim", "wtype"):
            if not shutil.which(tool):
                raise RuntimeError("%s is not installed: run "
                                   "scripts/install-deps.sh --test" % tool)
        self._folder = tempfile.mkdtemp(prefix="torvel-e2e-wayland-")
        os.chmod(self._folder, 0o711)
        config = os.path.join(self._folder, "config")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG % {"width": self.size[0],
                                   "height": self.size[1]})
        os.chmod(config, 0o644)
        # A private folder for the compositor's sockets; its user may enter
        # it, and so may root, the only other user that reaches the sockets.
        private = os.path.join(self._folder, "sway")
        os.mkdir(private, 0o700)
        argv = ["sway", "-c", config]
        if os.geteuid() == 0:
            os.chown(private, 65534, 65534)
            argv = ["setpriv", "--reuid=nobody", "--regid=nogroup",
                    "--clear-groups", "--"] + argv
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "HOME": private, "XDG_RUNTIME_DIR": private,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "LANG": "C.UTF-8"}
        with open(ARTIFACTS / "sway.log", "ab") as errors:
            self._sway = subprocess.Popen(
                argv, env=env, cwd=private, stdin=subprocess.DEVNULL,
                stdout=errors, stderr=errors, start_new_session=True)
        self.runtime = private

        def sockets():
            if self._sway.poll() is not None:
                return "exited"
            names = os.listdir(private)
            wayland = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return (wayland[0], ipc[0]) if wayland and ipc else None

        found = wait_until(sockets)
        if found in (None, "exited"):
            raise RuntimeError("sway did not start: see %s"
                               % (ARTIFACTS / "sway.log"))
        self.socket_name = found[0]
        self.ipc_path = os.path.join(private, found[1])
        if not wait_until(self._connect):
            raise RuntimeError("sway's IPC socket did not answer")
        # A seat has a pointer and a keyboard while a device of each kind is
        # there; both stay for the whole session, so that clients keep them
        # between one test's input and the next.
        with open(ARTIFACTS / "wlpointer.stderr", "ab") as errors:
            self._pointer = subprocess.Popen(
                [built_helper("e2e_wlpointer", "TORVEL_E2E_WLPOINTER"),
                 str(self.size[0]), str(self.size[1])],
                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=errors, text=True, start_new_session=True)
        if self._pointer.stdout.readline().strip() != "ready":
            raise RuntimeError("the virtual pointer did not start: see %s"
                               % (ARTIFACTS / "wlpointer.stderr"))
        # wtype reading from a pipe that stays open holds its keyboard.
        self._keyboard = subprocess.Popen(
            ["wtype", "-"], env=self.env, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        if not wait_until(lambda: self._seat_capabilities() == 3):
            raise RuntimeError("the seat has no pointer and keyboard")
        log("Wayland session", self.socket_path, "ready")

    def _connect(self):
        try:
            self._ipc = SwayIpc(self.ipc_path)
            return True
        except OSError:
            return False

    def _seat_capabilities(self):
        seats = self.request(SwayIpc.GET_SEATS)
        return seats[0]["capabilities"] if seats else 0

    def request(self, kind, payload=""):
        return self._ipc.request(kind, payload)

    def stop(self):
        for proc in (self._keyboard, self._pointer):
            if proc is None:
                continue
            # Both end when their input does, letting go of their device.
            stop_process(proc, ask=proc.stdin.close)
            if proc.stdout:
                proc.stdout.close()
        self._keyboard = self._pointer = None
        if self._ipc:
            self._ipc.close()
            self._ipc = None
        stop_process(self._sway)
        self._sway = None
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = self.runtime = None

    # -- the compositor's tree ---------------------------------------------

    def run(self, argv, check=True, timeout=WAIT_LIMIT):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=check,
                              timeout=timeout)

    def command(self, text):
        replies = self.request(SwayIpc.RUN_COMMAND, text)
        failed = [r.get("error") for r in replies if not r.get("success")]
        if failed:
            raise RuntimeError("sway refused %r: %s" % (text, failed))

    def views(self):
        """{container id: node} of every window sway shows."""
        found = {}

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found[node["id"]] = node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.request(SwayIpc.GET_TREE))
        return found

    def search(self, title, visible=True):
        """Ids of windows whose whole title equals `title`.  A Wayland
        window the compositor does not show is not there for it at all, so
        `visible` changes nothing."""
        return sorted(wid for wid, node in self.views().items()
                      if node.get("name") == title)

    def info(self, wid):
        """Geometry of the window's content and whether it is shown, None
        once it is gone (hidden or destroyed)."""
        node = self.views().get(wid)
        if node is None:
            return None
        rect, content = node["rect"], node["window_rect"]
        return {"x": rect["x"] + content["x"], "y": rect["y"] + content["y"],
                "width": content["width"], "height": content["height"],
                "map_state": "IsViewable", "mapped": True}

    def managed_windows(self):
        return {wid: node.get("name") or ""
                for wid, node in self.views().items()}

    def wm_state(self, wid):
        """The window's state, named as the X window manager's atoms."""
        node = self.views().get(wid)
        if node is None:
            return None
        state = set()
        if node.get("fullscreen_mode"):
            state.add("_NET_WM_STATE_FULLSCREEN")
        if node.get("focused"):
            state.add("_NET_WM_STATE_FOCUSED")
        return state

    def window_pid(self, wid):
        node = self.views().get(wid)
        return node and node.get("pid")

    def focused(self):
        """The id of the window that has the keyboard, None if none has."""
        for wid, node in self.views().items():
            if node.get("focused"):
                return wid
        return None

    def hidden(self, wid):
        return wid not in self.views()

    def activation_token(self):
        """A token to come to the front with, as a desktop's launcher hands
        one to the program it starts (XDG_ACTIVATION_TOKEN). Sway 1.8 and
        later give one to what they start themselves, tied to their seat, and
        honour no other: that one is taken, from a shell sway starts. Sway
        1.7 gives none and honours one any client asks for: the tests' own
        client asks."""
        self._tokens += 1
        out = Path(self.runtime) / ("activation-token-%d" % self._tokens)
        self.command("exec sh -c 'printf %%s \"$XDG_ACTIVATION_TOKEN\" > %s.part "
                     "&& mv %s.part %s'" % (out, out, out))
        if wait_until(out.exists, timeout=5):
            token = out.read_text().strip()
            if token:
                return token
        return self.run([built_helper("e2e_wltoken", "TORVEL_E2E_WLTOKEN")]
                        ).stdout.strip()

    def watch(self):
        return SwayEvents(self)

    # -- input -------------------------------------------------------------

    def _pointer_command(self, line):
        self._pointer.stdin.write(line + "\n")
        self._pointer.stdin.flush()
        answer = self._pointer.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError("the virtual pointer answered %r to %r: see %s"
                               % (answer, line, ARTIFACTS / "wlpointer.stderr"))

    def _point(self, wid, x, y):
        geo = self.info(wid)
        if geo is None:
            raise AssertionError("window %d is gone" % wid)
        # A pointer that moves: sway does not tell a window whose surface
        # moved under a still pointer (going fullscreen and back) where the
        # pointer now is, and the toolkit would place the click where it
        # last saw the pointer.
        self._pointer_command("move %d %d" % (geo["x"] + x + 1, geo["y"] + y))
        self._pointer_command("move %d %d" % (geo["x"] + x, geo["y"] + y))

    def click(self, wid, x, y, repeat=1, button=1, holding=()):
        """A click with `button` (2 is the middle one) while the keys
        `holding` ("ctrl", say) are held down."""
        self._point(wid, x, y)
        holder = None
        if holding:
            # wtype holds what it pressed for as long as it sleeps; its
            # keyboard going takes the keys with it.
            argv = ["wtype"]
            for key in holding:
                mod = self.MODIFIERS.get(key.lower())
                argv += ["-M", mod] if mod else ["-P", key]
            holder = subprocess.Popen(argv + ["-s", "%d" % (WAIT_LIMIT * 1000)],
                                      env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.3)
        try:
            for i in range(repeat):
                if i:
                    time.sleep(0.12)
                self._pointer_command("press %d" % button)
                self._pointer_command("release %d" % button)
        finally:
            stop_process(holder)

    def hover(self, wid, x, y):
        self._point(wid, x, y)

    def activate(self, wid):
        self.command("[con_id=%d] focus" % wid)
        wait_until(lambda: self.focused() == wid, timeout=5)

    # xdotool's modifier names, as wtype spells them.
    MODIFIERS = {"ctrl": "ctrl", "control": "ctrl", "shift": "shift",
                 "alt": "alt", "super": "logo"}

    def keys(self, *keys):
        """Keys as xdotool names them ("Tab", "ctrl+shift+i"), typed one
        after the other."""
        argv = ["wtype"]
        for key in keys:
            *mods, name = key.split("+")
            mods = [self.MODIFIERS[m.lower()] for m in mods]
            for mod in mods:
                argv += ["-M", mod]
            argv += ["-k", name]
            for mod in reversed(mods):
                argv += ["-m", mod]
            argv += ["-s", "60"]
        self.run(argv)

    def close(self, wid):
        """Ask the window to close, as a close button does. A window that has
        gone already (closing another one ended the program) is closed."""
        try:
            self.command("[con_id=%d] kill" % wid)
        except RuntimeError as error:
            if "No matching node" not in str(error):
                raise

    def resize(self, wid, width, height):
        self.command("[con_id=%d] resize set width %d px height %d px"
                     % (wid, width, height))
        self.command("[con_id=%d] move position 0 0" % wid)

    def park_pointer(self):
        self._pointer_command("move %d %d" % (self.size[0] - 1,
                                               self.size[1] - 1))

    def screenshot(self):
        # grim takes the output without the cursor, as PNG on stdout.
        shot = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              check=True, timeout=WAIT_LIMIT)
        return Image.open(io.BytesIO(shot.stdout)).convert("RGB")
