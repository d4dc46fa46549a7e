"""From the launcher to the service window: opening it by mouse and keyboard,
the delayed hiding of the launcher, the page guard and colour scheme, and how
the program ends."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import LAUNCHER_TITLE, SERVICE_TITLE  # noqa: E402

# The launcher stays up for about 2 s after the service window is shown.
# Checking it is still mapped 1 s after we saw the service window leaves a
# second of slack on a slow machine; hiding it must happen at some point,
# and 15 s is far beyond any reasonable delay.
STILL_SHOWN_AFTER = 1.0
HIDDEN_WITHIN = 15.0


def guard_on(report):
    return (report.get("event") == "guard" and report.get("f12") is True
            and report.get("contextmenu") is True)


class HandoffTestCase(harness.LauncherTestCase):

    def open_service(self, prog, how="click", count=1):
        """Start the hand-off from a drawn launcher; returns (launcher id,
        service window ids)."""
        launcher = self.wait_launcher(prog)
        # Input before the first frame could land on nothing.
        self.x.settled_shot(launcher)
        if how == "click":
            self.click_button(launcher, repeat=count)
        else:
            self.x.activate(launcher)
            self.x.keys("Tab", how)
        services = self.wait_windows(prog, SERVICE_TITLE, count=count)
        return launcher, services

    def windows_left(self):
        return (self.x.search(LAUNCHER_TITLE, visible=False)
                + self.x.search(SERVICE_TITLE, visible=False))


class Handoff(HandoffTestCase):
    """The whole hand-off, as a user goes through it."""

    def test_click_opens_service_then_hides_launcher(self):
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher).save(harness.ARTIFACTS / "launcher.png")
        before = set(self.x.managed_windows())

        self.click_button(launcher)
        services = self.wait_windows(prog, SERVICE_TITLE)
        seen = time.monotonic()
        self.assertEqual(len(services), 1, "one click, several windows")
        (service,) = services

        extra = set(self.x.managed_windows()) - before
        self.assertEqual(extra, {service}, "the click should open exactly one "
                         "window, titled %r" % SERVICE_TITLE)
        self.assertEqual(self.x.size_of(service), (1280, 720),
                         "service window client area")

        time.sleep(max(0.0, seen + STILL_SHOWN_AFTER - time.monotonic()))
        self.assertTrue((self.x.info(launcher) or {}).get("mapped"),
                        "launcher hidden (or gone) within %.1f s after the "
                        "service window appeared" % STILL_SHOWN_AFTER)
        self.assertIsNotNone(self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/"),
            "front-end never received GET /")
        self.wait_unmapped(prog, launcher, timeout=HIDDEN_WITHIN)
        hidden = time.monotonic()
        harness.log("launcher hidden %.1f s after the service window was seen"
                    % (hidden - seen))
        self.assertIsNotNone(self.x.info(launcher),
                             "launcher window should be hidden, not destroyed")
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


if __name__ == "__main__":
    harness.main()
