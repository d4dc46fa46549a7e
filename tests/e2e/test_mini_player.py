"""The mini player: the service window made small with the playing video
alone in it, from the window's key (F2) and from the service's own page
(requestPictureInPicture), and back as it was, the film playing on in the
same page throughout."""

import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import media  # noqa: E402
from harness import SERVICE_TITLE  # noqa: E402

SERVICE_SIZE = (1280, 720)
# A quarter of the 1920 x 1080 screen's width, in the test clip's 16:9.
MINI_SIZE = (480, 270)
ABOVE = "_NET_WM_STATE_ABOVE"
MAXIMIZED = "_NET_WM_STATE_MAXIMIZED_VERT"
# The page's own button, which asks for Picture-in-Picture; the film plays
# beside it.
BUTTON = (1000, 100)
NEUTRAL_POINT = (1000, 600)

# The film loops; the page reports where it is twice a second, and what the
# page API says and does.  "x" in the page leaves Picture-in-Picture from the
# page's side.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<title>mini player test page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  #film { position: absolute; left: 20px; top: 20px; width: 640px;
          height: 360px; transform: translateX(10px); }
  button { position: fixed; left: 900px; top: 50px; width: 200px;
           height: 100px; }
  /* The player's own layer over its film, as streaming players have: the
     film's box stacks below it. */
  #frame { position: relative; z-index: 1; }
  #overlay { position: fixed; left: 0; top: 0; width: 700px; height: 420px;
             z-index: 1000; background: rgb(255, 0, 255); opacity: 0.95;
             pointer-events: none; }
</style></head>
<body>
<div id="overlay"></div>
<div id="frame"><video id="film" muted autoplay loop playsinline
    src="/media/clip.mp4"></video></div>
<button id="pip">mini</button>
<video id="empty"></video>
<video id="disabled" muted autoplay loop disablepictureinpicture
    src="/media/clip.mp4"></video>
<script>
"use strict";
@REPORT@
const film = document.getElementById("film");
let pipWindow = null;
setInterval(() => report({event: "time", currentTime: film.currentTime,
                          paused: film.paused}), 500);
const outcome = (promise) => promise.then(
    w => "resolved " + w.width + "x" + w.height, e => "rejected " + e.name);
addEventListener("load", async () => {
  await new Promise(resolve => film.readyState >= 2 ? resolve()
      : film.addEventListener("loadeddata", resolve, {once: true}));
  const disabled = document.getElementById("disabled");
  await new Promise(resolve => disabled.readyState >= 1 ? resolve()
      : disabled.addEventListener("loadedmetadata", resolve, {once: true}));
  report({event: "load", enabled: document.pictureInPictureEnabled,
          // No click or key yet.
          noGesture: await outcome(film.requestPictureInPicture()),
          empty: await outcome(document.getElementById("empty")
                                   .requestPictureInPicture()),
          disabled: await outcome(disabled.requestPictureInPicture()),
          exitWithout: await document.exitPictureInPicture().then(
              () => "resolved", e => "rejected " + e.name)});
});
document.getElementById("pip").addEventListener("click", async () => {
  report({event: "clicked"});
  report({event: "asked", result: await outcome(film.requestPictureInPicture()
      .then(w => { pipWindow = w; w.addEventListener("resize", () => report({
          event: "pip-resize", width: w.width, height: w.height})); return w; }))});
});
film.addEventListener("enterpictureinpicture", e => report({
  event: "enter", element: document.pictureInPictureElement === film,
  window: e.pictureInPictureWindow.width + "x" + e.pictureInPictureWindow.height}));
film.addEventListener("leavepictureinpicture", () => report({
  event: "leave", element: document.pictureInPictureElement}));
addEventListener("keydown", e => {
  if (e.key === "x") {
    document.exitPictureInPicture().then(() => report({event: "exited"}),
        e => report({event: "exited", error: e.name}));
  }
});
</script>
</body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)


class MiniPlayer(harness.LauncherTestCase):

    @classmethod
    def setUpClass(cls):
        media.need("ffmpeg", "ffmpeg")
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-film-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        # Longer than the whole test: a film that ends, or loops, would
        # stand still for a moment at a switch of its own.
        cls.clip = folder / "film.mp4"
        media.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                   "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=440", "-t", "120",
                   "-c:v", "libx264", "-profile:v", "baseline",
                   "-pix_fmt", "yuv420p", "-c:a", "aac",
                   "-movflags", "+faststart", str(cls.clip)], "making the film")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.server.serve("/", PAGE)
        self.server.serve_file("/media/clip.mp4", self.clip, "video/mp4")

    def open(self, home=None):
        prog = self.launch(home=home)
        _, (service,) = self.open_service(
            prog, loaded=lambda r: r.get("event") == "load", hidden=True)
        self.x.activate(service)
        self.x.click(service, *NEUTRAL_POINT)
        return prog, service

    def wait_size(self, prog, wid, want, after):
        seen = []

        def reached():
            seen[:] = [self.x.size_of(wid)]
            return want(seen[0]) if callable(want) else seen[0] == want
        if not harness.wait_until(reached):
            self.fail("after %s the service window is %r, expected %r%s"
                      % (after, seen[0], want, prog.tail()))

    def wait_above(self, prog, wid, above, after):
        """Under X11: whether the window manager keeps it above the others."""
        if self.x.kind != "x11":
            return
        if not harness.wait_until(
                lambda: (ABOVE in (self.x.wm_state(wid) or ())) is above):
            self.fail("after %s _NET_WM_STATE is %r, %s %s expected%s"
                      % (after, self.x.wm_state(wid), ABOVE,
                         "" if above else "not", prog.tail()))

    def wait_playing_on(self, prog, after):
        """The film's time goes on past where it was, in the same page."""
        mark = self.server.mark()
        first = self.wait_report(prog, "the film's time after " + after,
                                 lambda r: r.get("event") == "time",
                                 since=mark)
        self.wait_report(prog, "the film playing on after " + after,
                         lambda r: r.get("event") == "time"
                         and r["currentTime"] != first["currentTime"]
                         and not r["paused"], since=first["seq"])
        self.assertEqual(len(self.server.page_loads("/")), 1,
                         "the page loaded again after " + after)

    def magenta_share(self, wid):
        """How much of the window the page's magenta layer takes: it lies
        over the film's box."""
        pixels = list(self.x.window_shot(wid).convert("RGB").getdata())
        magenta = sum(1 for r, g, b in pixels if r > 200 and g < 80 and b > 200)
        return magenta / len(pixels)

    def assert_video_alone(self, prog, wid):
        # The film has a magenta bar of its own.
        self.assertLess(self.magenta_share(wid), 0.5,
                        "the page's layer shows in the mini player" + prog.tail())

    def test_page_api_refuses_as_the_web_does(self):
        prog, service = self.open()
        load = self.server.wait_report(lambda r: r.get("event") == "load")
        self.assertEqual(
            {k: load[k] for k in ("enabled", "noGesture", "empty", "disabled",
                                  "exitWithout")},
            {"enabled": True, "noGesture": "rejected NotAllowedError",
             "empty": "rejected InvalidStateError",
             "disabled": "rejected InvalidStateError",
             "exitWithout": "rejected InvalidStateError"})
        self.assertEqual(self.x.size_of(service), SERVICE_SIZE)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_key_and_the_ways_back(self):
        """F2 makes the window small and above the others with the film in
        it; each way back brings the window back at its size, the film
        playing on in the same page."""
        ways_back = ("F2", "Escape", "double click", "desktop's close")
        prog, service = self.open()
        self.x.settled_shot(service)
        self.assertGreater(self.magenta_share(service), 0.2,
                           "the page's layer is not over its film")
        for way in ways_back:
            with self.subTest(way=way):
                self.x.keys("F2")
                self.wait_size(prog, service, MINI_SIZE, "F2")
                self.wait_above(prog, service, True, "F2")
                self.wait_playing_on(prog, "F2")
                self.assert_video_alone(prog, service)
                if way == "double click":
                    self.x.click(service, MINI_SIZE[0] // 2,
                                 MINI_SIZE[1] // 2, repeat=2)
                elif way == "desktop's close":
                    self.x.close(service)
                else:
                    self.x.keys(way)
                self.wait_size(prog, service, SERVICE_SIZE, way)
                self.wait_above(prog, service, False, way)
                self.wait_playing_on(prog, way)
                self.x.settled_shot(service)
        self.assertTrue(prog.alive(), "the program ended" + prog.tail())
        self.x.keys("ctrl+q")
        self.assert_exits_zero(prog, "Ctrl+Q")

    def test_back_maximized(self):
        self.x11_only("sway maximizes no floating window, and the session "
                      "floats them all")
        prog, service = self.open()
        self.x.maximize(service)
        self.wait_size(prog, service, lambda s: s[0] > 1800, "maximizing")
        self.x.keys("F2")
        self.wait_size(prog, service, MINI_SIZE, "F2")
        self.assertNotIn(MAXIMIZED, self.x.wm_state(service) or ())
        self.x.keys("F2")
        self.wait_size(prog, service, lambda s: s[0] > 1800, "F2 again")
        self.assertIn(MAXIMIZED, self.x.wm_state(service) or ())
        self.wait_playing_on(prog, "F2 again")
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_in_the_corner_and_dragged(self):
        """Under X11 the mini player sits in the screen's bottom right
        corner, and a drag on the film moves it; Wayland's compositor places
        windows itself."""
        self.x11_only("a Wayland window does not say where it goes")
        prog, service = self.open()
        self.x.keys("F2")
        self.wait_size(prog, service, MINI_SIZE, "F2")
        corner = (self.x.size[0] - MINI_SIZE[0] - 16,
                  self.x.size[1] - MINI_SIZE[1] - 16)

        def place():
            geo = self.x.info(service)
            return geo["x"], geo["y"]
        if not harness.wait_until(lambda: place() == corner):
            self.fail("the mini player is at %r, not in the corner %r%s"
                      % (place(), corner, prog.tail()))
        self.x.settled_shot(service)
        start = (corner[0] + MINI_SIZE[0] // 2, corner[1] + MINI_SIZE[1] // 2)
        # A hand's drag: pressed, moved in steps, let go once the window
        # has followed.
        self.x.run(["xdotool", "mousemove", *map(str, start), "mousedown", "1"])
        for step in range(1, 11):
            self.x.run(["xdotool", "mousemove", str(start[0] - 60 * step),
                        str(start[1] - 40 * step)])
        moved = (corner[0] - 600, corner[1] - 400)
        followed = harness.wait_until(lambda: place() == moved)
        self.x.run(["xdotool", "mouseup", "1"])
        if not followed:
            self.fail("dragged, the mini player is at %r, not %r%s"
                      % (place(), moved, prog.tail()))
        self.assertEqual(self.x.size_of(service), MINI_SIZE)
        self.x.keys("Escape")
        self.wait_size(prog, service, SERVICE_SIZE, "Escape")
        self.wait_playing_on(prog, "the drag and Escape")
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_ended_while_mini_keeps_the_windows_size(self):
        """Ended while mini (Ctrl+Q, a signal), the program keeps the
        window's own size for the next run, not the mini player's."""
        for end in ("ctrl+q", "SIGTERM"):
            with self.subTest(end=end):
                home = self.new_home()
                prog, service = self.open(home)
                self.x.keys("F2")
                self.wait_size(prog, service, MINI_SIZE, "F2")
                if end == "SIGTERM":
                    prog.proc.terminate()
                else:
                    self.x.keys(end)
                self.assert_exits_zero(prog, end)
                prog, service = self.open(home)
                self.wait_size(prog, service, SERVICE_SIZE, "the next start")
                self.x.close(service)
                self.assert_exits_zero(prog, "closing the service window")

    def test_page_request(self):
        """The page's button asks for Picture-in-Picture: the promise
        resolves with the mini window's size, the video is the page's
        pictureInPictureElement until the page leaves it (or the viewer
        brings the window back), with the events between."""
        prog, service = self.open()
        self.x.settled_shot(service)
        for way in ("page", "Escape"):
            with self.subTest(way=way):
                mark = self.server.mark()
                self.x.click(service, *BUTTON)
                asked = self.wait_report(prog, "the request's outcome",
                                         lambda r: r.get("event") == "asked",
                                         since=mark)
                self.assertEqual(asked["result"], "resolved %dx%d" % MINI_SIZE)
                enter = self.wait_report(prog, "enterpictureinpicture",
                                         lambda r: r.get("event") == "enter",
                                         since=mark)
                self.assertEqual((enter["element"], enter["window"]),
                                 (True, "%dx%d" % MINI_SIZE))
                self.wait_size(prog, service, MINI_SIZE, "the page's request")
                self.wait_above(prog, service, True, "the page's request")
                self.wait_playing_on(prog, "the page's request")
                mark = self.server.mark()
                self.x.keys("x" if way == "page" else "Escape")
                left = self.wait_report(prog, "leavepictureinpicture",
                                        lambda r: r.get("event") == "leave",
                                        since=mark)
                self.assertIsNone(left["element"])
                if way == "page":
                    exited = self.wait_report(
                        prog, "exitPictureInPicture()'s outcome",
                        lambda r: r.get("event") == "exited", since=mark)
                    self.assertNotIn("error", exited)
                self.wait_size(prog, service, SERVICE_SIZE, way)
                self.wait_above(prog, service, False, way)
                self.wait_playing_on(prog, way)
                self.x.settled_shot(service)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


if __name__ == "__main__":
    harness.main()
