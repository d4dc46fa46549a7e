"""The X session: Xvfb with openbox on a display of its own, and the X
server's own reports of windows being mapped and unmapped."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time

from PIL import ImageGrab

from common import (ARTIFACTS, WAIT_LIMIT, built_helper, log, stop_process,
                    wait_for_entry, wait_until)
from session import Session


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
            stop_process(proc)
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

    def maximize(self, wid, on=True):
        """Ask the window manager to maximize the window (or, `on` false, to
        give it back its own size), as the title bar's button does."""
        self.run(["wmctrl", "-i", "-r", hex(wid), "-b", "%s,maximized_vert,"
                  "maximized_horz" % ("add" if on else "remove")])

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
        stop_process(self._proc)
        self._thread.join(timeout=5)
        self._proc.stdout.close()
        self._log.close()
