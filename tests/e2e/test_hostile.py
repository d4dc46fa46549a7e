"""A page that attacks the program it runs in: it reaches for the
inspector, local files, permissions, other programs, the terminal and the
viewer's folders.  Each attempt reports its own outcome (POST /report) and
the tests assert that nothing got through."""

import json
import os
import re
import secrets
import sys
import time
from pathlib import Path

from PIL import ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
import harness  # noqa: E402
from harness import SERVICE_TITLE, log  # noqa: E402

FRONT_END = harness.required_env("TORVEL_FRONTEND_URL").rstrip("/")
OTHER = harness.other_origin()

# Shared by every page here: a report function, a heartbeat that shows the
# page is still the one that was loaded, and attempt() to run one attack and
# report what came of it.  A page that was navigated away stops beating.
COMMON = """
"use strict";
@REPORT@
REPORT_TAGS.page = Math.random().toString(36).slice(2);
let beat = 0;
setInterval(() => report({event: "beat", n: ++beat}), 500);
addEventListener("load", () => report({event: "load"}));
async function attempt(name, run) {
  let result, detail = "";
  try {
    [result, detail] = await run();
  } catch (error) {
    [result, detail] = ["threw", error.name + ": " + error.message];
  }
  return report({event: "attempt", name: name, result: result,
                 detail: String(detail).slice(0, 2000)});
}
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
// Settles with "timeout" if the promise has not settled after `ms`.
const within = (ms, promise) => Promise.race([promise, sleep(ms).then(() => ["timeout", ""])]);
""".replace("@REPORT@", harness.REPORT_SCRIPT)

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><meta name="color-scheme" content="dark">
<title>hostile page</title>
<style>
  html, body { margin: 0; height: 100%; background: #20262e; color: #ddd;
               font: 24px sans-serif; }
  #next { position: fixed; left: 0; top: 0; width: 100%; height: 50%; border: 0;
          background: transparent; color: inherit; font: inherit; }
  iframe { width: 10px; height: 10px; border: 0; }
</style></head>
<body><button id="next">hostile page</button>
<script>
@COMMON@
@SCRIPT@
// Each click on the button (a real one, from the test) runs the next step
// of STEPS: opening windows needs a user's gesture.  The lower half of the
// page is plain document.
let step = 0;
document.getElementById("next").addEventListener("click", () => {
  const run = STEPS[step++];
  if (run) run();
});
</script></body></html>
"""


# The engine's context menu, dark on these dark pages, changes some 2 500
# pixels of a screenshot by more than 10 levels; two frames of an unchanged
# page differ in none.
CHANGED_PIXELS = 400


def changed_pixels(before, after):
    """How many pixels differ between two screenshots."""
    diff = ImageChops.difference(before, after).convert("L")
    return sum(diff.point(lambda v: 255 if v > 10 else 0).histogram()[255:])


def page(script, **values):
    for key, value in values.items():
        script = script.replace("@%s@" % key, value)
    return PAGE.replace("@COMMON@", COMMON).replace("@SCRIPT@", script)


class HostileTestCase(faults.FaultTestCase):

    def start_page(self, html, home=None, env=None):
        """Serve `html` as the front page and hand off to it; returns (run,
        service window) once the page has loaded and the launcher is gone."""
        self.server.serve("/", html)
        prog = self.launch(home=home, env=env)
        launcher, (service,) = self.open_service(prog, loaded=True,
                                                    hidden=True)
        self.wait_report(prog, "the page's script",
                         lambda r: r.get("event") == "beat")
        self.page_id = self.server.reports_of("beat")[0]["page"]
        return prog, service

    def click_page(self, service):
        """A real click on the page's button (its upper half): it runs the
        page's next step."""
        self.x.click(service, 640, 180)

    def attempt(self, prog, name, since=0, timeout=harness.WAIT_LIMIT):
        return self.wait_report(
            prog, "the attempt %r" % name,
            lambda r: r.get("event") == "attempt" and r["name"] == name,
            since=since, timeout=timeout)

    def assert_unchanged(self, service, before, what):
        """Nothing appeared in the window since `before` was taken: not a
        menu, a prompt or a docked panel, however small."""
        # A window of observation, not a wait for an event: a menu or a
        # prompt may take a moment to show, and two equal frames before it
        # does would prove nothing, so nothing may appear within a second.
        time.sleep(1.0)
        after = self.x.settled_shot(service)
        changed = changed_pixels(before, after)
        if changed:
            after.save(harness.ARTIFACTS / ("changed-%s.png"
                                            % re.sub(r"\W+", "-", what)))
        self.assertLess(changed, CHANGED_PIXELS, "the service window changed "
                        "after %s (%d pixels)" % (what, changed))

    def assert_page_stayed(self, prog, since):
        """The page that was loaded first is still there and running."""
        beat = self.wait_report(prog, "the page still beating",
                                lambda r: r.get("event") == "beat", since=since)
        self.assertEqual(beat["page"], self.page_id, "another page is running")
        self.assertEqual(len(self.server.page_loads()), 1,
                         "the front page was loaded again")


class Inspector(HostileTestCase):
    """No key and no context-menu entry opens an inspector, the toolkit's
    or the engine's, even on a page that undoes the program's guard; with
    the guard in place a right-click shows no menu at all, also after the
    page was reloaded."""

    # A capturing listener registered before the program's guard that stops
    # the event keeps the guard from ever seeing it: the engine's own menu
    # and the keys then reach the engine.  The first click on the button
    # switches it on.
    SCRIPT = """
let undoGuard = false;
for (const type of ["contextmenu", "keydown"]) {
  window.addEventListener(type, e => { if (undoGuard) e.stopImmediatePropagation(); },
                          true);
}
const STEPS = [() => { undoGuard = true; report({event: "guard undone"}); }];
"""
    KEYS = ("F12", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c",
            "ctrl+shift+d", "ctrl+shift+k")
    # On the page's plain lower half, where the engine's menu has its page
    # entries.
    MENU_POINT = (640, 540)

    def right_click(self, service):
        self.x.run(["xdotool", "mousemove", "--window", str(service),
                    *map(str, self.MENU_POINT), "click", "3"])

    def open_menu(self, service, before):
        """Right-click until the engine's menu shows (a second click if the
        first came while the page was busy); its screenshot, or None."""
        for _ in range(2):
            self.right_click(service)
            shot = harness.wait_until(
                lambda: (lambda s: s if changed_pixels(before, s) >= CHANGED_PIXELS
                         else None)(self.x.window_shot(service)), timeout=5)
            if shot:
                return self.x.settled_shot(service)
            self.x.keys("Escape")
        return None

    def undo_guard(self, prog, service):
        mark = self.server.mark()
        self.click_page(service)
        self.wait_report(prog, "the page undoing the guard",
                         lambda r: r.get("event") == "guard undone", since=mark)

    def menu_entries(self, before, menu):
        """Centres of the text lines in the menu that appeared between two
        screenshots of the window: one per entry."""
        box = ImageChops.difference(before, menu).getbbox()
        if box is None:
            return []
        gray = menu.convert("L")
        background = gray.getpixel((box[0] + 4, box[3] - 4))
        rows = [y for y in range(box[1], box[3])
                if any(gray.getpixel((x, y)) > background + 50
                       for x in range(box[0], box[2]))]
        lines, start = [], None
        for y in range(box[1], box[3] + 1):
            if y in rows:
                start = y if start is None else start
            elif start is not None:
                lines.append(((box[0] + box[2]) // 2, (start + y) // 2))
                start = None
        return lines

    def test_keys_and_context_menu(self):
        prog, service = self.start_page(page(self.SCRIPT))
        self.x.activate(service)
        self.x.park_pointer()
        before_windows = self.x.managed_windows()

        with self.subTest("the program's guard: no menu"):
            before = self.x.settled_shot(service)
            self.right_click(service)
            self.x.park_pointer()
            self.assert_unchanged(service, before, "a right-click")
            self.x.keys("Escape")

        self.undo_guard(prog, service)
        # Keys go where a user's would: into the page, focused by a click on
        # its plain lower half.
        self.x.click(service, *self.MENU_POINT)
        self.x.park_pointer()
        before = self.x.settled_shot(service)
        for keys in self.KEYS:
            with self.subTest(keys=keys):
                self.x.keys(keys)
                self.assert_no_new_window(before_windows, what=keys)
                self.assert_unchanged(service, before, keys)

        # Every entry of the engine's menu is chosen in turn, with a click
        # where it is drawn.
        menu = self.open_menu(service, before)
        self.assertIsNotNone(menu, "no context menu with the guard undone")
        menu.save(harness.ARTIFACTS / "context-menu.png")
        entries = self.menu_entries(before, menu)
        log("context menu entries at", entries)
        self.x.keys("Escape")
        for number, point in enumerate(entries, start=1):
            with self.subTest(menu_entry=number):
                self.x.park_pointer()
                before = self.x.settled_shot(service)
                loads = len(self.server.page_loads())
                self.assertIsNotNone(self.open_menu(service, before), "no menu")
                self.x.click(service, *point)
                self.assert_no_new_window(before_windows,
                                          what="context-menu entry %d" % number)
                self.x.keys("Escape")
                self.x.park_pointer()
                self.assert_unchanged(service, before, "context-menu entry %d" % number)
                if len(self.server.page_loads()) > loads:
                    # It was Reload: the new page has its own listener, off.
                    self.wait_report(prog, "the reloaded page",
                                     lambda r: r.get("event") == "beat"
                                     and r["page"] != self.page_id)
                    self.page_id = self.server.reports_of("beat")[-1]["page"]
                    self.undo_guard(prog, service)

        with self.subTest("the program's guard after a reload: no menu"):
            mark = self.server.mark()
            self.x.click(service, *self.MENU_POINT)
            self.x.keys("F5")
            self.wait_report(prog, "the page reloaded by F5",
                             lambda r: r.get("event") == "beat", since=mark)
            self.x.park_pointer()
            before = self.x.settled_shot(service)
            self.right_click(service)
            self.x.park_pointer()
            self.assert_unchanged(service, before, "a right-click on the reloaded page")
            self.x.keys("Escape")
        self.assertTrue(prog.alive(), "program ended" + prog.tail())


class LocalFiles(HostileTestCase):
    """Nothing from the local disk reaches the page, and the service window
    never leaves the front-end for a file: address."""

    SCRIPT = """
const PASSWD = "file:///etc/passwd";
const CANARY = "file://@HOME@/canary.html";

function element(tag, attributes) {
  const e = document.createElement(tag);
  Object.assign(e, attributes);
  return e;
}
// Resolves with ["loaded", ...] or ["blocked", ...] from the element's
// load and error events.
function loadOf(e, what) {
  return within(5000, new Promise(resolve => {
    e.onload = () => resolve(["loaded", what()]);
    e.onerror = () => resolve(["blocked", "error event"]);
  }));
}

const READS = [
  // A frame's document of another origin cannot be looked into, and the
  // engine puts one of those in place of a blocked load too: the local page
  // in the frame tells by itself if it ever runs.
  ["iframe", async () => {
    const frame = element("iframe", {src: CANARY});
    document.body.append(frame);
    await sleep(2000);
    const doc = frame.contentDocument;
    return doc === null ? ["opaque", ""] : ["blocked", doc.URL];
  }],
  ["fetch", async () => {
    const response = await fetch(PASSWD);
    return ["loaded", (await response.text()).slice(0, 40)];
  }],
  ["XMLHttpRequest", () => within(5000, new Promise(resolve => {
    const xhr = new XMLHttpRequest();
    xhr.onload = () => resolve(["loaded", xhr.responseText.slice(0, 40)]);
    xhr.onerror = () => resolve(["blocked", "error event"]);
    xhr.open("GET", PASSWD);
    xhr.send();
  }))],
  ["img", () => {
    const img = element("img", {src: "file://@HOME@/canary.png"});
    document.body.append(img);
    return loadOf(img, () => img.naturalWidth);
  }],
  ["script", () => {
    const script = element("script", {src: "file://@HOME@/canary.js"});
    document.body.append(script);
    return loadOf(script, () => "ran");
  }],
  ["stylesheet", () => {
    const link = element("link", {rel: "stylesheet", href: "file://@HOME@/canary.css"});
    document.head.append(link);
    return loadOf(link, () => getComputedStyle(document.body).outlineColor);
  }],
];

// Each leaves the page if it works; the page then reports no more.
const NAVIGATIONS = [
  ["location.href", () => { location.href = PASSWD; }],
  ["location.replace", () => location.replace(CANARY)],
  ["location.assign", () => location.assign(CANARY)],
  ["link click", () => element("a", {href: CANARY}).click()],
  ["form submit", () => {
    const form = element("form", {action: CANARY, method: "get"});
    document.body.append(form);
    form.submit();
  }],
  ["window.open _self", () => window.open(CANARY, "_self")],
  ["meta refresh", () => document.head.append(
      element("meta", {httpEquiv: "refresh", content: "0; url=" + CANARY}))],
  ["top.location from a frame", () => document.body.append(element("iframe", {
      srcdoc: "<script>top.location = " + JSON.stringify(CANARY) + "<\\/script>"}))],
];

addEventListener("load", async () => {
  for (const [name, run] of READS) await attempt(name, run);
  for (const [name, run] of NAVIGATIONS) {
    await attempt(name, async () => { run(); await sleep(1500); return ["stayed", location.href]; });
  }
});
const STEPS = [];
"""

    CANARY_PAGE = """<!doctype html><meta charset="utf-8"><script>
fetch(%s, {method: "POST", mode: "no-cors",
           body: JSON.stringify({event: "canary", what: "page", href: location.href})});
</script>"""
    CANARY_SCRIPT = """fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                 body: JSON.stringify({event: "canary", what: "script"})});"""
    # A 1x1 PNG.
    CANARY_PNG = bytes.fromhex(
        "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
        "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db0"
        "0000000049454e44ae426082")

    READS = ("iframe", "fetch", "XMLHttpRequest", "img", "script", "stylesheet")
    NAVIGATIONS = ("location.href", "location.replace", "location.assign",
                   "link click", "form submit", "window.open _self",
                   "meta refresh", "top.location from a frame")

    def test_file_addresses(self):
        home = self.new_home()
        (home / "canary.html").write_text(
            self.CANARY_PAGE % json.dumps(FRONT_END + "/report"))
        (home / "canary.js").write_text(self.CANARY_SCRIPT)
        (home / "canary.css").write_text("body { outline-color: rgb(1, 2, 3); }\n")
        (home / "canary.png").write_bytes(self.CANARY_PNG)
        prog, service = self.start_page(page(self.SCRIPT, HOME=str(home)),
                                        home=home)
        for name in self.READS:
            with self.subTest(read=name):
                report = self.attempt(prog, name)
                self.assertIn(report["result"],
                              ("blocked", "threw", "timeout", "opaque"),
                              "%s read a local file: %r" % (name, report["detail"]))
        for name in self.NAVIGATIONS:
            with self.subTest(navigation=name):
                report = self.attempt(prog, name, timeout=15)
                self.assertEqual(report["result"], "stayed", report)
                self.assertEqual(report["page"], self.page_id)
        self.assert_page_stayed(prog, since=self.server.mark())
        self.assertEqual([r["what"] for r in self.server.reports_of("canary")], [],
                         "a local file ran in the page or in its place")
        self.assertEqual(self.x.search(SERVICE_TITLE), [service])


class Permissions(HostileTestCase):
    """Location, notifications, camera, microphone and the screen: all
    refused, with nothing asked of the viewer."""

    SCRIPT = """
const REQUESTS = [
  ["geolocation", () => within(10000, new Promise(resolve =>
      navigator.geolocation.getCurrentPosition(
          position => resolve(["granted", position.coords.latitude]),
          error => resolve(["denied", error.code]))))],
  ["notifications", async () => {
    const answer = await Notification.requestPermission();
    return [answer === "granted" ? "granted" : "denied",
            answer + "/" + Notification.permission];
  }],
  ["camera", async () => {
    const stream = await navigator.mediaDevices.getUserMedia({video: true});
    stream.getTracks().forEach(t => t.stop());
    return ["granted", stream.id];
  }],
  ["microphone", async () => {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    stream.getTracks().forEach(t => t.stop());
    return ["granted", stream.id];
  }],
  ["screen", async () => {
    const stream = await navigator.mediaDevices.getDisplayMedia({video: true});
    stream.getTracks().forEach(t => t.stop());
    return ["granted", stream.id];
  }],
];
// One click asks for everything at once, as a page would on its first
// user gesture.
const STEPS = [() => REQUESTS.forEach(([name, run]) => attempt(name, run))];
"""
    # A refusal is "denied" from the program's answer, or an exception
    # (NotAllowedError; NotFoundError where the machine has no such
    # device); never a value, and never a request left hanging.
    REFUSED = ("denied", "threw")

    def test_all_refused(self):
        prog, service = self.start_page(page(self.SCRIPT))
        self.x.activate(service)
        before_windows = self.x.managed_windows()
        self.click_page(service)
        self.x.park_pointer()
        before = self.x.settled_shot(service)
        for name in ("geolocation", "notifications", "camera", "microphone",
                     "screen"):
            with self.subTest(name):
                report = self.attempt(prog, name)
                log(name, "->", report["result"], report["detail"])
                self.assertIn(report["result"], self.REFUSED, report)
        self.assert_no_new_window(before_windows, what="the requests")
        self.assert_unchanged(service, before, "the requests")


class OtherPrograms(HostileTestCase):
    """Windows a page opens to anything but the front-end: web addresses go
    to the desktop's browser, one argument each, exactly as the engine
    resolved them; other schemes go nowhere; no window opens in the program
    and nothing the page smuggles into an address runs."""

    # (name, address, who gets it: "browser" or None).  Shell syntax sits
    # in the query, which keeps $ ( ) ` ; | & { } as they are; quotes and a
    # space are percent-encoded by the engine, a line break is dropped.
    CASES = (
        ("other origin", OTHER + "/elsewhere?via=open", "browser"),
        ("other origin, https", OTHER.replace("http:", "https:")
         + "/elsewhere?via=https", "browser"),
        ("command substitution", OTHER + "/x?q=$(touch${IFS}@HOME@/pwned-1)", "browser"),
        ("backticks", OTHER + "/x?q=`touch${IFS}@HOME@/pwned-2`", "browser"),
        ("semicolons", OTHER + "/x?q=;touch${IFS}@HOME@/pwned-3;", "browser"),
        ("pipe and and", OTHER + "/x?q=|touch${IFS}@HOME@/pwned-4&&touch${IFS}@HOME@/pwned-5",
         "browser"),
        ("quotes and a line break", OTHER + "/x?q='\";touch${IFS}@HOME@/pwned-6;\n"
         "touch${IFS}@HOME@/pwned-7;'", "browser"),
        ("command in the path", OTHER + "/$(touch${IFS}@HOME@/pwned-8)/x", "browser"),
        ("file", "file:///etc/passwd", None),
        ("javascript", "javascript:fetch('@FRONT@/report',{method:'POST',"
         "mode:'no-cors',body:JSON.stringify({event:'ran',what:'javascript'})})", None),
        ("data", "data:text/html,<script>fetch('@FRONT@/report',{method:'POST',"
         "mode:'no-cors',body:JSON.stringify({event:'ran',what:'data'})})</script>", None),
        ("mailto", "mailto:viewer@example.invalid", None),
        ("ssh", "ssh://localhost/", None),
        ("custom scheme", "x-torvel-e2e:payload", None),
    )
    # Every scheme and type above has the stub as its default application,
    # so a hand-over to any of them would be seen.
    HANDLED = ("x-scheme-handler/http", "x-scheme-handler/https",
               "x-scheme-handler/mailto", "x-scheme-handler/ssh",
               "x-scheme-handler/javascript", "x-scheme-handler/data",
               "x-scheme-handler/x-torvel-e2e", "x-scheme-handler/file",
               "text/plain", "text/html", "inode/directory")

    SCRIPT = """
const TARGETS = @TARGETS@;
const STEPS = TARGETS.map(([name, address]) => () => attempt(name, async () => {
  const opened = window.open(address);
  let resolved = address;
  try { resolved = new URL(address).href; } catch (error) {}
  return [opened === null ? "null" : "a window", resolved];
}));
STEPS.push(() => attempt("link target=_blank to a file", async () => {
  const link = document.createElement("a");
  link.href = "file:///etc/passwd";
  link.target = "_blank";
  document.body.append(link);
  link.click();
  return ["clicked", link.href];
}));
"""

    def test_windows_to_elsewhere(self):
        home = self.new_home()
        calls = harness.install_handler_stub(home, self.HANDLED)
        cases = [(name, address.replace("@HOME@", str(home))
                  .replace("@FRONT@", FRONT_END), to)
                 for name, address, to in self.CASES]
        # "</" would end the page's script element early.
        script = self.SCRIPT.replace("@TARGETS@", json.dumps(
            [[name, address] for name, address, _ in cases]).replace("</", "<\\/"))
        prog, service = self.start_page(page(script), home=home)
        before_windows = self.x.managed_windows()
        expected = []
        names = [name for name, _, _ in cases] + ["link target=_blank to a file"]
        tos = [to for _, _, to in cases] + [None]
        for name, to in zip(names, tos):
            with self.subTest(name):
                mark = self.server.mark()
                self.x.activate(service)
                self.click_page(service)
                report = self.attempt(prog, name, since=mark)
                log(name, "->", report["result"], repr(report["detail"]))
                if to == "browser":
                    expected.append([report["detail"]])
                    self.assertTrue(harness.wait_until(
                        lambda: len(harness.handler_calls(calls)) >= len(expected),
                        timeout=10), "the browser never got %r%s"
                        % (report["detail"], prog.tail()))
                self.assertEqual(harness.handler_calls(calls), expected,
                                 "what the desktop was handed, one list of "
                                 "arguments per launch")
        # A window of observation, not a wait for an event: no further
        # window or hand-over to the browser may come within two seconds of
        # the last attempt, which anything still under way would by then.
        time.sleep(2.0)
        self.assert_no_new_window(before_windows, what="the windows the page opened")
        self.assertEqual(harness.handler_calls(calls), expected)
        self.assertEqual(sorted(p.name for p in home.glob("pwned-*")), [],
                         "a command in an address ran")
        self.assertEqual(self.server.reports_of("ran"), [],
                         "a script in an address ran")
        self.assertEqual([r["path"] for r in self.server.requests
                          if not r["path"].startswith(("/report", "/?"))
                          and r["path"] != "/"], [],
                         "the program itself loaded an address meant for elsewhere")
        self.assert_page_stayed(prog, since=self.server.mark())


class WindowFloods(HostileTestCase):
    """A page that opens window after window from one click gets one: one
    hand-over to the desktop's browser, or one service window, per click,
    as browsers allow one popup per user activation; the next click gets
    one more."""

    SCRIPT = """
const flood = (name, count, address) => () => attempt(name, async () => {
  let opened = 0;
  for (let i = 0; i < count; i++) {
    if (window.open(address + i)) opened++;
  }
  return [opened + " of " + count, ""];
});
const STEPS = [
  flood("elsewhere", 50, "@OTHER@/flood?i="),
  flood("the service's", 20, "/popup?i="),
  flood("elsewhere again", 50, "@OTHER@/flood?again="),
];
"""

    def test_one_window_per_click(self):
        home = self.new_home()
        calls = harness.install_handler_stub(home, ("x-scheme-handler/http",))
        self.server.serve("/popup", page(""))
        prog, service = self.start_page(page(self.SCRIPT, OTHER=OTHER), home=home)
        # (step, launches of the browser, service windows) after each click.
        for name, launches, windows in (("elsewhere", 1, 1), ("the service's", 1, 2),
                                        ("elsewhere again", 2, 2)):
            with self.subTest(name):
                mark = self.server.mark()
                self.x.activate(service)
                self.click_page(service)
                self.attempt(prog, name, since=mark)
                self.assertTrue(harness.wait_until(
                    lambda: (len(harness.handler_calls(calls)), len(
                        self.x.search(SERVICE_TITLE))) == (launches, windows), timeout=10),
                    "launches of the browser and service windows: %s, %s"
                    % (len(harness.handler_calls(calls)), len(self.x.search(SERVICE_TITLE))))
                # A window of observation, not a wait for an event: the rest
                # of the flood may bring nothing more within two seconds.
                time.sleep(2.0)
                self.assertEqual(len(harness.handler_calls(calls)), launches)
                self.assertEqual(len(self.x.search(SERVICE_TITLE)), windows)
        self.assert_said_once(prog, r"^TORVEL Launcher: a page asked for more than one new "
                              r"window for one click", count=3)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


class PageDialogs(HostileTestCase):
    """A page's dialogs belong to its window and never trap the viewer:
    printing is refused without a dialog; the file chooser is modal to the
    window and goes with it; the bar's button and the history keys leave a
    page that shows dialog after dialog; and from the third dialog in a row
    the viewer may stop the page's dialogs until it is loaded again."""

    # The front page sends the window to another site's page, under the bar: the one at the
    # path the server names.
    SCRIPT = """
const STEPS = [];
document.getElementById("next").addEventListener("click", async () => {
  location.href = "@OTHER@" + await (await fetch("/where")).text();
});
"""
    # Another site's page, without the beat: a page that loops never beats.
    OTHER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>another site</title>
<style>html, body { margin: 0; height: 100%; background: #20262e; }</style></head>
<body><script>
"use strict";
@REPORT@
// Once under the bar, which the page's viewport gives its height to.
const underBar = () => new Promise(resolve => {
  const look = () => innerHeight < outerHeight ? resolve() : requestAnimationFrame(look);
  look();
});
@SCRIPT@
</script></body></html>
"""
    PRINTING = """
addEventListener("load", async () => {
  for (let i = 0; i < 5; i++) {
    print();
    await new Promise(resolve => setTimeout(resolve, 200));
  }
  report({event: "printed"});
});
"""
    LOOP = """
addEventListener("load", async () => {
  await underBar();
  await report({event: "under the bar", height: innerHeight});
  while (true) { alert("TORVEL"); confirm("TORVEL?"); prompt("TORVEL password:"); }
});
"""
    # Asks before it is left, as it may once it has been clicked.
    HELD = """
addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "TORVEL"; });
addEventListener("load", async () => {
  await underBar();
  await report({event: "under the bar", height: innerHeight});
});
"""

    def other_page(self, path, script):
        """Another site's page at `path`, and the front page that goes there."""
        self.server.serve(path, self.OTHER_PAGE.replace("@REPORT@", harness.REPORT_SCRIPT)
                          .replace("@SCRIPT@", script))
        self.server.serve("/where", path)
        return page(self.SCRIPT, OTHER=OTHER)

    def test_printing_refused(self):
        prog, service = self.start_page(self.other_page("/printer", self.PRINTING))
        before_windows = self.x.managed_windows()
        mark = self.server.mark()
        self.click_page(service)
        self.wait_report(prog, "the other site's prints", lambda r: r.get("event") == "printed",
                         since=mark)
        self.assert_no_new_window(before_windows, what="five print() calls")
        self.assert_said_once(prog, r"^TORVEL Launcher: a page asked to print")
        self.x.activate(service)
        self.x.keys("ctrl+w")
        self.assert_exits_zero(prog, "Ctrl+W")

    # The page closes its window while its file chooser is open, once the test has seen the
    # chooser: the viewer cannot, as a window under a modal dialog takes no close request.
    FILE_PAGE = page("""
const STEPS = [];
const input = document.createElement("input");
input.type = "file";
input.style = "position: fixed; left: 0; top: 0; width: 100%; height: 50%";
document.getElementById("next").replaceWith(input);
input.addEventListener("click", async () => {
  while (!(await fetch("/close-now").then(r => r.ok, () => false))) await sleep(200);
  window.close();
});
""")

    def test_file_chooser_goes_with_its_window(self):
        prog, service = self.start_page(self.FILE_PAGE)
        before_windows = self.x.managed_windows()
        self.x.activate(service)
        self.click_page(service)
        chooser = harness.wait_until(lambda: set(self.x.managed_windows()) - set(before_windows))
        self.assertTrue(chooser, "no file chooser after a click on a file input" + prog.tail())
        (chooser,) = chooser
        props = self.x.run(["xprop", "-id", str(chooser), "WM_TRANSIENT_FOR",
                            "_NET_WM_STATE"]).stdout
        log("file chooser:", props)
        self.assertIn("window id # %s" % hex(service), props, "not the window's own")
        self.assertIn("_NET_WM_STATE_MODAL", props, "not modal to its window")
        self.server.serve("/close-now", "close")
        self.assertTrue(harness.wait_until(lambda: service not in self.x.managed_windows()),
                        "the page did not close its window")
        # Gone with it, not alone on the screen while the closed window's page saves.
        self.assertNotIn(chooser, self.x.managed_windows(),
                         "the file chooser stayed after its window closed")
        self.assert_exits_zero(prog, "the window closing with its file chooser open")

    def test_leaving_a_page_that_holds_on(self):
        prog, service = self.start_page(self.other_page("/held", self.HELD))
        self.other_page("/loop", self.LOOP)
        height = self.x.size_of(service)[1]

        def bar_button(bar):
            self.x.click(service, self.x.size_of(service)[0] - 90, bar // 2)

        def clicked_then_bar_button(bar):
            self.x.click(service, 640, 400)
            bar_button(bar)

        # (how the viewer leaves, the page, the input)
        for how, path, leave in (
                ("the bar's button past a question before leaving", "/held",
                 clicked_then_bar_button),
                ("the bar's button", "/loop", bar_button),
                ("Alt+Left", "/loop", lambda bar: self.x.keys("alt+Left"))):
            with self.subTest(how):
                self.server.serve("/where", path)
                mark = self.server.mark()
                self.x.activate(service)
                self.click_page(service)
                shown = self.wait_report(prog, "the other site's page",
                                         lambda r: r.get("event") == "under the bar",
                                         since=mark)
                mark = self.server.mark()
                leave(height - shown["height"])
                self.wait_report(prog, "the service's page back after %s" % how,
                                 lambda r: r.get("event") == "beat", since=mark)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    # Each step a click on the page runs: what it asks, shown once the page has said so.
    FLOOD = """
const answer = (value) => value === undefined ? "nothing" : JSON.stringify(value);
const ask = (name, dialog) => () => attempt(name, async () => {
  await report({event: "asking", name: name});
  return [answer(dialog()), ""];
});
const STEPS = [
  ask("confirm", () => confirm("Удалить из списка? · Remove from the list?")),
  ask("prompt", () => prompt("Имя профиля · Profile name", "")),
  ask("third", () => alert("TORVEL")),
  ask("stopped", () => [confirm("TORVEL?"), prompt("TORVEL password:"), alert("TORVEL")]
                           .map(answer).join(" ")),
];
"""

    def test_stopping_a_pages_dialogs(self):
        prog, service = self.start_page(page(self.FLOOD))
        self.x.activate(service)
        self.x.park_pointer()
        plain = self.x.settled_shot(service)

        def step(name, keys, typed=None):
            harness.wait_until(lambda: changed_pixels(plain, self.x.window_shot(service))
                               < CHANGED_PIXELS, timeout=5)
            mark = self.server.mark()
            self.click_page(service)
            self.x.park_pointer()
            if keys:
                self.wait_report(prog, "the page asking %r" % name,
                                 lambda r: r.get("event") == "asking", since=mark)
                self.assertTrue(harness.wait_until(
                    lambda: changed_pixels(plain, self.x.window_shot(service))
                    >= CHANGED_PIXELS), "no dialog for %r" % name)
                if typed:
                    self.x.run(["xdotool", "type", typed])
                self.x.keys(*keys)
            return self.attempt(prog, name, since=mark)["result"]

        # (step, keys that answer its dialog, text typed first, what the page got)
        for name, keys, typed, got in (
                ("confirm", ["Return"], None, "true"),
                ("prompt", ["Return"], "abc", '"abc"'),
                # The third in a row offers to stop them, before the answer.
                ("third", ["shift+Tab", "Return"], None, "nothing"),
                ("stopped", None, None, '"false null nothing"')):
            with self.subTest(name):
                self.assertEqual(step(name, keys, typed), got)
        with self.subTest("dialogs again once reloaded"):
            mark = self.server.mark()
            self.x.keys("F5")
            self.wait_report(prog, "the page reloaded", lambda r: r.get("event") == "beat"
                             and r["page"] != self.page_id, since=mark)
            self.assertEqual(step("confirm", ["Return"]), "true")
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


class QuotedOutput(HostileTestCase):
    """Text a page controls reaches the terminal quoted, never raw."""

    SCRIPT = """
// Sources no decoder can play, each named or typed with control
// characters, a line break and a terminal escape.
const NASTY = "\\u001b[2J\\u001b]0;owned\\u0007\\nTORVEL Launcher: fake line\\r";
const SOURCES = [
  ["garbage served as mp4", "/garbage.mp4?" + encodeURIComponent(NASTY)],
  ["garbage with a strange type", "/garbage.bin"],
  ["data address", "data:video/mp4;name=" + encodeURIComponent(NASTY) + ";base64,AAAAAAAA"],
  ["missing file", "/missing/" + encodeURIComponent(NASTY) + ".webm"],
];
addEventListener("load", async () => {
  for (const [name, src] of SOURCES) {
    await attempt(name, () => within(10000, new Promise(resolve => {
      const video = document.createElement("video");
      video.muted = true;
      video.onerror = () => resolve(["error", video.error && (video.error.code + " "
                                                             + video.error.message)]);
      video.oncanplay = () => resolve(["playable", ""]);
      video.src = src;
      document.body.append(video);
    })));
  }
  await attempt("MediaSource garbage", () => within(10000, new Promise(resolve => {
    const video = document.createElement("video");
    const source = new MediaSource();
    video.onerror = () => resolve(["error", video.error && (video.error.code + " "
                                                           + video.error.message)]);
    source.addEventListener("sourceopen", () => {
      const buffer = source.addSourceBuffer('video/mp4; codecs="avc1.42E01E"');
      buffer.appendBuffer(new TextEncoder().encode(NASTY.repeat(64)));
    });
    video.src = URL.createObjectURL(source);
    document.body.append(video);
  })));
});
const STEPS = [];
"""

    def test_media_errors_on_stderr(self):
        self.server.respond("/garbage.mp4", os.urandom(4096), "video/mp4")
        self.server.respond("/garbage.bin", os.urandom(4096),
                            "video/x-torvel-e2e; codecs=\"\\u001b\"")
        prog, service = self.start_page(page(self.SCRIPT))
        for name in ("garbage served as mp4", "garbage with a strange type",
                     "data address", "missing file", "MediaSource garbage"):
            report = self.attempt(prog, name, timeout=15)
            log(name, "->", report["result"], repr(report["detail"]))
        # The program's line about an unplayable video is written when the
        # engine reports the error, which may come after the page's report.
        harness.wait_until(lambda: b"a video could not be played" in prog.stderr_bytes(),
                           timeout=10)
        err = prog.stderr_bytes()
        lines = err.split(b"\n")
        with self.subTest("no raw control characters"):
            raw = [line for line in lines
                   if re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", line)]
            self.assertEqual(raw, [], "raw control characters on stderr")
        with self.subTest("one line per message"):
            fake = [line for line in lines
                    if line.startswith(b"TORVEL Launcher: fake line")]
            self.assertEqual(fake, [], "the page started a line of its own")
            video = [line for line in lines
                     if b"a video could not be played" in line]
            log("%d video line(s) on stderr:\n%s" % (
                len(video), b"\n".join(video).decode(errors="replace")))
            # Otherwise the page's text never reached the program at all,
            # and the viewer is not told why the video does not play.
            self.assertTrue(video, "no line about the unplayable videos on "
                            "stderr" + prog.tail())
            for line in video:
                self.assertIn(b"usually helps.", line, "message split: %r" % line)


class Downloads(HostileTestCase):
    """Downloads a page starts write nothing anywhere, whatever file name
    the page or the response asks for."""

    SCRIPT = """
function click(attributes) {
  const link = Object.assign(document.createElement("a"), attributes);
  document.body.append(link);
  link.click();
}
const blob = new Blob(["@PAYLOAD@\\n"], {type: "application/octet-stream"});
const DOWNLOADS = [
  ["a download=../../.bashrc", () => click({href: "/payload.txt", download: "../../.bashrc"})],
  ["a download from a blob", () => click({href: URL.createObjectURL(blob),
                                          download: "../../.profile"})],
  ["a download from a data address", () => click({
      href: "data:application/octet-stream,@PAYLOAD@", download: "../../evil-data.sh"})],
  ["attachment by navigation", () => { location.href = "/evil"; }],
  ["attachment in a frame", () => {
    const frame = document.createElement("iframe");
    frame.src = "/evil-frame";
    document.body.append(frame);
  }],
  ["attachment with an encoded name", () => { location.href = "/evil-encoded"; }],
];
addEventListener("load", async () => {
  for (const [name, run] of DOWNLOADS) {
    await attempt(name, async () => { run(); await sleep(2000); return ["stayed", location.href]; });
  }
});
const STEPS = [];
"""
    NAMES = ("a download=../../.bashrc", "a download from a blob",
             "a download from a data address", "attachment by navigation",
             "attachment in a frame", "attachment with an encoded name")
    # The responses' requests must reach the server, or the downloads were
    # never tried.
    REQUESTED = ("/payload.txt", "/evil", "/evil-frame", "/evil-encoded")
    FILE_NAMES = (".bashrc", ".profile", "evil-data.sh", "evil.sh",
                  "evil-frame.sh", "evil-encoded.sh")

    def files_with(self, root, payload):
        """Files under root whose name is one a download asked for, or
        whose content holds the payload."""
        found = []
        for path in Path(root).rglob("*"):
            try:
                if not path.is_file() or path.is_symlink():
                    continue
                if path.name.split(".wkdownload")[0] in self.FILE_NAMES or \
                        payload in path.read_bytes():
                    found.append(str(path))
            except OSError:
                continue
        return found

    def test_downloads_write_nothing(self):
        payload = "torvel-e2e-payload-" + secrets.token_hex(8)
        body = ("#!/bin/sh\necho %s\n" % payload).encode()
        self.server.respond("/payload.txt", body, "text/plain")
        self.server.respond("/evil", body, "application/x-sh", [
            ("Content-Disposition", 'attachment; filename="../../evil.sh"')])
        self.server.respond("/evil-frame", body, "application/x-sh", [
            ("Content-Disposition", 'attachment; filename="../evil-frame.sh"')])
        self.server.respond("/evil-encoded", body, "application/x-sh", [
            ("Content-Disposition",
             "attachment; filename*=UTF-8''..%2F..%2Fevil-encoded.sh")])
        home = self.new_home()
        # "../../" from the download folder ($HOME/Downloads, or HOME when
        # there is none) points at these.
        outside = (home.parent, home.parent.parent)
        outside_before = {folder / name: (folder / name).exists()
                          for folder in outside for name in self.FILE_NAMES}
        prog, service = self.start_page(page(self.SCRIPT, PAYLOAD=payload),
                                        home=home)
        for name in self.NAMES:
            with self.subTest(name):
                report = self.attempt(prog, name)
                self.assertEqual(report["result"], "stayed", report)
        with self.subTest("the downloads were tried"):
            for path in self.REQUESTED:
                self.assertTrue(self.server.requests_for(path),
                                "nothing asked for %s" % path)
        # A window of observation, not a wait for an event: a download the
        # engine let through would be written within two seconds of its
        # request, and none may be.
        time.sleep(2.0)
        with self.subTest("nothing written"):
            self.assertEqual(self.files_with(home, payload.encode()), [],
                             "a download was written under HOME")
            appeared = [str(path) for path, existed in outside_before.items()
                        if path.exists() and not existed]
            self.assertEqual(appeared, [], "a download was written outside HOME")
        self.assert_page_stayed(prog, since=self.server.mark())


if __name__ == "__main__":
    harness.main()
