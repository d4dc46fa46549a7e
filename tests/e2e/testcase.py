"""The base of every test module's test cases, and their entry point."""

import json
import os
import re
import shutil
import sys
import time
import unittest

from common import (ARTIFACTS, LAUNCHER_TITLE, SERVICE_TITLE, SESSION_KIND,
                    WAIT_LIMIT, log, required_env, wait_until)
from frontend import FrontendServer
from program import Program, make_home
from wayland_session import WaylandSession
from x_session import XSession


def chosen_session():
    """The session a test runs in: TORVEL_E2E_SESSION says which kind."""
    kinds = {"x11": XSession, "wayland": WaylandSession}
    if SESSION_KIND not in kinds:
        raise RuntimeError("TORVEL_E2E_SESSION=%r: not one of %s"
                           % (SESSION_KIND, ", ".join(kinds)))
    return kinds[SESSION_KIND]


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
        # The engine's network process (its messages name no program) now
        # and then releases a soup reference twice, WebKit bug 267988, seen
        # once with WebKitGTK 2.54: that process's criticals from then on are
        # the engine's, logged here, and fail nothing.  Every other critical,
        # the program's own first, does.
        engine = {m.group(1) for m in (
            re.match(r"\((process:\d+)\): GLib-CRITICAL .*real_box->magic == "
                     r"G_BOX_MAGIC", line) for line in criticals) if m}
        if engine:
            log("the engine's network process's criticals (WebKit bug 267988):",
                *[line for line in criticals if line[1:].split(")")[0] in engine])
        criticals = [line for line in criticals
                     if line[1:].split(")")[0] not in engine]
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
        the first waits for the window before it to show its page and brings
        the launcher forward, as a viewer who wants another window would.
        Not before the page shows: sway, in a window's first moments, can
        still put it back over a window focused meanwhile, one that its tree
        says is on top, and the click lands in the page."""
        for opened in range(count):
            if opened:
                newest = max(self.wait_windows(prog, SERVICE_TITLE, count=opened))
                self.x.settled_shot(newest)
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
