"""The service window as the viewer left it: a later start opens it at the
size and maximized state the last one had when it closed and at the zoom last
chosen, never fullscreen, from the key file in
$XDG_STATE_HOME/tv.torvel.Launcher/window-state; without a file, or with a
damaged one, at 1280 x 720 and 100 %; never larger than the screen."""

import os
import signal
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

FIRST_SIZE = (1280, 720)
LEFT_SIZE = (1000, 600)
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
# openbox's frame takes a few pixels of the screen from a window as large as it.
FRAME_ALLOWANCE = 60
NO_MAXIMIZE = ("sway maximizes no floating window, and the test session "
               "floats every window")

# The page's width in CSS pixels shows the zoom: zoomed in, fewer fit.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>window state page</title>
<style>html, body { margin: 0; height: 100%; background: #1e2227; }</style>
</head><body><script>
"use strict";
@REPORT@
REPORT_TAGS.page = location.pathname;
addEventListener("load", () => report({event: "load", innerWidth: innerWidth}));
addEventListener("resize", () => report({event: "size", innerWidth: innerWidth}));
// A click anywhere opens a window of the page's, as sign-in and payment do.
addEventListener("click", () => window.open("/popup"));
</script></body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)


def state_text(width, height, maximized, zoom):
    return ("[ServiceWindow]\nwidth=%d\nheight=%d\nmaximized=%s\nzoom=%s\n"
            % (width, height, "true" if maximized else "false", zoom))


class WindowState(harness.LauncherTestCase):

    def setUp(self):
        super().setUp()
        self.server.serve("/", PAGE)
        self.server.serve("/popup", PAGE)

    @staticmethod
    def state_file(home):
        return home / ".local/state" / harness.APP_DIR_NAME / "window-state"

    def open_window(self, home):
        """A run in `home` up to its service window, loaded and alone on the
        screen; returns (program, window, the page's width at its load)."""
        self.server.reset()
        prog = self.launch(home=home)
        _, (service,) = self.open_service(prog, hidden=True, loaded=True)
        load = self.server.wait_report(lambda r: r.get("event") == "load"
                                       and r["page"] == "/")
        return prog, service, load["innerWidth"]

    def wait_size(self, prog, wid, size, what):
        if not harness.wait_until(lambda: self.x.size_of(wid) == size):
            self.fail("%s: the service window is %r, not %r%s"
                      % (what, self.x.size_of(wid), size, prog.tail()))

    def wait_state(self, prog, wid, wanted, what):
        """Waits until the window manager has every atom of `wanted`."""
        if not harness.wait_until(lambda: wanted <= (self.x.wm_state(wid)
                                                     or set())):
            self.fail("%s: the window's state is %r, not %r%s"
                      % (what, self.x.wm_state(wid), wanted, prog.tail()))

    def state_lines(self, prog):
        return [line for line in prog.stderr().splitlines()
                if line.startswith("TORVEL Launcher: ")
                and "window-state" in line]

    def close(self, prog, wid, what):
        self.x.close(wid)
        self.assert_exits_zero(prog, "closing the service window " + what)

    def test_opens_as_the_file_says(self):
        # (case, the file's text or None for no file, the size the window
        # opens at (None: the screen's, less the window manager's frame),
        # maximized, zoom, whether the program says the file is damaged)
        cases = (
            ("none", None, FIRST_SIZE, False, 1.0, False),
            ("normal", state_text(*LEFT_SIZE, False, 1.25), LEFT_SIZE, False,
             1.25, False),
            ("maximized", state_text(*LEFT_SIZE, True, 1.0), None, True, 1.0,
             False),
            ("corrupt", "[ServiceWindow]\nwidth=wide\nheight=600\n",
             FIRST_SIZE, False, 1.0, True),
            ("larger than the screen", state_text(5000, 4000, False, 1.0),
             None, False, 1.0, False),
        )
        for name, text, size, maximized, zoom, damaged in cases:
            with self.subTest(name):
                if maximized and self.x.kind != "x11":
                    harness.log("skipped under Wayland:", NO_MAXIMIZE)
                    continue
                home = self.new_home()
                if text is not None:
                    path = self.state_file(home)
                    path.parent.mkdir(mode=0o700, parents=True)
                    path.write_text(text)
                prog, service, page_width = self.open_window(home)
                try:
                    self.check_opened(prog, service, page_width, name, size,
                                      maximized, zoom)
                    lines = self.state_lines(prog)
                    self.assertEqual(len(lines), 1 if damaged else 0,
                                     prog.tail())
                    if damaged:
                        self.assertIn(str(self.state_file(home)), lines[0])
                    self.close(prog, service, name)
                finally:
                    prog.stop()

    def check_opened(self, prog, service, page_width, name, size, maximized,
                     zoom):
        if maximized:
            self.wait_state(prog, service, MAXIMIZED, name)
            # Its own size is the file's, not the screen's.
            self.x.maximize(service, on=False)
            self.wait_size(prog, service, LEFT_SIZE, "unmaximized")
        elif size:
            self.wait_size(prog, service, size, name)
        else:
            width, height = self.x.size_of(service)
            screen_width, screen_height = self.x.size
            self.assertTrue(
                screen_width - FRAME_ALLOWANCE <= width <= screen_width
                and screen_height - FRAME_ALLOWANCE <= height <= screen_height,
                "%dx%d is not the screen's %dx%d%s"
                % (width, height, screen_width, screen_height, prog.tail()))
        if not maximized:
            # A maximized window's page may load before the window grows.
            self.assertEqual(page_width,
                             round(self.x.size_of(service)[0] / zoom),
                             "the page's width at its load")
        self.assertNotIn(FULLSCREEN, self.x.wm_state(service) or ())

    def test_next_start_as_it_closed(self):
        # (case, what the viewer does with the window after making it
        # 1000 x 600, how the run ends, whether the next start opens it
        # maximized); never fullscreen, and always at that size of its own.
        cases = (
            ("resized", (), "close", False),
            ("fullscreen", ("F11",), "close", False),
            ("maximized", ("maximize",), "close", True),
            ("maximized, then fullscreen", ("maximize", "F11"), "close", True),
            # The session ending, say.
            ("resized, ended by SIGTERM", (), "SIGTERM", False),
        )
        for name, steps, end, maximized in cases:
            with self.subTest(name):
                if maximized and self.x.kind != "x11":
                    harness.log("skipped under Wayland:", NO_MAXIMIZE)
                    continue
                home = self.new_home()
                prog, service, _ = self.open_window(home)
                try:
                    self.leave(prog, service, steps)
                    if end == "close":
                        self.close(prog, service, "left " + name)
                    else:
                        prog.proc.send_signal(signal.SIGTERM)
                        self.assert_exits_zero(prog, end)
                finally:
                    prog.stop()
                path = self.state_file(home)
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(path.parent.stat().st_mode),
                                 0o700)

                prog, service, _ = self.open_window(home)
                try:
                    if maximized:
                        self.wait_state(prog, service, MAXIMIZED, "next start")
                        self.x.maximize(service, on=False)
                    self.wait_size(prog, service, LEFT_SIZE, "next start")
                    self.assertNotIn(FULLSCREEN,
                                     self.x.wm_state(service) or ())
                    self.assertEqual(self.state_lines(prog), [])
                    self.close(prog, service, "at the next start")
                finally:
                    prog.stop()

    def test_page_windows_at_the_first_size_and_the_kept_zoom(self):
        """A window a page opens is laid out for its flow, not for
        watching: the first start's size, whatever the kept one, at the
        viewer's zoom; and its size is not kept."""
        home = self.new_home()
        path = self.state_file(home)
        path.parent.mkdir(mode=0o700, parents=True)
        path.write_text(state_text(*LEFT_SIZE, False, 1.25))
        prog, service, _ = self.open_window(home)
        try:
            self.wait_size(prog, service, LEFT_SIZE, "the main window")
            mark = self.server.mark()
            self.x.activate(service)
            self.x.click(service, LEFT_SIZE[0] // 2, LEFT_SIZE[1] // 2)
            windows = self.wait_windows(prog, harness.SERVICE_TITLE, count=2)
            (popup,) = set(windows) - {service}
            # Its page may load before the window has its size (X11).
            shown = self.wait_report(prog, "the popup's page at a size",
                                     lambda r: r["page"] == "/popup"
                                     and r.get("innerWidth"), since=mark)
            self.assertEqual(self.x.size_of(popup), FIRST_SIZE)
            self.assertEqual(shown["innerWidth"], round(FIRST_SIZE[0] / 1.25))
            self.x.resize(popup, 700, 500)
            self.wait_size(prog, popup, (700, 500), "the popup resized")
            self.x.close(popup)
            harness.wait_until(lambda: self.x.hidden(popup))
            self.close(prog, service, "with the page's window closed")
        finally:
            prog.stop()
        self.assertIn("width=1000\nheight=600\n", path.read_text())

    def leave(self, prog, service, steps):
        """The window made 1000 x 600, as the page sees it, then `steps`."""
        mark = self.server.mark()
        self.x.resize(service, *LEFT_SIZE)
        self.wait_size(prog, service, LEFT_SIZE, "resized")
        # The window has taken its new size once its page has.
        self.wait_report(prog, "the page at the new size",
                         lambda r: r.get("event") == "size"
                         and r["innerWidth"] == LEFT_SIZE[0], since=mark)
        for step in steps:
            if step == "maximize":
                self.x.maximize(service)
                self.wait_state(prog, service, MAXIMIZED, step)
            else:
                self.x.activate(service)
                self.x.keys(step)
                self.wait_state(prog, service, {FULLSCREEN}, step)


if __name__ == "__main__":
    harness.main()
