"""Shared pieces of the end-to-end tests.

The tests drive the real launcher binary under a private display server, an
X server (Xvfb) with a real window manager (openbox) or a headless Wayland
compositor (sway), against a loopback HTTP server that stands in for the
service front-end.  Everything here is stdlib plus Pillow,
so the modules run with the system interpreter (/usr/bin/python3), which is
the one that has python3-pil.

Environment read here:
  TORVEL_LAUNCHER      path of the program under test (required)
  TORVEL_FRONTEND_URL  front-end address compiled into that build (required)
  TORVEL_SPLASH        launcher picture, for the pixel comparison (optional)
  TORVEL_E2E_SESSION   "x11" (the default) or "wayland": the kind of session
  TORVEL_E2E_KEEP=1    keep screenshots and logs even when everything passed
"""

import atexit
import http.server
import io
import json
import os
import re
import secrets
import select
import shutil
import socket
import struct
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

from PIL import Image, ImageChops, ImageFilter, ImageGrab, ImageStat

# No single wait may hold a run longer than this: a hung program must show up
# as a failed test, never as a stuck CI job.
WAIT_LIMIT = 30.0

LAUNCHER_TITLE = "TORVEL Launcher"
SERVICE_TITLE = "TORVEL"
APP_DIR_NAME = "tv.torvel.Launcher"
PROFILE_DIR_NAME = "webview_window_WebView2"

ARTIFACTS = Path(os.environ.get("TORVEL_E2E_ARTIFACTS") or
                 tempfile.mkdtemp(prefix="torvel-e2e-"))
ARTIFACTS.mkdir(parents=True, exist_ok=True)


def _drop_empty_artifacts():
    try:
        ARTIFACTS.rmdir()  # only succeeds when nothing was written
    except OSError:
        pass


atexit.register(_drop_empty_artifacts)


def log(*parts):
    """Progress notes on stderr, next to unittest's verbose output."""
    print("   [e2e %s]" % time.strftime("%H:%M:%S"), *parts, file=sys.stderr,
          flush=True)


def required_env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; see tests/e2e/README.md" % name)
    return value


def wait_until(predicate, timeout=WAIT_LIMIT, interval=0.1):
    """Poll until predicate() is truthy; returns that value, or None on timeout."""
    deadline = time.monotonic() + min(timeout, WAIT_LIMIT)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def wait_for_entry(cond, entries, predicate, timeout=WAIT_LIMIT):
    """The first of entries() that satisfies predicate, now or as others
    arrive (whoever adds them notifies `cond`, which guards the list) within
    `timeout` s; None otherwise."""
    deadline = time.monotonic() + min(timeout, WAIT_LIMIT)
    with cond:
        while True:
            for entry in entries():
                if predicate(entry):
                    return entry
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            cond.wait(left)


# --------------------------------------------------------------------------
# X session


SESSION_KIND = os.environ.get("TORVEL_E2E_SESSION") or "x11"


class Session:
    """What both kinds of session share.  Each kind offers the same calls
    with the same meaning: search, info, size_of, managed_windows, wm_state,
    window_pid, click, hover, activate, keys, close, resize, park_pointer,
    screenshot, window_shot, settled_shot, hidden, watch; `env` reaches its
    display."""

    kind = None
    # Whether a hidden window can still be seen to exist (an unmapped X
    # window can; a hidden Wayland toplevel leaves the compositor's tree).
    sees_hidden_windows = True

    def size_of(self, wid):
        """(width, height) of the window's client area, None once it is gone."""
        geo = self.info(wid)
        return geo and (geo["width"], geo["height"])

    def window_shot(self, wid):
        """Pixels of the window's client area, cut from a screenshot."""
        geo = self.info(wid)
        if geo is None:
            raise AssertionError("window 0x%x is gone" % wid)
        return self.screenshot().crop((geo["x"], geo["y"],
                                       geo["x"] + geo["width"],
                                       geo["y"] + geo["height"]))

    def settled_shot(self, wid, timeout=15.0):
        """A window screenshot once it shows something and two consecutive
        ones agree.

        A freshly mapped window is a flat black area until the toolkit's
        first frame (which may wait for a large picture to decode), and a
        resize takes a few frames more; comparing earlier would test the
        frame clock, not the layout."""
        previous = [self.window_shot(wid)]

        def stable():
            time.sleep(0.25)
            current = self.window_shot(wid)
            same = (current.size == previous[0].size
                    and not is_flat(current)
                    and mean_abs_diff(current, previous[0]) < 0.5)
            previous[0] = current
            return current if same else None

        return wait_until(stable, timeout=timeout, interval=0) or previous[0]

    def hidden(self, wid):
        """Whether the window is off the screen but its program kept it."""
        geo = self.info(wid)
        return geo is not None and not geo["mapped"]


class XSession(Session):
    """Xvfb plus openbox on a free display, torn down by stop()."""

    kind = "x11"

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self.display = None
        self._xvfb = None
        self._wm = None
        self._home = None

    @property
    def env(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        return env

    def start(self, attempts=3):
        # Other X servers and window managers may come and go on a shared
        # machine; a session that fails to come up is retried from scratch.
        for attempt in range(1, attempts + 1):
            try:
                self._start_once()
                return
            except RuntimeError as error:
                log("X session attempt %d failed: %s" % (attempt, error))
                self.stop()
                if attempt == attempts:
                    raise

    def _start_once(self):
        read_end, write_end = os.pipe()
        try:
            with open(ARTIFACTS / "xvfb.log", "ab") as errors:
                self._xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     "%dx%dx24" % self.size, "-nolisten", "tcp"],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=errors,
                    start_new_session=True)
            os.close(write_end)
            write_end = None
            # Xvfb writes the display number once it accepts connections.
            number = b""
            deadline = time.monotonic() + WAIT_LIMIT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                if not ready:
                    raise RuntimeError("Xvfb did not report a display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited: see %s"
                                       % (ARTIFACTS / "xvfb.log"))
                number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

        # openbox gets a home of its own so no user configuration leaks in.
        self._home = tempfile.mkdtemp(prefix="torvel-e2e-wm-")
        wm_env = self.env
        wm_env.update(HOME=self._home,
                      XDG_CONFIG_HOME=os.path.join(self._home, ".config"),
                      XDG_CACHE_HOME=os.path.join(self._home, ".cache"))
        with open(ARTIFACTS / "openbox.log", "ab") as errors:
            self._wm = subprocess.Popen(
                ["openbox"], env=wm_env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=errors,
                start_new_session=True)
        if not wait_until(lambda: self.run(["wmctrl", "-m"], check=False)
                          .returncode == 0 or self._wm.poll() is not None):
            raise RuntimeError("openbox did not start managing windows")
        if self._wm.poll() is not None:
            raise RuntimeError("openbox exited with %s on %s: see %s"
                               % (self._wm.returncode, self.display,
                                  ARTIFACTS / "openbox.log"))
        log("X session", self.display, "ready")

    def stop(self):
        for proc in (self._wm, self._xvfb):
            if proc is None or proc.poll() is not None:
                continue
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=5)
        self._wm = self._xvfb = None
        if self._home:
            shutil.rmtree(self._home, ignore_errors=True)
            self._home = None

    # -- X tools ----------------------------------------------------------

    def run(self, argv, check=True, timeout=WAIT_LIMIT):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=check,
                              timeout=timeout)

    def search(self, title, visible=True):
        """Ids of windows whose whole title equals `title`.

        xdotool matches a regular expression against the title, so the title
        is anchored and escaped; without --onlyvisible it also finds windows
        that exist but are unmapped (not the toolkit's own hidden helper
        windows)."""
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        argv += ["--name", "^%s$" % re.escape(title)]
        out = self.run(argv, check=False).stdout
        ids = sorted(int(line) for line in out.split())
        if not visible:
            # GDK names its hidden client-leader window (1x1, override-redirect,
            # never mapped) after the application, which is the service
            # window's title too; it is no window of the viewer's.
            ids = [wid for wid in ids if not self.override_redirect(wid)]
        return ids

    def override_redirect(self, wid):
        res = self.run(["xwininfo", "-id", str(wid)], check=False)
        return "Override Redirect State: yes" in res.stdout

    def info(self, wid):
        """Geometry and map state of a window (xwininfo), None once it is gone."""
        res = self.run(["xwininfo", "-id", str(wid)], check=False)
        if res.returncode != 0:
            return None
        fields = {}
        for key, name in (("x", "Absolute upper-left X"),
                          ("y", "Absolute upper-left Y"),
                          ("width", "Width"), ("height", "Height")):
            m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), res.stdout, re.M)
            fields[key] = int(m.group(1))
        m = re.search(r"Map State:\s*(\w+)", res.stdout)
        fields["map_state"] = m.group(1)
        fields["mapped"] = fields["map_state"] == "IsViewable"
        return fields

    def managed_windows(self):
        """Top-level windows the window manager is managing (wmctrl -l)."""
        out = self.run(["wmctrl", "-l"], check=False).stdout
        windows = {}
        for line in out.splitlines():
            parts = line.split(None, 3)
            if len(parts) >= 3:
                windows[int(parts[0], 16)] = parts[3] if len(parts) > 3 else ""
        return windows

    def wm_state(self, wid):
        """The window's _NET_WM_STATE atoms (e.g. "_NET_WM_STATE_FULLSCREEN"),
        None once it is gone."""
        res = self.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], check=False)
        if res.returncode != 0:
            return None
        _, _, atoms = res.stdout.partition("=")
        return {atom.strip() for atom in atoms.split(",") if atom.strip()}

    def window_pid(self, wid):
        """The window's _NET_WM_PID, None when it has none."""
        out = self.run(["xprop", "-id", str(wid), "_NET_WM_PID"],
                       check=False).stdout
        _, _, value = out.partition("=")
        return int(value) if value.strip().isdigit() else None

    def click(self, wid, x, y, repeat=1, button=1, holding=()):
        """A click with `button` (2 is the middle one) while the keys
        `holding` ("ctrl", say) are held down."""
        argv = ["xdotool", "mousemove", "--window", str(wid), str(x), str(y)]
        for key in holding:
            argv += ["keydown", key]
        argv.append("click")
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "120"]
        argv.append(str(button))
        for key in holding:
            argv += ["keyup", key]
        self.run(argv)

    def hover(self, wid, x, y):
        self.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])

    def activate(self, wid):
        # Keys typed through XTEST go to the focused window, which is what a
        # user's keyboard does; events sent to a window directly are marked
        # synthetic and toolkits may ignore them.
        self.run(["xdotool", "windowactivate", "--sync", str(wid)])

    def keys(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys])

    def close(self, wid):
        """Ask the window manager to close the window, as its close button does."""
        self.run(["wmctrl", "-i", "-c", hex(wid)])

    def resize(self, wid, width, height):
        """Resize the client area, moved to the top-left corner so that even a
        tall size stays on screen (a screenshot only sees what is on screen)."""
        self.run(["wmctrl", "-i", "-r", hex(wid), "-e",
                  "0,0,0,%d,%d" % (width, height)])

    def park_pointer(self):
        """Pointer into a corner no window starts in, so nothing is hovered by
        accident."""
        self.run(["xdotool", "mousemove", str(self.size[0] - 1),
                  str(self.size[1] - 1)])

    def watch(self):
        return XEvents(self)

    def screenshot(self):
        # Pillow reads the root window straight over XCB: no helper tool and
        # no image file in between.
        return ImageGrab.grab(xdisplay=self.display).convert("RGB")

# --------------------------------------------------------------------------
# The X server's own reports


def built_helper(target, variable):
    """A helper program CMake builds beside the tests as `target`, and
    passes the path of in `variable`; by hand, without it, it is looked for
    in tests/e2e/ of the build folder TORVEL_BUILD_DIR, else of the folder
    that holds TORVEL_LAUNCHER."""
    path = os.environ.get(variable)
    if not path:
        build = os.environ.get("TORVEL_BUILD_DIR") or os.path.dirname(
            os.path.abspath(required_env("TORVEL_LAUNCHER")))
        path = os.path.join(build, "tests", "e2e", target)
    if not os.access(path, os.X_OK):
        raise RuntimeError("%s is missing: build the %s target (or set %s)"
                           % (path, target, variable))
    return path


def xwatch_path():
    """The window watcher (bench/xwatch.c, which the benchmark builds for
    itself too)."""
    return built_helper("e2e_xwatch", "TORVEL_E2E_XWATCH")


class XEvents:
    """The X server's own reports of top-level windows being mapped and
    unmapped (and reparented, named, painted), with the time.monotonic() at
    which each arrived: {"t", "event", "win", "title"}, "title" holding
    whatever follows the window on the watcher's line.

    Polling the map state (xwininfo every 100 ms) adds a poll interval and a
    tool's start-up to every figure; these reports are a few milliseconds
    from the server's act, close enough to check a delay of the program's to
    a tenth of a second."""

    def __init__(self, session):
        self.events = []
        self._cond = threading.Condition()
        self._log = open(ARTIFACTS / "xwatch.log", "a")
        with open(ARTIFACTS / "xwatch.stderr", "ab") as errors:
            self._proc = subprocess.Popen(
                [xwatch_path()], env=session.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=errors, text=True,
                start_new_session=True)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        if not self.wait(lambda e: e["event"] == "ready", timeout=10):
            self.stop()
            raise RuntimeError("the X event watcher did not start: see %s"
                               % (ARTIFACTS / "xwatch.stderr"))

    def _read(self):
        for line in self._proc.stdout:
            self._log.write(line)
            self._log.flush()
            parts = line.rstrip("\n").split(" ", 3)
            event = {"t": float(parts[0]) / 1000.0, "event": parts[1],
                     "win": int(parts[2], 16),
                     "title": parts[3] if len(parts) > 3 else ""}
            with self._cond:
                self.events.append(event)
                self._cond.notify_all()

    def wait(self, predicate, timeout=WAIT_LIMIT):
        """The first event so far or within `timeout` s that satisfies
        predicate, or None."""
        return wait_for_entry(self._cond, lambda: self.events, predicate,
                              timeout)

    def stop(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            self._proc.wait(timeout=5)
        self._thread.join(timeout=5)
        self._proc.stdout.close()
        self._log.close()


# --------------------------------------------------------------------------
# Wayland session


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
            proc.stdin.close()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=5)
            if proc.stdout:
                proc.stdout.close()
        self._keyboard = self._pointer = None
        if self._ipc:
            self._ipc.close()
            self._ipc = None
        if self._sway is not None and self._sway.poll() is None:
            self._sway.terminate()
            try:
                self._sway.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._sway.kill()
                self._sway.wait(timeout=5)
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
        one to the program it starts (XDG_ACTIVATION_TOKEN)."""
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
            if holder:
                holder.terminate()
                holder.wait(timeout=5)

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


def chosen_session():
    """The session a test runs in: TORVEL_E2E_SESSION says which kind."""
    kinds = {"x11": XSession, "wayland": WaylandSession}
    if SESSION_KIND not in kinds:
        raise RuntimeError("TORVEL_E2E_SESSION=%r: not one of %s"
                           % (SESSION_KIND, ", ".join(kinds)))
    return kinds[SESSION_KIND]


# --------------------------------------------------------------------------
# Images


def mean_abs_diff(a, b, blur=0):
    """Mean absolute per-channel difference of two same-sized images, 0..255."""
    if blur:
        a = a.filter(ImageFilter.GaussianBlur(blur))
        b = b.filter(ImageFilter.GaussianBlur(blur))
    stat = ImageStat.Stat(ImageChops.difference(a.convert("RGB"),
                                                b.convert("RGB")))
    return sum(stat.mean) / 3.0


def luminance(image):
    """Mean brightness, 0..255."""
    return ImageStat.Stat(image.convert("L")).mean[0]


# The program's error page (dark, some text and a button) stays far below
# this; the engine's light default, a white page or the light test pages are
# far above.
DARK_LUMINANCE = 64


def is_flat(image):
    """True for a single-coloured image, such as a window not yet drawn."""
    return max(ImageStat.Stat(image.convert("L")).stddev) < 1.0


def cover(picture, width, height):
    """The picture as CSS background-size: cover draws it in width x height:
    scaled to fill, aspect kept, centred, the overflow cropped."""
    scale = max(width / picture.width, height / picture.height)
    scaled = picture.resize((max(width, round(picture.width * scale)),
                             max(height, round(picture.height * scale))),
                            Image.LANCZOS)
    left = (scaled.width - width) // 2
    top = (scaled.height - height) // 2
    return scaled.crop((left, top, left + width, top + height))


def stretch(picture, width, height):
    return picture.resize((width, height), Image.LANCZOS)


def contain(picture, width, height, fill=(0, 0, 0)):
    scale = min(width / picture.width, height / picture.height)
    scaled = picture.resize((round(picture.width * scale),
                             round(picture.height * scale)), Image.LANCZOS)
    canvas = Image.new("RGB", (width, height), fill)
    canvas.paste(scaled, ((width - scaled.width) // 2,
                          (height - scaled.height) // 2))
    return canvas


def masked_diff(a, b, box, blur=2):
    """mean_abs_diff with the rectangle `box` blanked out in both images."""
    a = a.copy()
    b = b.copy()
    a.paste((0, 0, 0), box)
    b.paste((0, 0, 0), box)
    full = a.width * a.height
    hidden = (box[2] - box[0]) * (box[3] - box[1])
    # Blanked pixels are equal in both, so rescale to the visible share.
    return mean_abs_diff(a, b, blur=blur) * full / max(full - hidden, 1)


def white_bbox(image, box, threshold=215):
    """Bounding box (left, top, right, bottom; right/bottom exclusive) of
    near-white pixels inside `box`, in image coordinates, or None."""
    region = image.crop(box)
    r, g, b = region.split()
    mask = ImageChops.darker(ImageChops.darker(r, g), b).point(
        lambda v: 255 if v >= threshold else 0)
    bbox = mask.getbbox()
    if bbox is None:
        return None
    return (bbox[0] + box[0], bbox[1] + box[1],
            bbox[2] + box[0], bbox[3] + box[1])


# --------------------------------------------------------------------------
# Front-end stand-in

# What test pages call to tell the test something: a JSON POST to /report,
# which the stand-in records (FrontendServer.wait_report).
# Fields a page puts in REPORT_TAGS (its name, say) go with every report.
REPORT_SCRIPT = """const REPORT_TAGS = {};
function report(data) {
  return fetch("/report", {method: "POST",
                           headers: {"Content-Type": "application/json"},
                           body: JSON.stringify(Object.assign({}, REPORT_TAGS, data))})
      .catch(() => {});
}"""

TEST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<meta name="color-scheme" content="light dark">
<title>front-end test page</title>
<style>
  html, body { margin: 0; height: 100%; }
  body { display: flex; flex-direction: column; align-items: center;
         justify-content: center; font: 32px sans-serif;
         background: #e6e6e6; color: #111; }
  @media (prefers-color-scheme: dark) {
    body { background: #1e2227; color: #eee; }
  }
</style></head>
<body>
<p>front-end test page</p>
<p>colour scheme: <b id="scheme">?</b></p>
<p>guard: <b id="guard">?</b></p>
<script>
"use strict";
@REPORT@
// A synthetic cancelable event ends up defaultPrevented only if a listener
// on the document or window cancelled it, which is what the guard does.
function prevented(event) {
  document.dispatchEvent(event);
  return event.defaultPrevented;
}
function keydown(init) {
  return new KeyboardEvent("keydown",
                           Object.assign({bubbles: true, cancelable: true}, init));
}
function guard() {
  return {
    f12: prevented(keydown({key: "F12", code: "F12", keyCode: 123})),
    ctrlShiftI: prevented(keydown({key: "I", code: "KeyI", keyCode: 73,
                                   ctrlKey: true, shiftKey: true})),
    contextmenu: prevented(new MouseEvent("contextmenu",
                           {bubbles: true, cancelable: true, button: 2})),
  };
}
addEventListener("load", () => {
  const dark = matchMedia("(prefers-color-scheme: dark)").matches;
  document.getElementById("scheme").textContent = dark ? "dark" : "light";
  report({event: "load", dark: dark, cookie: document.cookie});
  // One guard check a second, so a test sees it turn on after the hand-off.
  let second = 0;
  const timer = setInterval(() => {
    second += 1;
    const state = guard();
    document.getElementById("guard").textContent =
        state.f12 && state.contextmenu ? "on" : "off";
    report(Object.assign({event: "guard", second: second}, state));
    if (second >= 40) clearInterval(timer);
  }, 1000);
});
</script>
</body></html>
""".replace("@REPORT@", REPORT_SCRIPT)

COOKIE_NAME = "torvel_session"


class FrontendServer:
    """Loopback HTTP server on the address the program was built with.

    Serves HTML pages by path ("/" is the test page unless a test serves
    another one), hands out a persistent session cookie with any page to a
    request that carries none, serves files with byte ranges (a media
    player reads a video in pieces), and collects the JSON the pages POST
    to /report.  Every request is logged with its headers.  It can stop
    listening and start again, for a front-end that is down."""

    def __init__(self, url):
        parsed = urllib.parse.urlsplit(url)
        if parsed.hostname not in ("127.0.0.1", "localhost", "::1"):
            raise RuntimeError("front-end address %r is not loopback" % url)
        self.address = (parsed.hostname, parsed.port or 80)
        self.requests = []
        self.reports = []
        self.pages = {}
        self.files = {}
        self.use_default_routes()
        self._seq = 0
        self._cond = threading.Condition()
        self._httpd = None
        self._thread = None
        self._log = open(ARTIFACTS / "frontend.log", "a", encoding="utf-8")

    # -- routes ------------------------------------------------------------

    def use_default_routes(self):
        """Only the test page, at "/"."""
        self.pages = {"/": TEST_PAGE}
        self.files = {}
        self.redirects = {}

    def redirect(self, path, location, host=None):
        """A 302 from `path` to `location`; with `host`, only for requests
        that name that host (and port) in their Host header."""
        self.redirects[(path, host)] = location

    def serve(self, path, html):
        """An HTML page at `path` (the query string is ignored)."""
        self.pages[path] = html

    def serve_file(self, path, file, ctype):
        self.files[path] = (Path(file), ctype)

    # -- listening ---------------------------------------------------------

    @property
    def listening(self):
        return self._httpd is not None

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass  # every request goes to our own log instead

            def _record(self, body=None, set_cookie=None):
                entry = {"time": time.monotonic(), "method": self.command,
                         "path": self.path, "headers": dict(self.headers),
                         "cookie": self.headers.get("Cookie", ""),
                         "set_cookie": set_cookie}
                if body is not None:
                    entry["body"] = body
                server._add("requests", entry)
                server._log.write("%s %s %s cookie=%r set=%r headers=%s%s\n" % (
                    time.strftime("%H:%M:%S"), self.command, self.path,
                    entry["cookie"], set_cookie, json.dumps(entry["headers"]),
                    "" if body is None else " body=" + json.dumps(body)))
                server._log.flush()

            def _send(self, code, body=b"", ctype="text/plain", headers=()):
                self.send_response(code)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    try:
                        self.wfile.write(body)
                    except ConnectionError:
                        # A media player drops a connection as soon as it
                        # has the bytes it wanted; nothing to report.
                        self.close_connection = True

            def do_GET(self):
                path = self.path.split("?")[0]
                location = (server.redirects.get((path, self.headers.get("Host")))
                            or server.redirects.get((path, None)))
                if location:
                    self._record()
                    self._send(302, headers=[("Location", location)])
                    return
                if path in server.files:
                    self._send_file(*server.files[path])
                    return
                page = server.pages.get(path)
                if page is None:
                    self._record()
                    self._send(404, b"not here\n")
                    return
                headers = []
                set_cookie = None
                if COOKIE_NAME + "=" not in self.headers.get("Cookie", ""):
                    set_cookie = secrets.token_hex(12)
                    headers.append(("Set-Cookie", "%s=%s; Max-Age=86400; Path=/"
                                    % (COOKIE_NAME, set_cookie)))
                self._record(set_cookie=set_cookie)
                self._send(200, page.encode(), "text/html; charset=utf-8",
                           headers)

            do_HEAD = do_GET

            def _send_file(self, file, ctype):
                self._record()
                data = file.read_bytes()
                size = len(data)
                wanted = self.headers.get("Range", "")
                m = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", wanted)
                if not wanted:
                    self._send(200, data, ctype, [("Accept-Ranges", "bytes")])
                    return
                if not m or not (m.group(1) or m.group(2)):
                    self._send(416, b"", ctype,
                               [("Content-Range", "bytes */%d" % size)])
                    return
                if m.group(1):
                    first = int(m.group(1))
                    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
                else:  # bytes=-N: the last N bytes
                    first = max(size - int(m.group(2)), 0)
                    last = size - 1
                if first >= size or first > last:
                    self._send(416, b"", ctype,
                               [("Content-Range", "bytes */%d" % size)])
                    return
                self._send(206, data[first:last + 1], ctype,
                           [("Accept-Ranges", "bytes"),
                            ("Content-Range", "bytes %d-%d/%d"
                             % (first, last, size))])

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                if self.path != "/report":
                    self._record()
                    self._send(404, b"not here\n")
                    return
                try:
                    data = json.loads(raw or b"null")
                except ValueError:
                    data = {"unparsed": raw.decode("utf-8", "replace")}
                self._record(body=data)
                if isinstance(data, dict):
                    data = dict(data, time=time.monotonic())
                    server._add("reports", data)
                self._send(204)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self._httpd = http.server.ThreadingHTTPServer(self.address, Handler)
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self._log.write("---- listening %s\n" % time.strftime("%H:%M:%S"))

    def stop(self):
        """Stop listening: a connection attempt is refused from now on."""
        if self._httpd:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join(timeout=5)
            self._httpd = None
            self._log.write("---- stopped %s\n" % time.strftime("%H:%M:%S"))

    def close(self):
        self.stop()
        self._log.close()

    # -- what arrived ------------------------------------------------------

    def reset(self):
        with self._cond:
            self.requests.clear()
            self.reports.clear()
        self._log.write("---- %s\n" % time.strftime("%H:%M:%S"))

    def mark(self):
        """A point in time for since= below: entries after it have a
        larger "seq"."""
        with self._cond:
            return self._seq

    def _add(self, kind, entry):
        with self._cond:
            self._seq += 1
            entry["seq"] = self._seq
            getattr(self, kind).append(entry)
            self._cond.notify_all()

    def _wait(self, kind, predicate, timeout, since):
        return wait_for_entry(
            self._cond, lambda: getattr(self, kind),
            lambda entry: entry["seq"] > since and predicate(entry), timeout)

    def wait_request(self, predicate, timeout=WAIT_LIMIT, since=0):
        return self._wait("requests", predicate, timeout, since)

    def wait_report(self, predicate, timeout=WAIT_LIMIT, since=0):
        return self._wait("reports", predicate, timeout, since)

    def page_loads(self, path="/"):
        with self._cond:
            return [r for r in self.requests
                    if r["method"] == "GET" and r["path"].split("?")[0] == path]

    def requests_for(self, path):
        """Every request for `path`, whatever the method or query."""
        with self._cond:
            return [r for r in self.requests if r["path"].split("?")[0] == path]


# --------------------------------------------------------------------------
# The program


class Program:
    """One run of the launcher in a throw-away home, output kept in files."""

    def __init__(self, session, home, args=(), env=None, name="run"):
        self.session = session
        self.home = Path(home)
        self.args = list(args)
        self.name = name
        self.stdout_path = ARTIFACTS / ("%s.stdout" % name)
        self.stderr_path = ARTIFACTS / ("%s.stderr" % name)
        self.env = program_env(session, self.home)
        self.env.update(env or {})
        for key, value in list(self.env.items()):
            if value is None:
                del self.env[key]
        self.proc = None
        self.returncode = None

    def argv(self):
        # Read when the run starts: a test may point it at an installed copy.
        return [required_env("TORVEL_LAUNCHER"), *self.args]

    def start(self):
        argv = self.argv()
        with open(self.stdout_path, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                argv, env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True)
        log("started", self.name, "pid", self.proc.pid, " ".join(map(str, argv)))
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=WAIT_LIMIT):
        """Exit status, or None if still running after `timeout` seconds."""
        try:
            self.returncode = self.proc.wait(timeout=min(timeout, WAIT_LIMIT))
        except subprocess.TimeoutExpired:
            return None
        self._reap_children()
        return self.returncode

    def stop(self):
        """Kill the program if it is still running; leave nothing behind."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            log("killing", self.name, "pid", self.proc.pid)
            self.proc.kill()
            self.proc.wait(timeout=10)
        self._reap_children()

    def _reap_children(self):
        # The browser engine's helper processes live in the program's own
        # process group; if the program died they must not outlive the test.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    @staticmethod
    def _text(path):
        try:
            return path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        return self._text(self.stderr_path)

    def stdout(self):
        return self._text(self.stdout_path)

    def describe(self):
        status = self.proc.poll()
        return "still running" if status is None else "exited with %d" % status

    def tail(self, lines=25):
        text = self.stderr().splitlines()[-lines:]
        return "\n--- %s stderr (last %d lines, full: %s) ---\n%s" % (
            self.name, len(text), self.stderr_path, "\n".join(text))


def other_origin():
    """The front-end's server under the other loopback name: another origin
    for the engine, and still nothing leaves the machine."""
    front = urllib.parse.urlsplit(required_env("TORVEL_FRONTEND_URL"))
    return "http://%s:%d" % ("localhost" if front.hostname == "127.0.0.1"
                             else "127.0.0.1", front.port or 80)


def install_handler_stub(home, mime_types):
    """Makes a recording script the desktop's default application for
    `mime_types` (x-scheme-handler/http and the like) in `home`.  Every
    launch appends one JSON line: the script's argument vector, so a test
    sees how many arguments arrived and each one byte for byte.  Returns
    the path of that file."""
    home = Path(home)
    calls = home / "handler-calls.jsonl"
    script = home / "handler-stub"
    script.write_text(
        "#!/usr/bin/python3\n"
        "import json, sys\n"
        "with open(%r, 'a') as f:\n"
        "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n" % str(calls))
    script.chmod(0o755)
    apps = home / ".local/share/applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "torvel-e2e-handler.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=e2e handler stub\n"
        "Exec=%s %%u\nNoDisplay=true\nMimeType=%s;\n"
        % (script, ";".join(mime_types)))
    (home / ".config/mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(
            "%s=torvel-e2e-handler.desktop\n" % t for t in mime_types))
    return calls


def handler_calls(path):
    try:
        return [json.loads(line) for line in Path(path).read_text().splitlines()]
    except FileNotFoundError:
        return []


def language_env(lang):
    """Environment of a desktop whose language is `lang` (LANG) and nothing
    else: the other locale variables would override it."""
    available = subprocess.run(["locale", "-a"], capture_output=True,
                               text=True).stdout.split()
    wanted = lang.lower().replace("utf-8", "utf8")
    if wanted not in (name.lower() for name in available):
        raise RuntimeError("the locale %s is not generated here: run "
                           "scripts/install-deps.sh --test" % lang)
    return {"LANG": lang, "LANGUAGE": None, "LC_ALL": None,
            "LC_MESSAGES": None, "LC_CTYPE": None}


def make_home(prefix="torvel-e2e-home-"):
    """A fresh HOME with the XDG folders inside it."""
    home = Path(tempfile.mkdtemp(prefix=prefix))
    for sub in (".local/share", ".config", ".cache", ".local/state"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    os.chmod(runtime, 0o700)
    # GTK reads its debug settings through GSettings; a keyfile inside the
    # throw-away home keeps the machine's settings out and turns the
    # inspector shortcuts on, as they are on a developer's desktop, so the
    # tests see whether the program itself blocks them.
    keyfile = home / ".config" / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True, exist_ok=True)
    keyfile.write_text("[org/gtk/gtk4/settings/debug]\n"
                       "enable-inspector-keybinding=true\n"
                       "inspector-warning=false\n")
    return home


def program_env(session, home):
    env = session.env
    home = Path(home)
    env.update(HOME=str(home),
               XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"),
               XDG_STATE_HOME=str(home / ".local/state"),
               XDG_RUNTIME_DIR=str(home / "runtime"),
               GSETTINGS_BACKEND="keyfile")
    # The session's display is the only one these tests observe; a stand-in
    # for no session at all has no kind.
    kind = getattr(session, "kind", None)
    if kind:
        env["GDK_BACKEND"] = kind
    if kind == "wayland":
        # On a desktop the compositor's socket is in the user's runtime
        # folder, named relative to it; the home's runtime folder gets a
        # link to the session's socket under the same name.
        env.pop("SWAYSOCK", None)
        link = home / "runtime" / session.socket_name
        if not os.path.lexists(link):
            os.symlink(session.socket_path, link)
    # A theme or debug switch from the caller's desktop would change what
    # the program looks like; each test sets the desktop it means.
    for key in ("GTK_THEME", "GTK_DEBUG", "GDK_DEBUG", "GTK_CSD"):
        env.pop(key, None)
    return env


# --------------------------------------------------------------------------
# Processes


def _process_table():
    """{pid: (parent pid, comm)} of every process we may look at."""
    table = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry.name, "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # comm is in parentheses and may itself hold spaces or parentheses.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry.name)] = (ppid, comm)
    return table


def descendants(pid):
    """[(pid, comm)] of every process below `pid`.

    The engine starts its page processes inside a sandbox (bwrap, which
    forks again), so they are grandchildren of the program or further down,
    never its children."""
    table = _process_table()
    found, frontier = [], {pid}
    while frontier:
        below = {p for p, (ppid, _) in table.items() if ppid in frontier}
        found += [(p, table[p][1]) for p in below]
        frontier = below
    return found


def tree_pss_mb(pid):
    """Proportional set size of the program and every process below it
    (the engine's network and page processes), in MB: what the whole
    program costs the machine's memory."""
    total_kb = 0
    for proc in [pid] + [p for p, _ in descendants(pid)]:
        try:
            with open("/proc/%d/smaps_rollup" % proc) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total_kb += int(line.split()[1])
                        break
        except OSError:
            pass  # gone meanwhile, or out of reach
    return total_kb / 1024.0



# --------------------------------------------------------------------------
# Test base


class LauncherTestCase(unittest.TestCase):
    """One session (X11 or Wayland, as TORVEL_E2E_SESSION says; `self.x`
    either way) and one front-end server per test class; each test starts
    the program itself and every run is checked for GLib criticals."""

    # A module that needs more of the session or the front-end names its
    # subclasses here.
    session_class = chosen_session()
    server_class = FrontendServer

    @classmethod
    def setUpClass(cls):
        required_env("TORVEL_LAUNCHER")
        cls.x = cls.session_class()
        cls.addClassCleanup(cls.x.stop)
        cls.x.start()
        cls.server = cls.server_class(required_env("TORVEL_FRONTEND_URL"))
        cls.server.start()
        cls.addClassCleanup(cls.server.close)

    def setUp(self):
        # Whatever the previous test served or stopped, each test starts
        # against the plain test page on a listening server.
        if not self.server.listening:
            self.server.start()
        self.server.use_default_routes()
        self.server.reset()
        self.x.park_pointer()
        self._runs = 0

    # -- runs --------------------------------------------------------------

    def new_home(self):
        home = make_home()
        self.addCleanup(shutil.rmtree, home, True)
        return home

    def launch(self, args=(), home=None, env=None, **how):
        """Start the program (`how` goes to program()); on cleanup it is
        killed if still running and its stderr must hold no GLib critical."""
        self._runs += 1
        name = "%s-%d" % (self.id().split(".", 1)[-1], self._runs)
        prog = self.program(home or self.new_home(), args=args, env=env,
                            name=name, **how)
        self.addCleanup(self._finish, prog)
        return prog.start()

    def program(self, home, **kwargs):
        return Program(self.x, home, **kwargs)

    def _finish(self, prog):
        prog.stop()
        criticals = [line for line in prog.stderr().splitlines()
                     if "CRITICAL" in line]
        self.assertEqual(criticals, [], "GLib critical on stderr" + prog.tail())

    # -- windows -----------------------------------------------------------

    def _await(self, prog, predicate, what, timeout=WAIT_LIMIT):
        """Poll predicate; fail with the program's stderr if it never holds or
        the program dies first."""
        died = []

        def check():
            value = predicate()
            if value:
                return value
            if not prog.alive():
                died.append(prog.proc.returncode)
                return True
            return None

        value = wait_until(check, timeout)
        if died:
            self.fail("program exited with status %s while waiting for %s%s"
                      % (died[0], what, prog.tail()))
        if not value:
            self.fail("timed out waiting for %s%s" % (what, prog.tail()))
        return value

    def wait_windows(self, prog, title, count=1, timeout=WAIT_LIMIT):
        """Ids of at least `count` mapped windows titled `title`."""
        def found():
            ids = self.x.search(title)
            return ids if len(ids) >= count else None
        return self._await(prog, found, "%d visible window(s) titled %r"
                           % (count, title), timeout)

    def wait_launcher(self, prog, timeout=WAIT_LIMIT):
        (wid,) = self.wait_windows(prog, LAUNCHER_TITLE)[:1]
        return wid

    def wait_unmapped(self, prog, wid, timeout=WAIT_LIMIT):
        return self._await(prog, lambda: self.x.hidden(wid),
                           "window 0x%x to be unmapped" % wid, timeout)

    def watch_x(self):
        """The display server's map and unmap reports (the X server's or the
        compositor's) from now until the test ends."""
        events = self.x.watch()
        self.addCleanup(events.stop)
        return events

    def x11_only(self, why):
        """Skips a test that is about X11 itself under another session."""
        if self.x.kind != "x11":
            self.skipTest("X11 only: " + why)

    def wait_report(self, prog, what, predicate, since=0, timeout=WAIT_LIMIT):
        """The first report after `since` that satisfies predicate; fails
        with what the page did report, and the program's stderr."""
        report = self.server.wait_report(predicate, since=since, timeout=timeout)
        if report is None:
            self.fail("no report of %s; the page reported: %s%s" % (
                what, json.dumps([{k: v for k, v in r.items()
                                   if k not in ("time", "seq")}
                                  for r in self.server.reports
                                  if r["seq"] > since])[-3000:], prog.tail()))
        return report

    def open_service(self, prog, how="click", count=1, loaded=False,
                     hidden=False):
        """Start the hand-off from a drawn launcher: `count` clicks on its
        button, or Tab and the key `how`, and wait for `count` service
        windows.  With `loaded`, also wait for the page's load report
        (`loaded` may be the predicate that tells which report); with
        `hidden`, for the launcher to be hidden (the page guard is in by
        then, and nothing but the service window is left to take the input).
        Returns (launcher id, service window ids)."""
        launcher = self.wait_launcher(prog)
        # Input before the first frame could land on nothing.
        self.x.settled_shot(launcher)
        if how == "click":
            self.click_button_times(prog, launcher, count)
        else:
            self.x.activate(launcher)
            self.x.keys("Tab", how)
        services = self.wait_windows(prog, SERVICE_TITLE, count=count)
        if loaded:
            self.wait_report(prog, "the page's load", loaded if callable(loaded)
                             else lambda r: r.get("event") == "load")
        if hidden:
            self.wait_unmapped(prog, launcher)
        return launcher, services

    def windows_left(self, x=None):
        """Every launcher and service window, mapped or not."""
        x = x or self.x
        return (x.search(LAUNCHER_TITLE, visible=False)
                + x.search(SERVICE_TITLE, visible=False))

    def button_point(self, wid, x=None):
        """Where a user clicks the button: centred, in the band the label is
        drawn in (about 35-70 px above the bottom edge)."""
        geo = (x or self.x).info(wid)
        return geo["width"] // 2, geo["height"] - 52

    def click_button_times(self, prog, launcher, count):
        """`count` clicks on the launcher's button while it is shown, each
        opening a service window.  The window a click opens may come up over
        the launcher before a second click 120 ms later, so each click after
        the first waits for the window before it and brings the launcher
        forward, as a viewer who wants another window would."""
        for opened in range(count):
            if opened:
                self.wait_windows(prog, SERVICE_TITLE, count=opened)
                self.x.activate(launcher)
            self.click_button(launcher)

    def click_button(self, wid, repeat=1, x=None):
        """A click on the launcher's button, in this class's X session or
        in `x`."""
        (x or self.x).click(wid, *self.button_point(wid, x), repeat=repeat)

    def assert_exits_zero(self, prog, what, timeout=WAIT_LIMIT):
        status = prog.wait_exit(timeout)
        self.assertIsNotNone(status, "program still running %ds after %s%s"
                             % (timeout, what, prog.tail()))
        self.assertEqual(status, 0, "exit status after %s%s" % (what, prog.tail()))

    def assert_no_new_window(self, before, settle=2.0, what="keys"):
        """No top-level window appears beyond `before` within `settle` s."""
        time.sleep(settle)
        after = self.x.managed_windows()
        extra = {hex(w): t for w, t in after.items() if w not in before}
        self.assertEqual(extra, {}, "new window(s) after %s" % what)


def splash_or_skip(testcase):
    path = os.environ.get("TORVEL_SPLASH")
    if not path or not os.path.exists(path):
        testcase.skipTest("launcher picture not there yet (TORVEL_SPLASH=%r)"
                          % path)
    return Image.open(path).convert("RGB")


def main():
    """Entry point of each test module: verbose unittest, non-zero on failure.
    Screenshots and logs stay in the artifacts folder when something failed."""
    log("artifacts in", ARTIFACTS)
    program = unittest.main(verbosity=2, exit=False)
    ok = program.result.wasSuccessful()
    if ok and not os.environ.get("TORVEL_E2E_KEEP"):
        shutil.rmtree(ARTIFACTS, ignore_errors=True)
    else:
        log("screenshots and logs kept in", ARTIFACTS)
    sys.exit(0 if ok else 1)
