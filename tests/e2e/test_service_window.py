"""The service window as a viewer uses it: fullscreen, windows a page opens
(in the program or in the default browser), the error page when the
front-end is down, reload and zoom keys, and permissions a page asks for."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import COOKIE_NAME, SERVICE_TITLE  # noqa: E402

SERVICE_SIZE = (1280, 720)
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"

# Reports and size tracking shared by every page here.  The page's own
# innerWidth is how zoom shows: zoomed in, fewer CSS pixels fit in the view.
PAGE_SCRIPT = """
"use strict";
@REPORT@
REPORT_TAGS.page = document.documentElement.dataset.page;
addEventListener("resize", () => report({event: "size", innerWidth: innerWidth}));
addEventListener("load", () => report({
  event: "load", href: location.href, cookie: document.cookie,
  innerWidth: innerWidth, secure: isSecureContext,
  language: navigator.language}));
""".replace("@REPORT@", harness.REPORT_SCRIPT)

# Click targets on the front page, one per action, in a 4 x 3 grid of
# 320 x 240 cells; the bottom row stays empty so a click there only focuses
# the page.
BOXES = ("open-same", "blank-same", "open-other", "blank-other",
         "fullscreen", "permissions")
NEUTRAL_POINT = (640, 600)


def box_centre(name):
    i = BOXES.index(name)
    return 320 * (i % 4) + 160, 240 * (i // 4) + 120


FRONT_PAGE = """<!doctype html>
<html data-page="front"><head><meta charset="utf-8">
<title>front page with actions</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; color: #eee;
               font: 20px sans-serif; }
  .box { position: fixed; width: 280px; height: 200px; box-sizing: border-box;
         display: flex; align-items: center; justify-content: center;
         background: #3a4a5a; color: #fff; border: 0; font: inherit;
         text-decoration: none; }
</style></head>
<body>
@BOXES@
<script>
@SCRIPT@
const OTHER = "@OTHER@";
function action(id, run) {
  document.getElementById(id).addEventListener("click", run);
}
action("open-same", () => window.open("/popup?via=open"));
action("open-other", () => window.open(OTHER + "/elsewhere?via=open"));
action("fullscreen", () => {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(e => report({event: "fullscreen-error",
                                                 error: e.name}));
  } else {
    document.documentElement.requestFullscreen().catch(
        e => report({event: "fullscreen-error", error: e.name}));
  }
});
document.addEventListener("fullscreenchange", () => report({
  event: "fullscreen", on: document.fullscreenElement !== null}));

// Each permission is reported on its own, so one that hangs (a prompt
// waiting for an answer) does not hide the others.
action("permissions", () => {
  const settle = (what, promise) => promise.then(
      result => report({event: "permission", what: what, result: result}),
      error => report({event: "permission", what: what,
                       result: "threw " + error.name}));
  settle("notification", typeof Notification === "undefined"
      ? Promise.resolve("no Notification")
      : Notification.requestPermission().then(
            answer => answer + "/" + Notification.permission));
  settle("geolocation", new Promise(resolve => {
    navigator.geolocation.getCurrentPosition(() => resolve("position"),
                                             error => resolve(error.code));
  }));
  settle("media", !navigator.mediaDevices
      ? Promise.resolve("no mediaDevices")
      : navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(
            stream => { stream.getTracks().forEach(t => t.stop());
                        return "granted"; },
            error => "rejected " + error.name));
});
</script>
</body></html>
"""

POPUP_PAGE = """<!doctype html>
<html data-page="popup"><head><meta charset="utf-8">
<title>popup page</title>
<style>html, body { margin: 0; height: 100%; background: #28323c; }</style>
</head><body><script>
@SCRIPT@
</script></body></html>
"""

# A file input at a fixed place: the engine draws its button with its own
# label ("Choose File"), translated into the desktop's language.
FILE_INPUT_PAGE = """<!doctype html>
<html data-page="front"><head><meta charset="utf-8">
<title>file input page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  input { position: fixed; left: 40px; top: 40px; font: 32px sans-serif;
          color: #eee; }
</style></head>
<body><input type="file"><script>
@SCRIPT@
</script></body></html>
"""
# Around the input: its button and the engine's text beside it.
FILE_INPUT_AREA = (20, 20, 760, 120)


def front_page(other_origin):
    boxes = []
    for name in BOXES:
        x, y = box_centre(name)
        style = 'style="left: %dpx; top: %dpx"' % (x - 140, y - 100)
        if name.startswith("blank-"):
            href = ("/popup?via=anchor" if name == "blank-same"
                    else other_origin + "/elsewhere?via=anchor")
            boxes.append('<a id="%s" class="box" %s href="%s" target="_blank">'
                         '%s</a>' % (name, style, href, name))
        else:
            boxes.append('<button id="%s" class="box" %s>%s</button>'
                         % (name, style, name))
    return (FRONT_PAGE.replace("@BOXES@", "\n".join(boxes))
            .replace("@SCRIPT@", PAGE_SCRIPT)
            .replace("@OTHER@", other_origin))


class ServiceWindowTestCase(harness.LauncherTestCase):

    def setUp(self):
        super().setUp()
        self.server.serve("/", front_page(harness.other_origin()))
        self.server.serve("/popup", POPUP_PAGE.replace("@SCRIPT@", PAGE_SCRIPT))

    def open_service(self, prog, loaded=True):
        """The hand-off, up to the launcher hidden; with `loaded`, also until
        the front page has run its script.  Returns the service window."""
        _, (service,) = super().open_service(
            prog, loaded=loaded and (lambda r: r.get("event") == "load"
                                     and r["page"] == "front"), hidden=True)
        return service

    def focus_page(self, service):
        """Keys go where a user's would: into the page, focused by a click
        on an empty part of it."""
        self.x.activate(service)
        self.x.click(service, *NEUTRAL_POINT)


class Fullscreen(ServiceWindowTestCase):
    """The page's fullscreen requests and F11 act on the service window."""

    def mode(self, wid):
        """(client size, whether the window manager has it fullscreen)."""
        return self.x.size_of(wid), FULLSCREEN in (self.x.wm_state(wid) or ())

    def wait_mode(self, prog, wid, fullscreen, after):
        want = ((self.x.size, True) if fullscreen else (SERVICE_SIZE, False))
        seen = []

        def reached():
            seen[:] = [self.mode(wid)]
            return seen[0] == want
        if not harness.wait_until(reached):
            self.fail("after %s the service window is %r (size, fullscreen), "
                      "expected %r%s" % (after, seen[0], want, prog.tail()))

    def test_enter_and_leave(self):
        # (how it is entered, how it is left, whether the page itself is
        # fullscreen in between); the click target toggles the page's
        # fullscreen, so a second click calls document.exitFullscreen().
        # F11 also ends a fullscreen the page asked for, and the page has to
        # learn that it is over.
        cases = (("click", "Escape", True),
                 ("click", "click", True),
                 ("F11", "F11", False),
                 ("click", "F11", True))
        prog = self.launch()
        service = self.open_service(prog)
        self.focus_page(service)
        self.wait_mode(prog, service, False, "the hand-off")
        for enter, leave, by_page in cases:
            with self.subTest(enter=enter, leave=leave):
                for step, key, fullscreen in ((1, enter, True),
                                              (2, leave, False)):
                    mark = self.server.mark()
                    if key == "click":
                        self.x.click(service, *box_centre("fullscreen"))
                    else:
                        self.x.keys(key)
                    self.wait_mode(prog, service, fullscreen, "%s (step %d)"
                                   % (key, step))
                    if by_page:
                        # Window and document must agree, or the page's
                        # next request (or its own exit button) misfires.
                        self.wait_report(
                            prog, "the page's fullscreen turning %s"
                            % ("on" if fullscreen else "off"),
                            lambda r: r.get("event") == "fullscreen"
                            and r["on"] is fullscreen, since=mark)
                    # Under Wayland the engine is still leaving fullscreen
                    # for a moment after the window and page are back, and
                    # drops a request made meanwhile; a viewer's next click
                    # comes once the window has been drawn at its size.
                    self.x.settled_shot(service)
        self.assertEqual(self.x.search(SERVICE_TITLE), [service])
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


    def test_f11_whatever_the_page_says(self):
        """F11 ends a fullscreen the page asked for even where the page's
        own script stands in for document.exitFullscreen and would keep the
        viewer in"""
        self.server.serve("/", front_page(harness.other_origin()).replace(
            "</body>", "<script>document.exitFullscreen = () => "
            "Promise.resolve();</script></body>"))
        prog = self.launch()
        service = self.open_service(prog)
        self.focus_page(service)
        self.x.click(service, *box_centre("fullscreen"))
        self.wait_mode(prog, service, True, "the page's request")
        mark = self.server.mark()
        self.x.keys("F11")
        self.wait_mode(prog, service, False, "F11")
        self.wait_report(prog, "the page's fullscreen turning off",
                         lambda r: r.get("event") == "fullscreen"
                         and r["on"] is False, since=mark)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


class NewWindows(ServiceWindowTestCase):
    """Pages that open windows: the service's own addresses stay in the
    program, anything else goes to the desktop's browser."""

    def test_same_origin_opens_service_window(self):
        prog = self.launch()
        main = self.open_service(prog)
        first = self.server.page_loads()[0]
        self.assertIsNotNone(first["set_cookie"], "fresh profile sent a cookie")
        cookie = "%s=%s" % (COOKIE_NAME, first["set_cookie"])

        # The first popup is closed again, the second stays open until the
        # main window closes.
        cases = (("window.open", "open-same", "open", True),
                 ("target=_blank", "blank-same", "anchor", False))
        for via, box, query, close_it in cases:
            with self.subTest(via=via):
                before = set(self.x.managed_windows())
                mark = self.server.mark()
                self.x.activate(main)
                self.x.click(main, *box_centre(box))
                windows = self.wait_windows(prog, SERVICE_TITLE, count=2)
                new = set(self.x.managed_windows()) - before
                self.assertEqual(len(new), 1, "%s should open one window, "
                                 "opened %r" % (via, new))
                (popup,) = new
                self.assertIn(popup, windows, "the new window is not titled %r"
                              % SERVICE_TITLE)
                request = self.server.wait_request(
                    lambda r: r["method"] == "GET"
                    and r["path"] == "/popup?via=" + query, since=mark)
                self.assertIsNotNone(request, "new window never asked for "
                                     "/popup?via=%s%s" % (query, prog.tail()))
                self.assertIn(cookie, request["cookie"], "new window does not "
                              "share the profile's cookie")
                self.wait_report(prog, "the popup's load",
                                 lambda r: r["page"] == "popup"
                                 and r.get("event") == "load", since=mark)
                # Checked after the load: a window that takes the page's
                # title would have it by now.
                self.assertIn(popup, self.x.search(SERVICE_TITLE),
                              "new window retitled after its page loaded")
                self.assertEqual(self.x.size_of(popup), SERVICE_SIZE,
                                 "new window client area")
                if close_it:
                    self.x.close(popup)
                    harness.wait_until(lambda: not (self.x.info(popup) or {})
                                       .get("mapped"))
                    self.assertIsNone(prog.wait_exit(2.0), "closing a window "
                                      "the page opened ended the program"
                                      + prog.tail())
                    self.assertEqual(self.x.search(SERVICE_TITLE), [main])

        self.x.close(main)
        self.assert_exits_zero(prog, "closing the main service window with a "
                               "page-opened window still open")
        self.assertEqual(self.windows_left(), [], "windows left after exit")

    def test_other_origin_goes_to_default_browser(self):
        home = self.new_home()
        calls = harness.install_handler_stub(
            home, ("x-scheme-handler/http", "x-scheme-handler/https"))

        def opened():
            return [call[0] if call else "" for call in harness.handler_calls(calls)]
        prog = self.launch(home=home)
        main = self.open_service(prog)
        before = self.x.managed_windows()
        expected = []
        for via, box, query in (("window.open", "open-other", "open"),
                                ("target=_blank", "blank-other", "anchor")):
            with self.subTest(via=via):
                url = harness.other_origin() + "/elsewhere?via=" + query
                expected.append(url)
                self.x.activate(main)
                self.x.click(main, *box_centre(box))
                handed = harness.wait_until(lambda: url in opened())
                self.assertTrue(handed, "the browser got %r, not %r%s"
                                % (opened(), url, prog.tail()))
        self.assert_no_new_window(before, what="opening another origin")
        self.assertEqual(opened(), expected,
                         "each address goes to the browser exactly once")
        self.assertEqual(self.server.requests_for("/elsewhere"), [],
                         "the program itself loaded the other origin")
        self.assertEqual(len(self.server.page_loads()), 1,
                         "the service window left or reloaded the front page")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class ErrorPage(ServiceWindowTestCase):
    """With the front-end down the service window shows the program's own
    page, and its Retry button brings the real one."""

    # Large enough to hit without aiming: wider than any word of the label
    # and at least a finger's height.
    BUTTON_MIN_SIZE = (160, 32)
    CENTRE_TOLERANCE = 6

    def retry_button(self, shot):
        """(centre x, centre y, width, height) of the tallest solid block
        on the window's vertical centre line: a filled button, where text
        only has short strokes."""
        background = shot.getpixel((4, 4))

        def ink(x, y):
            pixel = shot.getpixel((x, y))
            return sum(abs(a - b) for a, b in zip(pixel, background)) > 60

        middle = shot.width // 2
        best, start = (0, 0), None
        for y in range(shot.height + 1):
            if y < shot.height and ink(middle, y):
                start = y if start is None else start
            elif start is not None:
                best = max(best, (y - start, start))
                start = None
        height, top = best
        row = top + height // 2
        left = right = middle
        while left > 0 and ink(left - 1, row):
            left -= 1
        while right < shot.width - 1 and ink(right + 1, row):
            right += 1
        return (left + right + 1) // 2, row, right + 1 - left, height

    def test_retry_once_front_end_is_up(self):
        # Return works because the button has the focus from the start; the
        # click goes to the middle of the button as found on screen.
        for how in ("Return", "click"):
            with self.subTest(retry=how):
                self.server.stop()
                prog = self.launch()
                try:
                    service = self.open_service(prog, loaded=False)
                    shot = self.x.settled_shot(service)
                    shot.save(harness.ARTIFACTS / ("error-page-%s.png" % how))
                    self.assertFalse(harness.is_flat(shot), "nothing drawn in "
                                     "the service window" + prog.tail())
                    self.assertLess(harness.luminance(shot),
                                    harness.DARK_LUMINANCE,
                                    "error page is not dark")
                    self.assertEqual(self.x.search(SERVICE_TITLE), [service],
                                     "service window retitled by the error page")
                    x, y, width, height = self.retry_button(shot)
                    harness.log("retry button %dx%d centred at %d,%d"
                                % (width, height, x, y))
                    self.assertTrue(width >= self.BUTTON_MIN_SIZE[0] and
                                    height >= self.BUTTON_MIN_SIZE[1],
                                    "no large button on the centre line, the "
                                    "largest block is %dx%d" % (width, height))
                    self.assertLessEqual(abs(x - shot.width // 2),
                                         self.CENTRE_TOLERANCE,
                                         "button not centred")

                    self.server.start()
                    self.assertEqual(self.server.page_loads(), [],
                                     "loaded before anyone pressed Retry")
                    if how == "Return":
                        self.x.activate(service)
                        self.x.keys("Return")
                    else:
                        self.x.click(service, x, y)
                    self.assertIsNotNone(self.server.wait_request(
                        lambda r: r["method"] == "GET" and r["path"] == "/"),
                        "Retry (%s) did not load the front page%s"
                        % (how, prog.tail()))
                    self.wait_report(prog, "the front page's load",
                                     lambda r: r.get("event") == "load")
                    self.assertEqual(self.x.search(SERVICE_TITLE), [service])
                finally:
                    prog.stop()
                    if not self.server.listening:
                        self.server.start()
                    self.server.reset()


class Keyboard(ServiceWindowTestCase):
    """Reload and zoom keys in the service window."""

    def test_reload_keys(self):
        prog = self.launch()
        service = self.open_service(prog)
        self.focus_page(service)
        for key in ("ctrl+r", "F5"):
            with self.subTest(key=key):
                mark = self.server.mark()
                self.x.keys(key)
                self.assertIsNotNone(self.server.wait_request(
                    lambda r: r["method"] == "GET" and r["path"] == "/",
                    since=mark), "%s did not reload the page%s"
                    % (key, prog.tail()))
                self.wait_report(prog, "the reloaded page's load",
                                 lambda r: r.get("event") == "load", since=mark)
                # The reloaded page has the focus again only after a click.
                self.focus_page(service)

    def test_zoom_keys_and_zoom_next_run(self):
        width = SERVICE_SIZE[0]
        # Each key and how the page's innerWidth compares with the window
        # width afterwards: zoomed in, fewer CSS pixels fit.
        steps = (("ctrl+plus", "<"), ("ctrl+0", "="),
                 ("ctrl+equal", "<"), ("ctrl+0", "="),
                 ("ctrl+minus", ">"), ("ctrl+0", "="),
                 # Left zoomed in for the next run.
                 ("ctrl+plus", "<"))
        compare = {"<": lambda w: w < width, "=": lambda w: w == width,
                   ">": lambda w: w > width}
        home = self.new_home()
        prog = self.launch(home=home)
        service = self.open_service(prog)
        load = self.server.wait_report(lambda r: r.get("event") == "load")
        self.assertEqual(load["innerWidth"], width, "page zoomed from the start")
        self.focus_page(service)
        for key, relation in steps:
            with self.subTest(key=key):
                mark = self.server.mark()
                self.x.keys(key)
                left = self.wait_report(prog, "innerWidth %s %d after %s"
                                        % (relation, width, key),
                                        lambda r: r.get("event") == "size"
                                        and compare[relation](r["innerWidth"]),
                                        since=mark)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the zoomed service window")

        with self.subTest("next run"):
            self.server.reset()
            prog = self.launch(home=home)
            self.open_service(prog)
            load = self.server.wait_report(lambda r: r.get("event") == "load")
            self.assertEqual(load["innerWidth"], left["innerWidth"],
                             "the next run's page is not at the zoom left")


class Permissions(ServiceWindowTestCase):
    """Camera, microphone, location and notifications: denied, never asked."""

    def test_denied_without_asking(self):
        # Camera and microphone: on a machine without them the engine
        # rejects (OverconstrainedError, NotFoundError) before anything is
        # asked, so any rejection counts; what must never happen is a stream
        # or a question.
        cases = {
            "notification": lambda result: result == "denied/denied",
            "geolocation": lambda result: result == 1,  # PERMISSION_DENIED
            "media": lambda result: str(result).startswith(
                ("rejected ", "no mediaDevices")),
        }
        prog = self.launch()
        service = self.open_service(prog)
        load = self.server.wait_report(lambda r: r.get("event") == "load")
        # Outside a secure context the engine refuses by itself, and the
        # program's own answer would never be seen.
        self.assertIs(load["secure"], True, "front page is not a secure context")
        before = self.x.managed_windows()
        self.x.activate(service)
        self.x.click(service, *box_centre("permissions"))
        for what, expected in cases.items():
            with self.subTest(what):
                report = self.wait_report(
                    prog, "the %s request settling" % what,
                    lambda r: r.get("event") == "permission"
                    and r["what"] == what)
                harness.log(what, "->", report["result"])
                self.assertTrue(expected(report["result"]),
                                "%s request answered %r"
                                % (what, report["result"]))
        self.assert_no_new_window(before, what="the permission requests")
        self.assertTrue(prog.alive(), "program ended" + prog.tail())


class Language(ServiceWindowTestCase):
    """The page and the engine's own texts follow the desktop's language."""

    def file_input(self, lang):
        """The page's navigator.language and the file input's area, shown
        on a desktop whose language is `lang`."""
        self.server.serve("/", FILE_INPUT_PAGE.replace("@SCRIPT@", PAGE_SCRIPT))
        prog = self.launch(env=harness.language_env(lang))
        try:
            service = self.open_service(prog)
            load = self.wait_report(prog, "the page's load",
                                    lambda r: r.get("event") == "load")
            shot = self.x.settled_shot(service)
            shot.save(harness.ARTIFACTS / ("file-input-%s.png" % lang))
        finally:
            prog.stop()
            self.server.reset()
        area = shot.crop(FILE_INPUT_AREA)
        self.assertFalse(harness.is_flat(area), "no file input drawn under "
                         "LANG=%s (file-input-%s.png)" % (lang, lang))
        return load["language"], area

    def test_engine_labels_in_russian(self):
        russian_language, russian = self.file_input("ru_RU.UTF-8")
        english_language, english = self.file_input("C.UTF-8")
        self.assertEqual(russian_language, "ru-RU")
        self.assertNotEqual(english_language.split("-")[0], "ru")
        # "Выбрать файл" against "Choose File", each with the text beside it.
        diff = harness.mean_abs_diff(russian, english)
        harness.log("file input, ru_RU vs C: %.2f" % diff)
        self.assertGreater(diff, 3.0, "the engine's file button looks the same "
                           "in both languages; compare file-input-*.png")


# A light page that spins its main thread a moment after a click, for ever.
FREEZING_PAGE = """<!doctype html>
<html data-page="front"><head><meta charset="utf-8"><title>freezing page</title>
<style>html, body { margin: 0; height: 100%; background: #f4f4f4; }</style></head>
<body><script>
@SCRIPT@
addEventListener("click", (event) => {
  // The top left corner opens a window of the service's own, which shares the page's process.
  if (event.clientX < 100 && event.clientY < 100) {
    window.open("/popup");
    return;
  }
  report({event: "freezing"});
  setTimeout(() => { for (;;) {} }, 300);
});
</script></body></html>
"""
OPENER_CORNER = (50, 50)


class Frozen(ServiceWindowTestCase):
    """A page whose process stops answering: after a while a dark notice over it offers to wait
    or to reload; Reload, or F5, ends the page's process and loads the page again."""

    def setUp(self):
        super().setUp()
        self.server.serve("/", FREEZING_PAGE.replace("@SCRIPT@", PAGE_SCRIPT))
        self.server.serve("/popup", FREEZING_PAGE.replace("@SCRIPT@", PAGE_SCRIPT)
                          .replace('data-page="front"', 'data-page="popup"'))

    def notice(self, service):
        """Whether the notice covers the page: the light page's middle gone dark, with words."""
        shot = self.x.window_shot(service)
        w, h = shot.size
        middle = shot.crop((w // 4, h // 4, 3 * w // 4, 3 * h // 4)).convert("L")
        return (harness.luminance(middle) < harness.DARK_LUMINANCE
                and middle.getextrema()[1] > 180)

    def freeze(self, prog, service):
        """Freezes the page and makes the engine wait for it (a key press), then waits for
        the notice, which comes some seconds after the engine has found out."""
        mark = self.server.mark()
        self.focus_page(service)
        self.wait_report(prog, "the page freezing", lambda r: r.get("event") == "freezing",
                         since=mark)

        # The page spins a moment after its report: a key it still answered leaves the
        # engine nothing to wait for, so each look at the notice follows a key of its own.
        def noticed():
            self.x.keys("a")
            return harness.wait_until(lambda: self.notice(service), timeout=15)
        self.assertTrue(harness.wait_until(noticed, interval=0),
                        "no notice over a page that does not answer" + prog.tail())

    def test_wait_or_reload(self):
        prog = self.launch()
        service = self.open_service(prog)
        self.assertFalse(self.notice(service), "a notice over a page that answers")
        # Wait: the notice goes, and comes back while the page still does not answer. Then the
        # focused Reload; then F5 on a frozen page.
        for how in ("Wait, then Reload", "F5"):
            with self.subTest(how):
                self.freeze(prog, service)
                if how.startswith("Wait"):
                    self.x.keys("shift+Tab", "Return")
                    self.assertTrue(harness.wait_until(lambda: not self.notice(service),
                                                       timeout=5), "Wait left the notice")
                    self.assertTrue(harness.wait_until(lambda: self.notice(service), timeout=30),
                                    "the notice did not come back" + prog.tail())
                    keys = ("Return",)
                else:
                    keys = ("F5",)
                mark = self.server.mark()
                self.x.keys(*keys)
                self.wait_report(prog, "the page loaded again after %s" % how,
                                 lambda r: r.get("event") == "load", since=mark)
                self.assertTrue(harness.wait_until(lambda: not self.notice(service), timeout=5),
                                "the notice outlived the reload")
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_reload_brings_back_the_windows_sharing_the_process(self):
        """A window the page opened shares the page's process, which Reload ends: it loads
        again too, whichever of the two was reloaded, instead of staying blank."""
        for reloaded in ("main", "opened"):
            with self.subTest(reloaded=reloaded):
                prog = self.launch()
                try:
                    self.reload_beside_a_window_it_opened(prog, reloaded)
                finally:
                    # A run left by a failed case would take the next one's start for its own.
                    prog.stop()

    def reload_beside_a_window_it_opened(self, prog, reloaded):
        main = self.open_service(prog)
        mark = self.server.mark()
        self.x.click(main, *OPENER_CORNER)
        (popup,) = set(self.wait_windows(prog, SERVICE_TITLE, count=2)) - {main}
        self.wait_report(prog, "the opened window's load",
                         lambda r: r.get("page") == "popup" and r.get("event") == "load",
                         since=mark)
        frozen = main if reloaded == "main" else popup
        self.freeze(prog, frozen)
        mark = self.server.mark()
        self.x.keys("Return")
        for page in ("front", "popup"):
            self.wait_report(prog, "the %s page loaded again" % page,
                             lambda r, page=page: r.get("page") == page
                             and r.get("event") == "load", since=mark)
        self.assertTrue(harness.wait_until(lambda: not self.notice(frozen), timeout=5),
                        "the notice outlived the reload")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")

# A page that says what the previous run stored and stores a token of this run's; a click opens
# a window of the service's own.
STORING_PAGE = """<!doctype html>
<html data-page="@PAGE@"><head><meta charset="utf-8"><title>storing page</title>
<style>html, body { margin: 0; height: 100%; background: #1e2227; }</style></head>
<body><script>
"use strict";
@REPORT@
REPORT_TAGS.page = "@PAGE@";
addEventListener("load", () => {
  report({event: "load", local: localStorage.getItem("torvel-e2e")});
  localStorage.setItem("torvel-e2e", "@TOKEN@");
  report({event: "stored"});
});
addEventListener("click", () => window.open("/popup"));
</script></body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)


class ClosingKeys(ServiceWindowTestCase):
    """Ctrl+W closes the window it is pressed in, and Ctrl+Q ends the program, each as the
    window's close button does: what the page stored just before is there on the next run."""

    def serve(self, token):
        for path, page in (("/", "front"), ("/popup", "popup")):
            self.server.serve(path, STORING_PAGE.replace("@PAGE@", page)
                              .replace("@TOKEN@", token))

    def test_ctrl_w_and_ctrl_q(self):
        home = self.new_home()
        stored = None
        # (key, pressed in a window the page opened) for each run, which the next run checks.
        for key, in_popup in (("ctrl+w", False), ("ctrl+q", True), ("ctrl+q", False)):
            with self.subTest(key=key, in_popup=in_popup):
                token = "token-%s-%s" % (key, in_popup)
                self.serve(token)
                self.server.reset()
                prog = self.launch(home=home)
                _, (main,) = harness.LauncherTestCase.open_service(self, prog, hidden=True)
                load = self.wait_report(prog, "the page's load",
                                        lambda r: r.get("event") == "load")
                self.assertEqual(load["local"], stored, "what the page stored before the "
                                 "previous run's key is gone")
                self.wait_report(prog, "the page storing", lambda r: r.get("event") == "stored")
                target = main
                if in_popup:
                    # First Ctrl+W there: it closes that window only.
                    for closing in ("ctrl+w", key):
                        mark = self.server.mark()
                        self.x.click(main, *NEUTRAL_POINT)
                        (target,) = set(self.wait_windows(prog, SERVICE_TITLE, count=2)) - {main}
                        self.wait_report(prog, "the popup's load", lambda r: r.get("page") ==
                                         "popup" and r.get("event") == "stored", since=mark)
                        self.x.activate(target)
                        self.x.keys(closing)
                        if closing == "ctrl+w":
                            self.assertTrue(harness.wait_until(
                                lambda: self.x.search(SERVICE_TITLE) == [main]),
                                "Ctrl+W did not close the window the page opened")
                            self.assertIsNone(prog.wait_exit(2.0), "Ctrl+W in a window the "
                                              "page opened ended the program" + prog.tail())
                            self.x.activate(main)
                else:
                    self.x.activate(main)
                    self.x.keys(key)
                self.assert_exits_zero(prog, "%s in the %s window" % (
                    key, "opened" if in_popup else "main"))
                self.assertEqual(self.windows_left(), [], "windows left after " + key)
                stored = token
        self.serve("last")
        self.server.reset()
        prog = self.launch(home=home)
        self.open_service(prog, loaded=False)
        load = self.wait_report(prog, "the last run's load", lambda r: r.get("event") == "load")
        self.assertEqual(load["local"], stored, "what the page stored before Ctrl+Q is gone")

if __name__ == "__main__":
    harness.main()
