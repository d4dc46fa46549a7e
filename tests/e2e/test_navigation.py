"""Where the service window's pages may go: a link the viewer clicks to
another site opens in the desktop's browser; another site the service sends
them to (a script, a redirect, a popup it fills in) stays in the window under
a bar that names it; the service's own site, wherever its front page ended
up, stays the service's.  Two loopback servers on two ports are two sites."""

import http.server
import json
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import wave
from pathlib import Path

from PIL import Image, ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
import harness  # noqa: E402

# A page's boxes, 280 x 200 in a grid of 320 x 240 cells, four to a row.
BOXES = ("out", "in", "script", "redirect", "blank", "frame")
# The bar is slim: a line of text, not a toolbar.
BAR_MAX_HEIGHT = 80


def box_centre(name):
    i = BOXES.index(name)
    return 320 * (i % 4) + 160, 240 * (i // 4) + 120


def page_script(name):
    """What every page here runs: it reports, to the server it came from,
    its load and its viewport's height, again whenever the viewport changes
    (a window a page opened is shown after its page has loaded; a bar above
    the page comes and goes), and whether a sound may start by itself:
    "played", or the error's name ("NotAllowedError" when the engine
    refused).  With its load it says which of the engine's functions are
    still the engine's own (`native`), and whether the program's guard
    against the developer tools cancels a context menu (`guarded`)."""
    return """
"use strict";
%s
REPORT_TAGS.page = %s;
const native = (f) => typeof f === "function" &&
    /\{\s*\[native code\]\s*\}\s*$/.test(Function.prototype.toString.call(f));
const guarded = () => {
  const menu = new MouseEvent("contextmenu", {bubbles: true, cancelable: true, button: 2});
  document.dispatchEvent(menu);
  return menu.defaultPrevented;
};
// A page the engine brings back from its cache of recent pages is shown, not loaded.
addEventListener("pageshow", (e) => e.persisted && report({event: "pageshow", height: innerHeight}));
for (const type of ["load", "resize"]) {
  addEventListener(type, () => report({
      event: type, height: innerHeight, query: location.search, guarded: guarded(),
      native: {appendBuffer: native(SourceBuffer.prototype.appendBuffer),
               play: native(HTMLMediaElement.prototype.play)}}));
}
addEventListener("load", () => {
  const sound = new Audio("/media/tone.wav");
  sound.play().then(() => { sound.pause(); return "played"; }, (e) => e.name)
      .then((result) => report({event: "autoplay", result: result}));
});
""" % (harness.REPORT_SCRIPT, json.dumps(name))


def front_page(other):
    return """<!doctype html>
<html><head><meta charset="utf-8"><title>front page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; color: #eee;
               font: 20px sans-serif; }
  .box { position: fixed; width: 280px; height: 200px; box-sizing: border-box;
         display: flex; align-items: center; justify-content: center;
         background: #3a4150; color: #eee; border: 0; font: inherit;
         text-decoration: none; }
  iframe.box { background: #fff; }
</style></head>
<body>
<a class="box" id="out" href="@OTHER@/landing?via=link">to the other site</a>
<a class="box" id="in" href="/second">the service's second page</a>
<button class="box" id="script"
  onclick="location.href = '@OTHER@/landing?via=script'">script</button>
<a class="box" id="redirect" href="/go-out">redirect</a>
<button class="box" id="blank"
  onclick="window.open('').location.href = '@OTHER@/landing?via=popup'">popup</button>
<iframe class="box" id="frame" src="@OTHER@/frame"></iframe>
<script>
@SCRIPT@
document.querySelectorAll(".box").forEach((box, i) => {
  box.style.left = (320 * (i % 4) + 20) + "px";
  box.style.top = (240 * Math.floor(i / 4) + 20) + "px";
});
</script>
</body></html>
""".replace("@OTHER@", other).replace("@SCRIPT@", page_script("front"))


def reporting_page(name, body=""):
    return """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>
<style>html, body { margin: 0; height: 100%%; background: #f4f4f4; }
a { display: block; height: 100%%; font: 24px sans-serif; }</style></head>
<body>%s<script>%s</script></body></html>
""" % (name, body, page_script(name))


class NavigationTestCase(harness.LauncherTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A second of a quiet tone, for the pages to try to play by themselves.
        media = tempfile.mkdtemp(prefix="torvel-e2e-media-")
        cls.addClassCleanup(shutil.rmtree, media, True)
        cls.tone = os.path.join(media, "tone.wav")
        with wave.open(cls.tone, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(8000)
            out.writeframes(b"".join(struct.pack("<h", 800 if i % 16 < 8 else -800)
                                     for i in range(8000)))
        front = urllib.parse.urlsplit(harness.required_env("TORVEL_FRONTEND_URL"))
        cls.front_port = front.port
        # The other site on a port the system finds free: a fixed one beside the front-end's
        # can be taken meanwhile, by the near end of a loopback connection for one.
        cls.other = harness.FrontendServer("http://127.0.0.1:0/")
        cls.other.start()
        cls.other_url = "http://127.0.0.1:%d" % cls.other.address[1]
        cls.addClassCleanup(cls.other.close)

    def setUp(self):
        super().setUp()
        self.other.reset()
        self.other.pages = {
            "/landing": reporting_page(
                "landing", '<a href="/landing?via=inside">within the other site</a>'),
            "/frame": reporting_page(
                "frame", '<a id="framed" href="/framed">a link in a frame</a>'),
            "/framed": reporting_page("framed"),
        }
        for server in (self.server, self.other):
            server.serve_file("/media/tone.wav", self.tone, "audio/wav")
        self.server.serve("/", front_page(self.other_url))
        self.server.serve("/second", reporting_page("second"))
        self.server.redirect("/go-out", self.other_url + "/landing?via=redirect")

    def start(self):
        """The program with a recording desktop browser, its service window
        shown and its front page loaded: (program, window, the page's
        viewport height, the browser's calls file)."""
        home = self.new_home()
        calls = harness.install_handler_stub(
            home, ("x-scheme-handler/http", "x-scheme-handler/https"))
        prog = self.launch(home=home)
        _, (main,) = self.open_service(prog, hidden=True)
        loaded = self.wait_report(prog, "the front page's load",
                                  lambda r: r.get("page") == "front"
                                  and r.get("event") == "load")
        self.x.activate(main)
        return prog, main, loaded["height"], calls

    def opened(self, calls):
        return [call[0] if call else "" for call in harness.handler_calls(calls)]

    def landings(self):
        return self.other.requests_for("/landing")

    def assert_bar(self, wid, height, full_height, what):
        """The strip above the page: slim, dark, with words on it.  Returns
        its height."""
        bar = full_height - height
        self.assertLessEqual(bar, BAR_MAX_HEIGHT, "%s: the bar is %d px high"
                             % (what, bar))

        def strip():
            return self.x.window_shot(wid).crop(
                (0, 0, self.x.size_of(wid)[0], bar)).convert("L")
        def written():
            grey = strip()
            return grey if grey.getextrema()[1] > 180 else None
        # The page may report its new size a frame before the bar is drawn.
        grey = harness.wait_until(written, timeout=5) or strip()
        self.assertGreater(grey.getextrema()[1], 180,
                           "%s: nothing is written on the bar" % what)
        self.assertLess(ImageStat.Stat(grey).mean[0], 80,
                        "%s: the bar is not dark" % what)
        return bar


class Links(NavigationTestCase):
    """Links the viewer clicks, with each button and modifier."""

    def test_clicks(self):
        prog, main, _, calls = self.start()
        landing = self.other_url + "/landing?via=link"
        # (what, box, button, keys held, where it must go)
        cases = (("click to another site", "out", 1, (), "browser"),
                 ("Ctrl+click to another site", "out", 1, ("ctrl",), "browser"),
                 ("middle click to another site", "out", 2, (), "browser"),
                 ("middle click on the service", "in", 2, (), "window"),
                 ("click in a frame", "frame", 1, (), "frame"))
        for what, box, button, holding, where in cases:
            with self.subTest(what):
                before = self.x.managed_windows()
                handed = len(self.opened(calls))
                front_loads = len(self.server.page_loads())
                mark, other_mark = self.server.mark(), self.other.mark()
                self.x.click(main, *box_centre(box), button=button,
                             holding=holding)
                if where == "browser":
                    self.assertTrue(
                        harness.wait_until(lambda: len(self.opened(calls)) > handed),
                        "nothing reached the desktop's browser" + prog.tail())
                    self.assertEqual(self.opened(calls)[handed:], [landing])
                    self.assert_no_new_window(before, what=what)
                elif where == "window":
                    windows = self.wait_windows(prog, harness.SERVICE_TITLE, count=2)
                    self.wait_report(prog, "the second page's load in a new window",
                                     lambda r: r.get("page") == "second", since=mark)
                    (new,) = set(windows) - {main}
                    self.x.close(new)
                    harness.wait_until(lambda: self.x.search(harness.SERVICE_TITLE) == [main])
                    self.x.activate(main)
                else:
                    report = self.other.wait_report(
                        lambda r: r.get("page") == "framed", since=other_mark)
                    self.assertIsNotNone(report, "the frame did not follow its link"
                                         + prog.tail())
                    self.assertEqual(self.opened(calls)[handed:], [],
                                     "a link inside a frame went to the browser")
                    self.assert_no_new_window(before, settle=0.5, what=what)
                self.assertEqual(len(self.server.page_loads()), front_loads,
                                 "the window left the front page")
        self.assertEqual(self.landings(), [],
                         "the program itself loaded the other site")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class Bar(NavigationTestCase):
    """Another site the service sent the viewer to: shown under the bar,
    which takes its height from the page and leads back."""

    def wait_landing(self, prog, full, since):
        """The other site's page, once its viewport has given up the bar's
        height (or the last size it reported)."""
        def shrunk(r):
            return r.get("page") == "landing" and 0 < r.get("height", 0) < full
        report = self.other.wait_report(shrunk, since=since)
        if report is None:
            seen = [r for r in self.other.reports if r["seq"] > since]
            self.fail("the other site's page never showed under a bar; it "
                      "reported %r%s" % (seen, prog.tail()))
        return report

    def test_script_and_redirect(self):
        prog, main, full, calls = self.start()
        # (how the page leaves, box, how the viewer comes back)
        for via, box, back in (("script", "script", "click"),
                               ("redirect", "redirect", "keys")):
            with self.subTest(via=via):
                mark, other_mark = self.server.mark(), self.other.mark()
                self.x.click(main, *box_centre(box))
                report = self.wait_landing(prog, full, other_mark)
                self.assertEqual(report["query"], "?via=" + via)
                bar = self.assert_bar(main, report["height"], full, via)
                if via == "script":
                    # The other site's own links keep it in the window, under
                    # the bar.
                    other_mark = self.other.mark()
                    self.x.click(main, 640, 400)
                    report = self.wait_landing(prog, full, other_mark)
                    self.assertEqual(report["query"], "?via=inside")
                if back == "click":
                    self.x.click(main, self.x.size_of(main)[0] - 90, bar // 2)
                else:
                    self.x.keys("F6", "Return")
                self.wait_report(prog, "the front page, full height, after the "
                                 "bar's button", lambda r: r.get("page") == "front"
                                 and r.get("height") == full, since=mark)
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")

    def test_untrusted_certificate_is_not_secure(self):
        """Another site whose certificate the engine does not trust: the
        page is not opened, and the bar over the error page says the
        connection is not secure (its words in the warning colour), from the
        engine's verdict on the certificate rather than from the address's
        https."""
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-tls-"))
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-keyout", str(folder / "key.pem"), "-out", str(folder / "cert.pem")],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(folder / "cert.pem", folder / "key.pem")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                 http.server.SimpleHTTPRequestHandler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        address = "https://127.0.0.1:%d/" % server.server_address[1]
        # Sent there by the page's script, the other site shows in the window, under the bar.
        self.server.serve("/", reporting_page(
            "front", '<button style="width: 100%%; height: 100%%" onclick="location.href = '
            '\'%s\'">to a site with a self-signed certificate</button>' % address))
        prog, main, full, calls = self.start()
        self.x.click(main, 640, 360)

        def warned():
            strip = self.x.window_shot(main).crop(
                (0, 0, self.x.size_of(main)[0], BAR_MAX_HEIGHT)).convert("RGB")
            return sum(1 for r, g, b in strip.getdata()
                       if r > 230 and 150 < g < 205 and 140 < b < 195) > 20
        if not harness.wait_until(warned, timeout=15):
            self.x.window_shot(main).save(harness.ARTIFACTS / "untrusted-certificate.png")
            self.fail("the bar over the untrusted site does not say the connection is not "
                      "secure" + prog.tail())
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")

    def test_sound_starts_by_itself_only_on_the_service(self):
        prog, main, full, _ = self.start()
        service = self.wait_report(prog, "the front page's try at autoplay",
                                   lambda r: r.get("event") == "autoplay")
        self.assertNotEqual(service["result"], "NotAllowedError",
                            "the service's page may not play sound by itself")
        mark = self.other.mark()
        self.x.click(main, *box_centre("script"))
        other = self.other.wait_report(lambda r: r.get("page") == "landing"
                                       and r.get("event") == "autoplay", since=mark)
        self.assertIsNotNone(other, "no autoplay report from the other site"
                             + prog.tail())
        self.assertEqual(other["result"], "NotAllowedError",
                         "another site played sound by itself")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")

    def test_blank_popup_sent_elsewhere(self):
        prog, main, full, calls = self.start()
        self.x.click(main, *box_centre("blank"))
        windows = self.wait_windows(prog, harness.SERVICE_TITLE, count=2)
        (popup,) = set(windows) - {main}
        report = self.wait_landing(prog, full, 0)
        self.assertEqual(report["query"], "?via=popup")
        self.assertEqual(self.x.size_of(popup), self.x.size_of(main))
        self.assert_bar(popup, report["height"], full, "popup")
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        self.x.close(popup)
        self.x.close(main)
        self.assert_exits_zero(prog, "closing both windows")


# How a page fills an empty window it opened: (way, what the page runs, `w`
# being the window it opened, `html` the form it puts there).
FILLINGS = (
    ("dom", "w = open(''); w.document.body.innerHTML = html;"),
    ("about:blank", "w = open('about:blank'); w.document.body.innerHTML = html;"),
    ("document.write",
     "w = open(''); w.document.open(); w.document.write(html); w.document.close();"),
    ("srcdoc", "w = open(''); const f = w.document.createElement('iframe');"
     " f.style = 'position: fixed; inset: 0; width: 100%; height: 100%; border: 0';"
     " f.srcdoc = html; w.document.body.append(f);"),
    ("javascript:", "w = open(''); w.location = 'javascript:' + JSON.stringify(html);"),
    ("data:", "w = open(''); w.location = 'data:text/html,' + encodeURIComponent(html);"),
)


def filling_page(name, ways):
    """A page of buttons, one for each way it fills a window it opens with
    a sign-in form; it reports that window's viewport height once the
    window has had time to show, and again as it changes (a bar above it)."""
    buttons = "".join('<button id="%s">%s</button>' % (way, way) for way, _ in ways)
    handlers = "".join(
        """document.getElementById(%s).onclick = () => {
  let w;
  %s
  const tell = () => report({event: "filled", way: %s, height: w.innerHeight});
  setTimeout(() => { tell(); w.addEventListener("resize", tell); }, 1500);
};
""" % (json.dumps(way), code, json.dumps(way)) for way, code in ways)
    return """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>
<style>html, body { margin: 0; background: #f4f4f4; }
button { display: block; float: left; width: 190px; height: 120px; margin: 10px;
         font: 18px sans-serif; }</style></head>
<body>%s<script>
%s
REPORT_TAGS.page = %s;
const html = '<form><p>TORVEL</p><input type="password"></form>';
%s
</script></body></html>
""" % (name, buttons, harness.REPORT_SCRIPT, json.dumps(name), handlers)


TRUST_STORE = Path("/etc/ssl/certs/ca-certificates.crt")
HOSTS = Path("/etc/hosts")
# A name for loopback that the engine does not know for loopback: http from "localhost" or
# 127.0.0.1 never crosses the network, and the web's rules let a secure page load it.
PLAIN_HOST = "plain.test"


def make_trusted_certificate(folder):
    """A test authority and a certificate it signed for "localhost" and
    PLAIN_HOST, in
    `folder`: (the system's trust store with the authority added, the
    server's ssl context)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
            "-subj", "/CN=TORVEL end-to-end test authority",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "key.pem", "-out", "request.pem")
    (folder / "server.ext").write_text(
        "subjectAltName=DNS:localhost,DNS:%s\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n" % PLAIN_HOST)
    openssl("x509", "-req", "-in", "request.pem", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "1", "-extfile", "server.ext", "-out", "cert.pem")
    store = folder / "ca-certificates.crt"
    store.write_bytes(TRUST_STORE.read_bytes() + b"\n" + (folder / "ca.pem").read_bytes())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder / "cert.pem", folder / "key.pem")
    return store, context


class SecurePages(NavigationTestCase):
    """Another site on https whose certificate the engine trusts (a test
    authority added to the system's trust store, for the program's run
    alone): what the bar says of its connection follows what the page loads,
    and a form that would send what the viewer typed in the clear waits for
    the viewer's say."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not TRUST_STORE.is_file():
            raise unittest.SkipTest("no system trust store at %s to add a test authority to"
                                    % TRUST_STORE)
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-trust-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        store, context = make_trusted_certificate(folder)
        hosts = folder / "hosts"
        hosts.write_text(HOSTS.read_text() + "\n127.0.0.1 %s\n" % PLAIN_HOST)
        # The trust store and the host name are the program's alone: mounted over the system's
        # in a mount namespace of its run's.
        cls.wrapper = ("bwrap", "--dev-bind", "/", "/", "--ro-bind", str(store),
                       str(TRUST_STORE), "--ro-bind", str(hosts), str(HOSTS), "--")
        probe = subprocess.run([*cls.wrapper, "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("bubblewrap cannot give a run its own trust store here: "
                                    + probe.stderr.strip())
        cls.secure = harness.FrontendServer("https://localhost:0/", tls=context)
        cls.secure.start()
        cls.addClassCleanup(cls.secure.close)
        cls.secure_url = "https://localhost:%d" % cls.secure.address[1]
        # Where the plain http parts come from.
        cls.plain_url = "http://%s:%d" % (PLAIN_HOST, cls.other.address[1])

    def program(self, home, **kwargs):
        return faults.Run(self.x, home, harness.required_env("TORVEL_LAUNCHER"),
                          self.wrapper, **kwargs)

    def setUp(self):
        super().setUp()
        self.secure.reset()
        # Every page shows a picture from the same site by its other name: that the engine
        # finds that name is what makes its plain http parts mean anything.
        named = '<img src="https://%s:%d/media/named.png" width="64" height="64">' % (
            PLAIN_HOST, self.secure.address[1])
        self.secure.pages = {
            "/clean": reporting_page("clean", named),
            "/mixed": reporting_page(
                "mixed", named + '<img src="%s/media/picture.png" width="64" height="64">'
                % self.plain_url),
            "/form": reporting_page(
                "form", named + '<form method="post" action="%s/sent">'
                '<input type="password" name="password" value="hunter2">'
                '<button style="position: fixed; inset: 0; width: 100%%">sign in</button>'
                '</form>' % self.plain_url),
        }
        picture = Path(tempfile.mkdtemp(prefix="torvel-e2e-picture-")) / "picture.png"
        self.addCleanup(shutil.rmtree, picture.parent, True)
        Image.new("RGB", (64, 64), (200, 40, 40)).save(picture)
        self.other.serve_file("/media/picture.png", picture, "image/png")
        self.secure.serve_file("/media/named.png", picture, "image/png")

    def open_secure(self, path):
        """The program, sent by the service's page to the secure site's
        `path`, shown under the bar: (program, window)."""
        self.server.serve("/", reporting_page(
            "front", '<button style="width: 100%%; height: 100%%" onclick="location.href = '
            '\'%s%s\'">to the secure site</button>' % (self.secure_url, path)))
        prog, main, full, _ = self.start()
        mark = self.secure.mark()
        self.x.click(main, 640, 360)
        self.x.park_pointer()
        page = path.strip("/")
        # Loaded, and its viewport given up the bar's height (at its load, or after it).
        if self.secure.wait_report(lambda r: r.get("page") == page
                                   and 0 < r.get("height", 0) < full, since=mark) is None:
            self.fail("the secure site's %s page never showed under the bar%s"
                      % (path, prog.tail()))
        # The page's load event comes after its pictures' loads.
        if not self.secure.requests_for("/media/named.png"):
            prog.stop()
            raise unittest.SkipTest("the engine finds no host name here but localhost's (getaddrinfo "
                          "asks for addresses of the kinds this machine has, and it has no "
                          "address but loopback)")
        return prog, main

    def warned(self, main):
        """Whether the bar's words are in the warning colour."""
        strip = self.x.window_shot(main).crop(
            (0, 0, self.x.size_of(main)[0], BAR_MAX_HEIGHT)).convert("RGB")
        return sum(1 for r, g, b in strip.getdata()
                   if r > 230 and 150 < g < 205 and 140 < b < 195) > 20

    def test_secure_pages_stay_secure(self):
        """A secure page, and one that asks for a picture over plain http:
        the engine never loads the picture in the clear (its load event comes
        after the picture's try), and the bar says secure over both."""
        for path in ("/clean", "/mixed"):
            with self.subTest(path):
                prog, main = self.open_secure(path)
                self.x.settled_shot(main)
                self.assertFalse(self.warned(main), "the bar over a secure page warns")
                self.assertEqual(self.other.requests_for("/media/picture.png"), [],
                                 "a secure page loaded a picture over plain http")
                self.x.close(main)
                self.assert_exits_zero(prog, "closing the service window")

    def test_form_sent_in_the_clear_waits_for_the_viewer(self):
        prog, main = self.open_secure("/form")

        def card_shown():
            # The question, a dark card over the middle of the light page, which shows around it.
            shot = self.x.window_shot(main).convert("L")
            return (ImageStat.Stat(shot.crop((540, 340, 740, 380))).mean[0] < 90
                    and ImageStat.Stat(shot.crop((20, 100, 220, 140))).mean[0] > 200)

        # (what the viewer answers with, whether the form then goes)
        for keys, sent in ((["Escape"], False), (["Return"], False), (["Tab", "Return"], True)):
            with self.subTest(keys=keys):
                self.x.click(main, 640, 500)
                self.x.park_pointer()
                if not harness.wait_until(card_shown, timeout=15):
                    self.x.window_shot(main).save(harness.ARTIFACTS / "insecure-form.png")
                    self.fail("no question before the form went in the clear; the server got "
                              "%r%s" % (self.other.requests_for("/sent"), prog.tail()))
                self.assertEqual(self.other.requests_for("/sent"), [],
                                 "the form went before the viewer answered")
                self.x.keys(*keys)
                if not sent:
                    self.assertTrue(harness.wait_until(lambda: not card_shown()),
                                    "the question stayed after %r" % keys)
        # Only the form the viewer let go arrived: the two held before it never left.
        posted = self.other.wait_request(lambda r: r["path"] == "/sent")
        if posted is None:
            self.x.window_shot(main).save(harness.ARTIFACTS / "insecure-form-sent.png")
            self.fail("the form the viewer let go never arrived" + prog.tail())
        self.assertEqual([r["method"] for r in self.other.requests_for("/sent")], ["POST"])
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class EmptyWindows(NavigationTestCase):
    """An empty window is its maker's: one another site fills, in any way a
    page can, shows the bar from its first frame; one the service fills
    does not."""

    def setUp(self):
        super().setUp()
        self.other.pages["/maker"] = filling_page("maker", FILLINGS)
        self.server.serve("/", """<!doctype html>
<html><head><meta charset="utf-8"><title>front page</title>
<style>html, body { margin: 0; background: #1e2227; }
iframe { position: fixed; left: 0; top: 0; width: 1280px; height: 300px; border: 0; }
#own { position: fixed; left: 20px; top: 400px; width: 200px; height: 120px; }</style></head>
<body><iframe src="@OTHER@/maker"></iframe>
<button id="own">the service's own</button>
<script>
@SCRIPT@
const html = '<p>TORVEL</p>';
document.getElementById("own").onclick = () => {
  const w = open(''); w.document.body.innerHTML = html;
  setTimeout(() => report({event: "filled", way: "own", height: w.innerHeight}), 1500);
};
</script></body></html>
""".replace("@OTHER@", self.other_url).replace("@SCRIPT@", page_script("front")))

    def fill(self, prog, main, where, server, way, since):
        """Clicks the button that fills a new window in `way`, and returns
        that window's id and the first height it reported."""
        self.x.click(main, *where)
        windows = self.wait_windows(prog, harness.SERVICE_TITLE, count=2)
        (popup,) = set(windows) - {main}
        report = server.wait_report(
            lambda r: r.get("event") == "filled" and r.get("way") == way, since=since)
        self.assertIsNotNone(report, "%s: the page said nothing of its window%s"
                             % (way, prog.tail()))
        return popup, report

    def close_popup(self, prog, main, popup):
        self.x.close(popup)
        harness.wait_until(lambda: self.x.search(harness.SERVICE_TITLE) == [main])
        self.x.activate(main)

    def test_another_sites_is_shown_under_the_bar(self):
        prog, main, full, calls = self.start()
        bar = None
        for i, (way, _) in enumerate(FILLINGS):
            with self.subTest(way=way):
                mark = self.other.mark()
                popup, report = self.fill(prog, main, (105 + 210 * i, 70), self.other,
                                          way, mark)
                try:
                    self.assertLess(report["height"], full,
                                    "%s: no bar above another site's window" % way)
                    height = self.assert_bar(popup, report["height"], full, way)
                    # The bar is the same whichever way the page filled the window.
                    self.assertEqual(height, bar or height, way)
                    bar = height
                finally:
                    self.close_popup(prog, main, popup)
        mark = self.server.mark()
        popup, report = self.fill(prog, main, (120, 460), self.server, "own", mark)
        self.assertEqual(report["height"], full, "a bar above the service's own window")
        self.close_popup(prog, main, popup)
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class History(NavigationTestCase):
    """Back and forward without an address bar: the mouse's side buttons,
    Alt+Left and Alt+Right, and the keyboard's own keys for them."""

    def shown(self, server, page, since, full=None):
        """Waits for `page` (its load, its return from the engine's cache, or
        a viewport under the bar when `full` is given) and fails otherwise."""
        def arrived(r):
            if r.get("page") != page or r.get("event") not in ("load", "pageshow", "resize"):
                return False
            return full is None or 0 < r.get("height", 0) < full
        report = server.wait_report(arrived, since=since)
        self.assertIsNotNone(report, "%s was not shown%s; the pages reported %s" % (
            page, "" if full is None else " under the bar",
            [r for r in server.reports if r["seq"] > since][-6:]))

    def test_inputs_move_through_history(self):
        prog, main, full, calls = self.start()
        mark = self.server.mark()
        self.x.click(main, *box_centre("in"))
        self.shown(self.server, "second", mark)
        middle = (640, 360)
        # (input, the page it leads to) from the service's second page.
        moves = (("side button 8", lambda: self.x.click(main, *middle, button=8), "front"),
                 ("side button 9", lambda: self.x.click(main, *middle, button=9), "second"),
                 ("Alt+Left", lambda: self.x.keys("alt+Left"), "front"),
                 ("Alt+Right", lambda: self.x.keys("alt+Right"), "second"),
                 ("the Back key", lambda: self.x.keys("XF86Back"), "front"),
                 ("the Forward key", lambda: self.x.keys("XF86Forward"), "second"))
        for what, move, page in moves:
            with self.subTest(what):
                mark = self.server.mark()
                move()
                self.shown(self.server, page, mark)
        # Back to another site's page: under the bar, as when it was first shown.
        self.x.keys("alt+Left")
        mark, other_mark = self.server.mark(), self.other.mark()
        self.x.click(main, *box_centre("script"))
        self.shown(self.other, "landing", other_mark, full=full)
        self.x.keys("F6", "Return")
        self.shown(self.server, "front", mark)
        other_mark = self.other.mark()
        self.x.click(main, *middle, button=8)
        self.shown(self.other, "landing", other_mark, full=full)
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class Scripts(NavigationTestCase):
    """The program's scripts for the service's pages stay out of other
    sites' pages and frames, which keep the engine as it is."""

    def test_other_sites_keep_the_engines_own(self):
        prog, main, full, _ = self.start()
        mends_buffers = prog.wraps_source_buffers()
        frame = self.other.wait_report(lambda r: r.get("page") == "frame"
                                       and r.get("event") == "load")
        self.assertIsNotNone(frame, "no report from the other site's frame" + prog.tail())
        mark, other_mark = self.server.mark(), self.other.mark()
        self.x.click(main, *box_centre("script"))
        landing = self.other.wait_report(lambda r: r.get("page") == "landing"
                                         and r.get("event") == "load", since=other_mark)
        self.assertIsNotNone(landing, "the other site's page did not load" + prog.tail())
        for what, report in (("a frame of another site", frame),
                             ("another site's page", landing)):
            with self.subTest(what):
                self.assertEqual(report["native"], {"appendBuffer": True, "play": True}, what)
                self.assertFalse(report["guarded"],
                                 "%s: the service's guard cancels its context menu" % what)
        # The service's page, loaded again after the hand-off: its scripts are there.
        self.assertIsNotNone(self.other.wait_report(
            lambda r: r.get("page") == "landing" and 0 < r.get("height", 0) < full,
            since=other_mark), "the other site's page never showed under the bar")
        self.x.keys("F6", "Return")
        front = self.wait_report(prog, "the front page again", lambda r: r.get("page") ==
                                 "front" and r.get("event") == "load", since=mark)
        self.assertTrue(front["guarded"], "the service's page has no guard")
        self.assertEqual(front["native"], {"appendBuffer": not mends_buffers, "play": False})
        self.x.close(main)
        self.assert_exits_zero(prog, "closing the service window")


class RedirectedHome(NavigationTestCase):
    """A front page that moves to another name of its server: that name is
    the service too, popups and all."""

    def test_popup_of_the_landed_site(self):
        landed = "http://localhost:%d" % self.front_port
        self.server.redirect("/", landed + "/",
                             host="127.0.0.1:%d" % self.front_port)
        self.server.serve("/", reporting_page(
            "front", '<a id="pay" href="/pay" target="_blank">pay</a>'))
        self.server.serve("/pay", reporting_page("pay"))
        prog, main, full, calls = self.start()
        self.assertEqual(full, self.x.size_of(main)[1],
                         "the landed front page is shown under a bar")
        # The program's scripts for the service's pages are there on the landed site too.
        (front,) = [r for r in self.server.reports
                    if r.get("page") == "front" and r.get("event") == "load"]
        self.assertEqual(front["native"], {"appendBuffer": not prog.wraps_source_buffers(),
                                           "play": False})
        self.x.click(main, 200, 200)
        windows = self.wait_windows(prog, harness.SERVICE_TITLE, count=2)
        self.wait_report(prog, "the payment window at full height",
                         lambda r: r.get("page") == "pay" and r.get("height") == full)
        (pay,) = self.server.requests_for("/pay")
        self.assertEqual(pay["headers"].get("Host"), "localhost:%d" % self.front_port)
        self.assertEqual(self.opened(calls), [], "the browser was asked")
        for wid in windows:
            self.x.close(wid)
        self.assert_exits_zero(prog, "closing both windows")


if __name__ == "__main__":
    harness.main()
