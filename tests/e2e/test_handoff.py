"""From the launcher to the service window: opening it by mouse and keyboard,
the delayed hiding of the launcher, the page guard and colour scheme, and how
the program ends."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import LAUNCHER_TITLE, SERVICE_TITLE  # noqa: E402

# Waits for the launcher to hide where the delay itself is not what is
# checked: far beyond the delay on any machine.
HIDDEN_WITHIN = 15.0

# The launcher is hidden 2 s after the service window is up.  Between the
# display server's reports (the service window's map, the launcher's unmap:
# the X server's, or under Wayland the compositor's) that is
# 2000 ms, less the time the window manager takes to frame and map a window
# the program has already shown (the program arms the delay at its own map,
# which comes first), plus the main loop's lateness in firing the timer and
# unmapping.  On two vCPUs shared with two other builds this measured 1936 to
# 2129 ms over 16 runs (median 2010); the window manager's part alone, from
# taking the window into its frame to mapping it, was up to 45 ms.
HANDOFF_DELAY = 2.0
EARLY_MARGIN = 0.1
LATE_SLACK = 0.25

# A start while the program is ending gets its launcher once that run has
# ended: its pages get 1.3 s to save, 6.3 s at most.
RELAUNCH_WITHIN = 10.0
STAYS_FOR = 1.0


HISTORY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>history</title></head><body><script>
%s
addEventListener("load", () => report({event: "history", length: history.length}));
</script></body></html>
""" % harness.REPORT_SCRIPT


def guard_on(report):
    return (report.get("event") == "guard" and report.get("f12") is True
            and report.get("contextmenu") is True)


class HandoffTestCase(harness.LauncherTestCase):

    def assert_handoff_delay(self, prog, events, launcher, service, since):
        """The launcher is unmapped HANDOFF_DELAY after the service window was
        mapped, as the X server saw both; `since` (time.monotonic()) is before
        the click."""
        mapped = events.wait(lambda e: e["win"] == service and e["t"] >= since
                             and e["event"] in ("map", "map-already"))
        self.assertIsNotNone(mapped, "no MapNotify for the service window "
                             "0x%x" % service)
        self.assertEqual(mapped["event"], "map", "the service window was "
                         "mapped before the watch on it was in place")
        self.wait_unmapped(prog, launcher, timeout=HIDDEN_WITHIN)
        # The first unmap since the click, even one before the service
        # window's map: a launcher hidden too early must show as such.
        unmapped = events.wait(lambda e: e["win"] == launcher
                               and e["event"] == "unmap" and e["t"] >= since,
                               timeout=5)
        self.assertIsNotNone(unmapped, "launcher 0x%x is unmapped but the "
                             "server sent no UnmapNotify" % launcher)
        delay = unmapped["t"] - mapped["t"]
        harness.log("launcher unmapped %.0f ms after the service window's map"
                    % (delay * 1000))
        low, high = HANDOFF_DELAY - EARLY_MARGIN, HANDOFF_DELAY + LATE_SLACK
        self.assertTrue(low <= delay <= high, "launcher hidden %.0f ms after "
                        "the service window was mapped, not %.0f to %.0f ms"
                        % (delay * 1000, low * 1000, high * 1000))


class Handoff(HandoffTestCase):
    """The whole hand-off, as a user goes through it."""

    def test_click_opens_service_then_hides_launcher(self):
        events = self.watch_x()
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher).save(harness.ARTIFACTS / "launcher.png")
        before = set(self.x.managed_windows())

        clicked = time.monotonic()
        self.click_button(launcher)
        services = self.wait_windows(prog, SERVICE_TITLE)
        self.assertEqual(len(services), 1, "one click, several windows")
        (service,) = services

        extra = set(self.x.managed_windows()) - before
        self.assertEqual(extra, {service}, "the click should open exactly one "
                         "window, titled %r" % SERVICE_TITLE)
        self.assertEqual(self.x.size_of(service), (1280, 720),
                         "service window client area")
        self.assertIsNotNone(self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/"),
            "front-end never received GET /")
        self.assert_handoff_delay(prog, events, launcher, service, clicked)
        if self.x.sees_hidden_windows:
            self.assertIsNotNone(self.x.info(launcher), "launcher window "
                                 "should be hidden, not destroyed")
        self.assertEqual(self.x.search(SERVICE_TITLE), [service])

        with self.subTest("page guard"):
            report = self.server.wait_report(guard_on, timeout=15)
            harness.log("reports:", [{k: v for k, v in r.items() if k != "time"}
                                     for r in self.server.reports])
            self.assertIsNotNone(report, "F12 and the context menu were never "
                                 "blocked in the page; last report: %r"
                                 % (self.server.reports[-1:],))
        with self.subTest("dark colour scheme"):
            loaded = self.server.wait_report(lambda r: r.get("event") == "load",
                                             timeout=5)
            self.assertIsNotNone(loaded, "page never reported its load")
            self.assertIs(loaded["dark"], True,
                          "page sees prefers-color-scheme: light")

        self.x.settled_shot(service).save(harness.ARTIFACTS / "service.png")
        # Not a check: the figure to hold against the other kind of session.
        harness.log("memory of the whole program with the page shown, %s: "
                    "%.0f MB" % (self.x.kind, harness.tree_pss_mb(prog.proc.pid)))
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")
        self.assertEqual(self.windows_left(), [], "windows left after exit")

    def test_keyboard_activation(self):
        for key in ("Return", "space"):
            with self.subTest(key=key):
                prog = self.launch()
                try:
                    self.open_service(prog, how=key)
                    self.assertIsNotNone(self.server.wait_request(
                        lambda r: r["path"] == "/"), "no page load")
                    # One key press is one activation, however the toolkit
                    # delivers press and release.
                    time.sleep(1.0)
                    self.assertEqual(len(self.x.search(SERVICE_TITLE)), 1,
                                     "one key press opened several windows")
                finally:
                    prog.stop()
                    self.server.reset()


class PreparedEngine(HandoffTestCase):
    """The engine is brought up while the launcher rests, for the click to
    only navigate."""

    def setUp(self):
        super().setUp()
        self.x11_only("under Wayland the engine's page process starts with "
                      "the click (platform/gtk/webkit/webkit_engine.cpp)")

    def page_processes(self, prog):
        return {pid for pid, comm in harness.descendants(prog.proc.pid)
                if comm.startswith("WebKitWebProc")}

    def test_page_process_waits_on_an_empty_page(self):
        """Before any click a page process runs and nothing reaches the
        service; the click's page is shown by that process, first in the
        window's history"""
        self.server.serve("/", HISTORY_PAGE)
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        started = harness.wait_until(lambda: self.page_processes(prog))
        self.assertTrue(started, "no page process started before the click")
        # Long enough for anything the started engine would send to arrive.
        time.sleep(1.0)
        self.assertEqual(self.server.requests, [], "requests before the click")

        self.click_button(launcher)
        history = self.wait_report(prog, "the page's history",
                                   lambda r: r.get("event") == "history")
        self.assertEqual(history["length"], 1, "the window's history holds "
                         "more than the service's page: Back leads off it")
        self.assertLessEqual(self.page_processes(prog), started,
                             "the page was not shown by the process started "
                             "ahead of the click")
        (service,) = self.wait_windows(prog, SERVICE_TITLE)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_closing_the_launcher_with_the_engine_up(self):
        """Closing the launcher while the engine waits ends the program with
        0 and no critical (the page process is past starting up first)"""
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        self.assertTrue(harness.wait_until(lambda: self.page_processes(prog)),
                        "no page process started before the click")
        self.x.close(launcher)
        self.assert_exits_zero(prog, "closing the launcher")
        self.assertEqual(self.windows_left(), [], "windows left after exit")


class DisplayByPath(HandoffTestCase):
    """A Wayland display named by its socket's path, a form the toolkit takes
    as well as a name in the runtime folder: the page processes, which the
    engine's sandbox lets reach the runtime folder only, must reach it too."""

    def test_page_shows_with_absolute_wayland_display(self):
        if self.x.kind != "wayland":
            self.skipTest("a Wayland display's name")
        prog = self.launch(env={"WAYLAND_DISPLAY": self.x.socket_path})
        _, (service,) = self.open_service(prog, loaded=True, hidden=True)
        shot = self.x.settled_shot(service)
        self.assertLess(harness.luminance(shot), harness.DARK_LUMINANCE,
                        "the service window does not show the page's dark "
                        "test page")
        self.assertNotIn("cannot open display", prog.stderr())
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_unreachable_path_keeps_the_launcher(self):
        # Where no name for the socket can be made in the runtime folder (here
        # a folder that is not there), the click opens nothing, says why, and
        # the launcher stays; the engine would otherwise abort the program.
        if self.x.kind != "wayland":
            self.skipTest("a Wayland display's name")
        home = self.new_home()
        prog = self.launch(home=home, env={
            "WAYLAND_DISPLAY": self.x.socket_path,
            "XDG_RUNTIME_DIR": str(home / "no-such-folder")})
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        for _ in range(2):
            self.click_button(launcher)
            time.sleep(1.0)
        self.assertEqual(self.x.search(SERVICE_TITLE), [], "a service window "
                         "opened")
        self.assertEqual(self.server.page_loads(), [], "a page loaded")
        self.assertTrue(prog.alive(), "the program ended" + prog.tail())
        self.assertIn(launcher, self.x.search(LAUNCHER_TITLE))
        lines = [line for line in prog.stderr().splitlines()
                 if line.startswith("TORVEL Launcher: the browser engine's "
                                    "pages cannot reach the Wayland display")]
        self.assertEqual(len(lines), 2, "one line per click" + prog.tail())
        self.x.close(launcher)
        self.assert_exits_zero(prog, "closing the launcher")


class Ending(HandoffTestCase):
    """Closing service windows ends the program cleanly at any point."""

    def test_close_before_launcher_hides(self):
        prog = self.launch()
        launcher, (service,) = self.open_service(prog)
        self.assertTrue((self.x.info(launcher) or {}).get("mapped"),
                        "launcher already hidden or gone right after the "
                        "service window appeared")
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window early")
        self.assertEqual(self.windows_left(), [], "windows left after exit")

    def test_two_quick_clicks(self):
        # Either of the two windows ends the program; which one came first
        # must not matter.
        for closed in (0, 1):
            with self.subTest(closed="service window #%d" % (closed + 1)):
                prog = self.launch()
                try:
                    launcher, services = self.open_service(prog, count=2)
                    self.assertEqual(len(services), 2, "expected two service "
                                     "windows, got %r" % services)
                    self.wait_unmapped(prog, launcher, timeout=HIDDEN_WITHIN)
                    self.x.close(services[closed])
                    self.assert_exits_zero(prog, "closing one of two "
                                           "service windows")
                finally:
                    prog.stop()
                    self.server.reset()


class ServiceInspector(HandoffTestCase):
    """The service window opens neither the toolkit's nor the browser's
    inspector."""

    def test_inspector_shortcuts_open_no_window(self):
        prog = self.launch()
        launcher, (service,) = self.open_service(prog)
        self.wait_unmapped(prog, launcher, timeout=HIDDEN_WITHIN)
        # Let the page reach its final look (the guard line turns "on"), so a
        # later change on screen can only come from the keys.
        self.server.wait_report(guard_on, timeout=10)
        # Keys go where a user's would: into the page, focused by a click.
        self.x.click(service, 640, 600)
        before_windows = self.x.managed_windows()
        before = self.x.settled_shot(service)
        for keys in ("ctrl+shift+i", "ctrl+shift+d"):
            with self.subTest(keys=keys):
                self.x.keys(keys)
                self.assert_no_new_window(before_windows, what=keys)
                # An inspector docked into the window would not be a new
                # window but would change what the window shows.
                diff = harness.mean_abs_diff(before, self.x.settled_shot(service))
                self.assertLess(diff, 2.0, "service window changed after %s"
                                % keys)
        self.assertTrue(prog.alive(), "program ended" + prog.tail())


class Relaunch(HandoffTestCase):
    """Started again in the moment the program is ending (its windows gone,
    its pages still saving, its name still on the session bus): a launcher
    comes back and works."""

    def test_start_while_ending_shows_a_working_launcher(self):
        events = self.watch_x()
        for hidden, after in ((True, 0.0), (True, 0.2), (False, 0.0)):
            with self.subTest(launcher_hidden=hidden,
                              started_ms_after_close=round(after * 1000)):
                runs = []
                try:
                    self._relaunch_while_ending(events, hidden, after, runs)
                finally:
                    # A run left over would own the name and take the next
                    # case's starts.
                    for prog in runs:
                        prog.stop()
                    self.server.reset()

    def test_signal_while_ending_ends_it(self):
        """A logout (SIGTERM) in the moment a start has asked for the
        launcher again ends the program all the same: no launcher comes
        back for the session to kill."""
        events = self.watch_x()
        home = self.new_home()
        first = self.launch(home=home)
        launcher = self.wait_launcher(first)
        # Drawn, and so ready for a click, under Wayland too.
        self.x.park_pointer()
        self.x.settled_shot(launcher)
        self.click_button(launcher)
        (service,) = self.wait_windows(first, SERVICE_TITLE)
        self.assertIsNotNone(self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/"),
            "front-end never received GET /")
        closed = time.monotonic()
        self.x.close(service)
        # The second start hands itself to the first run and is done, well
        # within the 1.3 s the first run's pages get to save.
        second = self.launch(home=home)
        self.assert_exits_zero(second, "a start while the first run ended")
        first.proc.send_signal(signal.SIGTERM)
        signalled = time.monotonic()
        self.assert_exits_zero(first, "SIGTERM while ending with a start "
                               "pending")
        self.assertLess(signalled - closed, 1.3, "the signal came after the "
                        "ending's wait; the case shows nothing")
        shown = [e for e in list(events.events) if e["event"] == "map"
                 and e["t"] > closed and e["title"] == LAUNCHER_TITLE]
        self.assertEqual(shown, [], "a launcher came back after the signal")
        self.assertEqual(self.windows_left(), [], "windows left after exit")

    def _relaunch_while_ending(self, events, hidden, after, runs):
        home = self.new_home()
        first = self.launch(home=home)
        runs.append(first)
        launcher = self.wait_launcher(first)
        self.x.park_pointer()
        looked = self.x.settled_shot(launcher)
        self.click_button(launcher)
        (service,) = self.wait_windows(first, SERVICE_TITLE)
        self.assertIsNotNone(self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/"),
            "front-end never received GET /")
        if hidden:
            self.wait_unmapped(first, launcher, timeout=HIDDEN_WITHIN)

        closed = time.monotonic()
        self.x.close(service)
        time.sleep(max(0.0, closed + after - time.monotonic()))
        second = self.launch(home=home)
        runs.append(second)

        # Ending takes every window off the screen at once, so a launcher
        # mapped after the close is the one the second start asked for.
        shown = events.wait(lambda e: e["event"] == "map" and e["t"] > closed
                            and e["title"] == LAUNCHER_TITLE,
                            timeout=RELAUNCH_WITHIN)
        if shown is None:
            self.fail("no launcher within %.0f s of a start %.0f ms after "
                      "closing the service window; first run %s, second run "
                      "%s%s%s" % (RELAUNCH_WITHIN, after * 1000,
                                  first.describe(), second.describe(),
                                  first.tail(), second.tail()))
        fresh = shown["win"]
        harness.log("launcher 0x%x mapped %.0f ms after the close"
                    % (fresh, (shown["t"] - closed) * 1000))

        # Whichever process shows it must go on; the other must be done.
        pid = self.x.window_pid(fresh)
        owners = [prog for prog in (first, second) if prog.proc.pid == pid]
        self.assertEqual(len(owners), 1, "the launcher's _NET_WM_PID is %r, "
                         "neither run's (%d, %d); None if it went at once"
                         % (pid, first.proc.pid, second.proc.pid))
        (owner,) = owners
        other = second if owner is first else first
        harness.log("the launcher belongs to", owner.name)

        # Shown, then gone again with the run that was ending, would be
        # a flash and nothing to click.
        time.sleep(max(0.0, shown["t"] + STAYS_FOR - time.monotonic()))
        self.assertTrue(owner.alive(), "the %s showed the launcher, then "
                        "ended: %s%s" % (owner.name, owner.describe(),
                                         owner.tail()))
        self.assertIn(fresh, self.x.search(LAUNCHER_TITLE), "the launcher "
                      "shown again went within %.0f s" % STAYS_FOR)
        self.assert_exits_zero(other, "a start while the first run ended")
        # The hidden launcher lets go of its picture; shown again, it must
        # look as the first one did, not come back blank.
        self.x.park_pointer()
        looks = self.x.settled_shot(fresh)
        looks.save(harness.ARTIFACTS / ("relaunched-%s-%d.png"
                                        % (hidden, after * 1000)))
        self.assertEqual(looks.size, looked.size, "launcher size")
        self.assertLess(harness.mean_abs_diff(looked, looks), 2.0,
                        "the launcher shown again differs from the first")

        # A launcher that works: its button hands off as the first one did.
        since = self.server.mark()
        clicked = time.monotonic()
        self.click_button(fresh)
        (opened,) = self.wait_windows(owner, SERVICE_TITLE)
        self.assertEqual(self.x.search(SERVICE_TITLE), [opened],
                         "one click, several windows")
        self.assertIsNotNone(self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/", since=since),
            "the service window opened from the launcher never loaded /")
        self.assert_handoff_delay(owner, events, fresh, opened, clicked)

        self.x.close(opened)
        self.assert_exits_zero(owner, "closing the service window opened "
                               "from the launcher shown again")
        self.assertEqual(self.windows_left(), [], "windows left after exit")


if __name__ == "__main__":
    harness.main()
