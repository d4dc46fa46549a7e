"""Video in the service window: H.264/AAC in MP4, played from a plain
address and through Media Source Extensions, the two ways a streaming
front-end feeds its player."""

import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from PIL import ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

MSE_TYPE = 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"'
# Played this far, the decoders and the clock are running, not just the
# first frame shown.
PLAYED_SECONDS = 1.0
# Luminance spread of a video's area: the colour bars of the test picture
# spread far wider (about 80), an empty or single-colour area has none.
PICTURE_SPREAD = 30
# Shared-memory segments that may come and go over 30 looks during a film:
# a kept pool and one besides it. Given back after each frame, a pool comes
# anew for nearly every frame drawn meanwhile (about 45).
FRAME_SEGMENTS = 3
# The sizes a film is watched at, in the order a viewer brings the window
# there (what is done to get there; whether the size is the one wanted):
# the window's own, maximized by the desktop, fullscreen from there, and
# back. The screen is 1920 x 1080; openbox's frame takes a few pixels of
# the screen from a maximized window.
FILM_SIZES = (
    ("the window", (), lambda size: size == (1280, 720)),
    ("maximized", ("maximize",),
     lambda size: size[0] > 1800 and 1000 < size[1] < 1080),
    ("fullscreen", ("F11",), lambda size: size == (1920, 1080)),
    ("back in the window", ("F11", "unmaximize"),
     lambda size: size == (1280, 720)),
)

# Both players start muted, which the engine lets play without a gesture.
VIDEO_PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<title>video test page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  video { position: fixed; top: 0; width: 640px; height: 360px; }
  #plain { left: 0; }
  #mse { left: 640px; }
</style></head>
<body>
<video id="plain" muted autoplay loop playsinline src="/media/clip.mp4"></video>
<video id="mse" muted autoplay playsinline></video>
<script>
"use strict";
@REPORT@
function failed(variant, what) {
  report({event: "video-error", variant: variant, error: String(what)});
}
function watch(video) {
  let played = false;
  video.addEventListener("timeupdate", () => {
    if (!played && video.currentTime > @PLAYED@) {
      played = true;
      report({event: "played", variant: video.id,
              currentTime: video.currentTime});
    }
  });
  video.addEventListener("error", () => failed(video.id, video.error
      ? "MediaError " + video.error.code + " " + video.error.message : "error"));
}
const plain = document.getElementById("plain");
const mse = document.getElementById("mse");
watch(plain);
watch(mse);
plain.play().catch(e => failed("plain", "play(): " + e.name));

const TYPE = '@TYPE@';
if (!window.MediaSource) {
  failed("mse", "no MediaSource");
} else if (!MediaSource.isTypeSupported(TYPE)) {
  failed("mse", "isTypeSupported false");
} else {
  const source = new MediaSource();
  source.addEventListener("sourceopen", async () => {
    try {
      const buffer = source.addSourceBuffer(TYPE);
      const data = await (await fetch("/media/fragmented.mp4")).arrayBuffer();
      buffer.addEventListener("updateend", () => {
        source.endOfStream();
        mse.play().catch(e => failed("mse", "play(): " + e.name));
      }, {once: true});
      buffer.addEventListener("error", () => failed("mse", "SourceBuffer error"));
      buffer.appendBuffer(data);
    } catch (e) {
      failed("mse", e.name + ": " + e.message);
    }
  }, {once: true});
  mse.src = URL.createObjectURL(source);
}
</script>
</body></html>
""".replace("@TYPE@", MSE_TYPE).replace("@PLAYED@", repr(PLAYED_SECONDS)) \
    .replace("@REPORT@", harness.REPORT_SCRIPT)

# The plain film filling the window, so that its frames are of the window's
# whole size: cairo keeps smaller ones in a pool of its own.
FULL_WINDOW_PAGE = VIDEO_PAGE.replace(
    "#plain { left: 0; }", "#plain { left: 0; width: 100%; height: 100%; }")

# Videos that fail: files that are not there, then files no decoder makes
# sense of, a few seconds apart so that the test can read the program's
# output in between.
MEDIA_ERRORS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>media errors test page</title></head>
<body>
<script>
"use strict";
@REPORT@
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function fail(src) {
  return new Promise((resolve) => {
    const video = document.createElement("video");
    video.muted = true;
    video.onerror = () => resolve(video.error && video.error.code);
    video.oncanplay = () => resolve("playable");
    video.src = src;
    document.body.append(video);
  });
}
addEventListener("load", async () => {
  const missing = [await fail("/media/missing.mp4"), await fail("/media/missing.webm")];
  await pause(2000);
  report({event: "failed", kind: "missing", codes: missing});
  await pause(3000);
  const garbage = [];
  for (const n of [1, 2, 3]) garbage.push(await fail("/media/garbage.mp4?" + n));
  await pause(2000);
  report({event: "failed", kind: "garbage", codes: garbage});
});
</script>
</body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)


def make_clips(folder):
    """A 4 s test picture with a tone, H.264 baseline (what avc1.42E01E
    names) and AAC-LC (mp4a.40.2): once as an ordinary MP4 with its index
    up front, once fragmented as an MSE player is fed."""
    source = ["-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
              "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4",
              "-c:v", "libx264", "-profile:v", "baseline", "-level:v", "3.0",
              "-pix_fmt", "yuv420p", "-c:a", "aac"]
    clips = {"clip.mp4": ["-movflags", "+faststart"],
             "fragmented.mp4": ["-movflags",
                                "frag_keyframe+empty_moov+default_base_moof"]}
    for name, flags in clips.items():
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *source,
                        *flags, str(folder / name)],
                       check=True, capture_output=True, timeout=harness.WAIT_LIMIT)
    return {name: folder / name for name in clips}


class VideoCase(harness.LauncherTestCase):
    """The test clips served to a session's program, and what a test looks at
    while they play."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("ffmpeg"):
            raise RuntimeError("ffmpeg is needed to make the test clips; see "
                               "tests/e2e/README.md")
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-media-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        cls.clips = make_clips(folder)
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.server.serve("/", VIDEO_PAGE)
        for name, path in self.clips.items():
            self.server.serve_file("/media/" + name, path, "video/mp4")

    def skip_where_gl_draws(self):
        if os.environ.get("TORVEL_GL_PATH") == "hardware":
            self.skipTest("GTK draws with OpenGL on that path, not through cairo")

    def wait_played(self, prog, since=0):
        """Until the plain film has played a while."""
        self.assertIsNotNone(self.server.wait_report(
            lambda r: r.get("event") == "played" and r["variant"] == "plain",
            since=since), "the video never played" + prog.tail())

    def bring_window(self, prog, service, steps, wanted):
        """The window brought to a size by `steps`, as a viewer does; its size
        once it has one `wanted` accepts."""
        for step in steps:
            if step == "maximize":
                self.x.maximize(service)
            elif step == "unmaximize":
                self.x.maximize(service, on=False)
            else:
                self.x.activate(service)
                self.x.keys(step)
        if not harness.wait_until(lambda: wanted(self.x.size_of(service) or (0, 0))):
            self.fail("after %r the window is %r%s" % (
                steps, self.x.size_of(service), prog.tail()))
        return self.x.size_of(service)

    @staticmethod
    def frame_pools(prog):
        """The frame sizes the program has kept a pool for, in turn, as it
        logs them."""
        return [tuple(map(int, pool)) for pool in re.findall(
            r"Frame pool: kept for (\d+) x (\d+)", prog.stderr())]

    def wait_frame_pool(self, prog, size, before):
        """Until the program keeps a pool for frames of `size` (in device
        pixels, as the X server has the window) taken after the first
        `before` it logged."""
        def kept():
            pools = self.frame_pools(prog)
            return len(pools) > before and pools[-1] == size
        if not harness.wait_until(kept):
            self.fail("the window is %r, the pools kept: %r%s" % (
                size, self.frame_pools(prog), prog.tail()))

    def assert_plays(self, prog):
        _, (service,) = self.open_service(prog)
        for variant in ("plain", "mse"):
            with self.subTest(variant):
                played = self.server.wait_report(
                    lambda r: r.get("event") == "played"
                    and r["variant"] == variant)
                if played is None:
                    errors = [r["error"] for r in self.server.reports
                              if r.get("event") == "video-error"
                              and r["variant"] == variant]
                    media = [(r["path"], r["headers"].get("Range"))
                             for r in self.server.requests
                             if r["path"].startswith("/media/")]
                    self.fail("%s video never played past %.1f s; page "
                              "errors %r; media requests %r%s"
                              % (variant, PLAYED_SECONDS, errors, media,
                                 prog.tail()))
        # Played is not enough if the pictures never reach the screen: the
        # test picture's colour bars are anything but flat, the page behind
        # them is one colour.
        shot = self.x.settled_shot(service)
        picture = "video-%s.png" % self._testMethodName
        shot.save(harness.ARTIFACTS / picture)
        for variant, box in (("plain", (0, 0, 640, 360)),
                             ("mse", (640, 0, 1280, 360))):
            with self.subTest(variant, shown=True):
                spread = ImageStat.Stat(shot.crop(box).convert("L")).stddev[0]
                self.assertGreater(spread, PICTURE_SPREAD, "%s video shows no "
                                   "picture (see %s)" % (variant, picture))
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    @staticmethod
    def frame_segments(pid, looks=30, enough=None):
        """The shared-memory segments `pid` maps, looked at `looks` times, one
        every 50 ms, while a video plays (the plain one loops, so frames keep
        coming): how many different ones came and went, and whether one lasted
        through every look.  With `enough`, the looks stop once that many
        have come and gone."""
        seen = []
        for _ in range(looks):
            with open("/proc/%d/maps" % pid) as maps:
                seen.append({line.split()[4] for line in maps
                             if "SYSV" in line})
            if enough is not None and len(set.union(*seen)) >= enough:
                break
            time.sleep(0.05)
        return len(set.union(*seen)), bool(set.intersection(*seen)), seen

    def assert_one_frame_pool(self, pid):
        """GTK's software renderer draws each frame through cairo's shared
        memory: one segment, kept from frame to frame, not a new one made and
        dropped for every frame."""
        count, lasted, seen = self.frame_segments(pid)
        self.assertTrue(lasted and count <= FRAME_SEGMENTS, "%d shared-memory "
                        "segments came and went during the frames: %r"
                        % (count, seen))

    def assert_heap_kept(self, pid, size):
        """Each frame takes pictures of its size from the C heap besides the
        pool; the heap's top is kept for them, not given back to the kernel
        after the frame and faulted in again for the next (glibc's own
        threshold gave back three pictures of a 1920 x 1080 frame every
        frame). The heap's end, looked at every 50 ms, comes down at most
        twice: once is a trim for good (8 MB that stay given back, in the
        window on Debian 13 in about half the runs; the launcher's own once
        it is hidden), frame after frame is the fault (9 times in 30 looks,
        maximized on Debian 12). And the heap holds a frame's pictures: a 4K
        screen's frames, above the size glibc keeps in its heap by itself,
        were each mapped anew every frame, and the heap stayed at a quarter
        of one."""
        ends = []
        spans = []
        for _ in range(30):
            with open("/proc/%d/maps" % pid) as maps:
                heap = [[int(a, 16) for a in line.split()[0].split("-")]
                        for line in maps if line.rstrip().endswith("[heap]")]
            if heap:
                # The kernel names every mapping within the heap's range so.
                ends.append(max(end for _, end in heap))
                spans.append(ends[-1] - min(start for start, _ in heap))
            time.sleep(0.05)
        falls = sum(1 for a, b in zip(ends, ends[1:]) if b < a)
        self.assertLessEqual(falls, 2, "the heap's top was given back %d times "
                             "in %d looks during the frames" % (falls, len(ends)))
        frame = 4 * size[0] * size[1]
        self.assertGreaterEqual(max(spans, default=0), frame, "the heap "
                                "(%r bytes) never held a frame of %r"
                                % (sorted(set(spans)), size))


class Video(VideoCase):

    def test_plays_plain_and_mse(self):
        prog = self.launch()
        self.assert_plays(prog)

    def test_plays_whatever_the_toolkit_is_told(self):
        """With GDK_DEBUG set by the viewer (to any flag), a film plays and
        shows all the same on a machine without a graphics card: the way pages
        are drawn follows what the toolkit really has set up. It once crashed
        the page's process as the film started."""
        self.x11_only("OpenGL is kept out of the toolkit on X11 only")
        if os.environ.get("TORVEL_GL_PATH") == "hardware":
            self.skipTest("about a machine without a graphics card")
        # A flag GTK 4.8 and 4.18 both know, which changes nothing here.
        prog = self.launch(env={"GDK_DEBUG": "gl-debug"})
        self.assert_plays(prog)

    def test_unplayable_video_said_once(self):
        """A video the engine cannot play gets one line on stderr a run,
        however many fail; a video whose file is not there gets none, since
        no decoder would help it"""
        garbage = Path(tempfile.mkdtemp(prefix="torvel-e2e-garbage-"))
        self.addCleanup(shutil.rmtree, garbage, True)
        (garbage / "garbage.mp4").write_bytes(os.urandom(4096))
        self.server.serve_file("/media/garbage.mp4", garbage / "garbage.mp4",
                               "video/mp4")
        self.server.serve("/", MEDIA_ERRORS_PAGE)
        prog = self.launch()
        _, (service,) = self.open_service(prog)

        def said():
            return [line for line in prog.stderr().splitlines()
                    if "a video could not be played" in line]
        for kind, lines in (("missing", 0), ("garbage", 1)):
            with self.subTest(kind):
                failed = self.wait_report(
                    prog, "the %s videos failing" % kind,
                    lambda r: r.get("event") == "failed" and r["kind"] == kind)
                self.assertNotIn("playable", failed["codes"], failed)
                self.assertEqual(len(said()), lines, said())
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_frame_pool(self):
        """While a video fills the window under X11 without a graphics card,
        GTK draws each frame through cairo's shared memory in one pool, kept
        from frame to frame, at every size the window is watched at: a pool
        made for the window's frames at its present size. Left unmended
        (TORVEL_ENGINE_MENDS=off), a new pool comes for frame after frame
        exactly where the program found that cairo gives it back; elsewhere
        one lasts by itself."""
        self.x11_only("cairo's shared-memory pools are X11's")
        self.skip_where_gl_draws()
        self.server.serve("/", FULL_WINDOW_PAGE)
        for mends in ("on", "off"):
            with self.subTest(workarounds=mends):
                mark = self.server.mark()
                prog = self.launch(env={"TORVEL_ENGINE_MENDS": mends})
                _, (service,) = self.open_service(prog)
                self.wait_played(prog, since=mark)
                faults, mended = prog.engine_faults()
                self.assertEqual(mended, mends == "on")
                for name, steps, wanted in FILM_SIZES:
                    with self.subTest(workarounds=mends, size=name):
                        before = len(self.frame_pools(prog))
                        size = self.bring_window(prog, service, steps, wanted)
                        if faults["frame-pool"] and not mended:
                            # A segment a frame: on a busy machine frames come slower
                            # than the looks, so it is looked at for up to 10 s.
                            count, _, seen = self.frame_segments(
                                prog.proc.pid, looks=200, enough=FRAME_SEGMENTS + 1)
                            self.assertGreater(count, FRAME_SEGMENTS, "the frames kept "
                                               "to one pool, but the program found the "
                                               "fault: %r" % seen)
                        else:
                            if faults["frame-pool"]:
                                self.wait_frame_pool(prog, size, before if steps else 0)
                            self.assert_one_frame_pool(prog.proc.pid)
                            if faults["frame-pool"]:
                                self.assert_heap_kept(prog.proc.pid, size)
                self.x.close(service)
                self.assert_exits_zero(prog, "closing the service window")

    def test_opengl_only_on_the_path_that_draws_with_it(self):
        """Without a graphics card nothing in the resting launcher draws with
        OpenGL (Mesa's software rasteriser starts no threads); on the card's
        path (TORVEL_GL_PATH=hardware) the launcher is drawn with it"""
        self.x11_only("the GL path is forced under X11 only")
        forced = os.environ.get("TORVEL_GL_PATH") == "hardware"
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        task = Path("/proc/%d/task" % prog.proc.pid)

        def rasteriser_threads():
            return [t for t in task.iterdir()
                    if (t / "comm").read_text().startswith("llvmpipe")]

        if forced:
            self.assertTrue(harness.wait_until(rasteriser_threads),
                            "the card's path draws without OpenGL")
        else:
            # Until the engine is up and has shown that it stays in software.
            harness.wait_until(lambda: any(
                comm.startswith("WebKitWebProc")
                for _, comm in harness.descendants(prog.proc.pid)))
            self.assertEqual(rasteriser_threads(), [], "OpenGL draws in a "
                             "launcher on a machine without a graphics card")
        self.x.close(launcher)
        self.assert_exits_zero(prog, "closing the launcher")

@unittest.skipUnless(harness.SESSION_KIND == "x11",
                     "X11 only: cairo's shared-memory pools are X11's")
class FourKScreen(VideoCase):
    """A screen of 3840 x 2160 pixels, a 4K one or a HiDPI one drawn at
    twice the scale."""

    session_class = functools.partial(harness.XSession, 3840, 2160)

    def test_frame_pool(self):
        """A film fullscreen there draws frames of 33 MB, more than glibc
        keeps in its heap by itself: the pool and the heap's top are kept for
        them all the same, and the pool for the window's frames once the film
        is back in the window."""
        self.skip_where_gl_draws()
        self.server.serve("/", FULL_WINDOW_PAGE)
        prog = self.launch()
        _, (service,) = self.open_service(prog)
        self.wait_played(prog)
        faults, _ = prog.engine_faults()
        if not faults["frame-pool"]:
            self.skipTest("cairo keeps the frames' pool by itself here")
        for name, wanted in (("fullscreen", (3840, 2160)), ("back in the window", (1280, 720))):
            with self.subTest(size=name):
                before = len(self.frame_pools(prog))
                size = self.bring_window(prog, service, ("F11",),
                                         lambda got, wanted=wanted: got == wanted)
                self.wait_frame_pool(prog, size, before)
                self.assert_one_frame_pool(prog.proc.pid)
                self.assert_heap_kept(prog.proc.pid, size)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_frame_pool_beside_a_smaller_window(self):
        """With a second service window, the heap is kept for the larger
        frames of the two: a film fullscreen in one window goes on drawing
        from the kept heap while the other is made smaller, and was mapped
        anew every frame when the window sized last set the heap alone."""
        self.skip_where_gl_draws()
        # The film waits for a click into its window, the small MSE film
        # plays in neither.
        play = 'plain.play().catch(e => failed("plain", "play(): " + e.name));'
        self.assertIn(play, FULL_WINDOW_PAGE)
        self.server.serve("/", FULL_WINDOW_PAGE.replace(
            ' autoplay loop ', ' loop ').replace(
            play, 'addEventListener("click", () => { %s }, {once: true});' % play).replace(
            '<video id="mse" muted autoplay ', '<video id="mse" muted '))
        prog = self.launch()
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        # The second click as soon as the first window is there: a screenshot
        # of this screen takes longer than the launcher stays.
        self.click_button(launcher)
        (film,) = self.wait_windows(prog, harness.SERVICE_TITLE)
        self.x.activate(launcher)
        self.click_button(launcher)
        (other,) = set(self.wait_windows(prog, harness.SERVICE_TITLE, count=2)) - {film}
        mark = self.server.mark()
        width, height = self.x.size_of(film)
        self.x.click(film, width // 2, height // 2)
        self.wait_played(prog, since=mark)
        faults, _ = prog.engine_faults()
        if not faults["frame-pool"]:
            self.skipTest("cairo keeps the frames' pool by itself here")
        before = len(self.frame_pools(prog))
        size = self.bring_window(prog, film, ("F11",), lambda got: got == (3840, 2160))
        self.wait_frame_pool(prog, size, before)
        before = len(self.frame_pools(prog))
        self.x.resize(other, 960, 540)
        self.wait_frame_pool(prog, (960, 540), before)
        self.assert_heap_kept(prog.proc.pid, size)


if __name__ == "__main__":
    harness.main()
