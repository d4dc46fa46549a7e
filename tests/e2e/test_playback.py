"""Watching in the service window, with a sound server the engine really
plays into (PulseAudio with a null sink) and recording stand-ins of the
desktop's inhibit services on the private session bus (fake_desktop.py):

- while the page sounds, the program holds an idle inhibition ("Playing
  video", through the session manager, as GTK asks for it); once playback
  stops no inhibition of the program's stays held, the engine's own
  included, and none is left when the window closes;
- the desktop's media controls (MPRIS) name the player "TORVEL", show the
  metadata the page sets through navigator.mediaSession, and PlayPause
  pauses and resumes the page's video;
- closing the window, or the application ending, pauses every video of the
  page at once, while the page is still kept to save what it stored."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import media  # noqa: E402

REASON = "Playing video"
IDLE = 8  # GTK_APPLICATION_INHIBIT_IDLE, the session manager's and the portal's idle flag
TITLE = "Episode 1"
MPRIS_PREFIX = "org.mpris.MediaPlayer2."
MPRIS_PATH = "/org/mpris/MediaPlayer2"

# Where the page keeps the media element it plays: in its document, in an
# open shadow tree (a player's custom element), or nowhere (a video element
# it made and kept, a `new Audio()`).
MEDIA = {
    "document": 'document.body.append(Object.assign(document.createElement("video"), '
                '{src: "/media/clip.mp4", playsInline: true}));'
                'const video = document.querySelector("video");',
    "shadow tree": 'const player = document.createElement("div");'
                   'document.body.append(player);'
                   'const video = Object.assign(document.createElement("video"), '
                   '{src: "/media/clip.mp4", playsInline: true});'
                   'player.attachShadow({mode: "open"}).append(video);',
    "outside the document": 'const video = Object.assign(document.createElement("video"), '
                            '{src: "/media/clip.mp4", playsInline: true});',
    "new Audio()": 'const video = new Audio("/media/clip.mp4");',
}

# A video with sound that a click starts and pauses, as a viewer does; the
# page reports every change of its state.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>playback test page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  video, div { width: 100%; height: 100%; }
</style></head>
<body>
<script>
"use strict";
@REPORT@
@MEDIA@
document.addEventListener("click", () => {
  if (video.paused) {
    video.play().catch((e) => report({event: "play-error", error: e.name}));
  } else {
    video.pause();
  }
});
for (const name of ["playing", "pause"]) {
  video.addEventListener(name, () => report({
      event: name, currentTime: video.currentTime, muted: video.muted}));
}
navigator.mediaSession.metadata = new MediaMetadata(
    {title: "@TITLE@", artist: "TORVEL test", album: "Season 1"});
addEventListener("load", () => report({event: "load"}));
</script>
</body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT).replace("@TITLE@", TITLE)


def page(where="document"):
    return PAGE.replace("@MEDIA@", MEDIA[where])


def gdbus(*args):
    res = subprocess.run(["gdbus", "call", "--session", *args],
                         capture_output=True, text=True,
                         timeout=harness.WAIT_LIMIT)
    if res.returncode != 0:
        raise AssertionError("gdbus call %s: %s" % (" ".join(args), res.stderr))
    return res.stdout


def mpris_names():
    out = gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method",
                "org.freedesktop.DBus.ListNames")
    return re.findall(r"'(%s[^']+)'" % re.escape(MPRIS_PREFIX), out)


def mpris_get(name, interface, prop):
    return gdbus("--dest", name, "--object-path", MPRIS_PATH, "--method",
                 "org.freedesktop.DBus.Properties.Get", interface, prop)


class Playback(harness.LauncherTestCase):

    @classmethod
    def setUpClass(cls):
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-playback-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        media.need("ffmpeg", "ffmpeg")
        cls.clip = folder / "clip.mp4"
        media.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                   "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=440", "-t", "60",
                   "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                   str(cls.clip)], "encoding the clip")
        cls.pulse = media.PulseAudio()
        cls.addClassCleanup(cls.pulse.stop)
        cls.pulse.start()
        cls.desktop = media.FakeDesktop()
        cls.addClassCleanup(cls.desktop.stop)
        cls.desktop.start()
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.server.serve("/", page())
        self.server.serve_file("/media/clip.mp4", self.clip, "video/mp4")

    # -- steps -----------------------------------------------------------

    def start_watching(self, env=None):
        """The program with the page playing with sound, started by a click;
        returns (program, service window, time before the click)."""
        prog = self.launch(env=dict(self.pulse.env(), **(env or {})))
        _, (service,) = self.open_service(prog, loaded=True, hidden=True)
        since = time.monotonic()
        mark = self.server.mark()
        self.x.click(service, 640, 360)
        playing = self.wait_report(prog, "playback",
                                   lambda r: r.get("event") == "playing",
                                   since=mark)
        self.assertFalse(playing["muted"])
        # The engine plays into the sound server: a stream that is not corked.
        self.assertTrue(harness.wait_until(self.pulse.sounding),
                        "no sound reached the sound server: %s"
                        % self.pulse.streams())
        return prog, service, since

    def wait_inhibited(self, prog, since):
        """The program's own idle inhibition taken after `since`: through the
        session manager (GTK 4.8: app id, window, reason, flags) or, where the
        toolkit prefers it, the portal (GTK 4.18: window, flags, options with
        the reason)."""
        call = self.desktop.wait(
            lambda c: c["method"] == "Inhibit" and c["pid"] == prog.proc.pid,
            since=since)
        self.assertIsNotNone(call, "the program took no inhibition; calls: %s"
                             % self.desktop.calls(since))
        args = call["args"]
        shape = {"session": lambda: (args[2], args[3]),
                 "portal": lambda: (args[2].get("reason"), args[1])}
        self.assertIn(call["service"], shape, "the program's inhibition went "
                      "to neither the session manager nor the portal: %s" % call)
        self.assertEqual(shape[call["service"]](), (REASON, IDLE),
                         "the program's inhibition: %s" % call)
        return call

    def assert_released(self, since, what):
        """Every inhibition taken after `since`, the program's and its
        engine's, ends."""
        left = harness.wait_until(lambda: not self.desktop.held(since),
                                  timeout=10)
        self.assertTrue(left, "inhibitions still held 10 s after %s: %s"
                        % (what, self.desktop.held(since)))

    def pause_by_click(self, prog, service):
        mark = self.server.mark()
        self.x.click(service, 640, 360)
        self.wait_report(prog, "the pause", lambda r: r.get("event") == "pause",
                         since=mark)

    # -- tests -----------------------------------------------------------

    def test_awake_while_playing_asleep_after(self):
        for where in ("document", "outside the document"):
            with self.subTest(media=where):
                self.server.serve("/", page(where))
                self.awake_while_playing_asleep_after()

    def awake_while_playing_asleep_after(self):
        prog, service, since = self.start_watching()
        self.wait_inhibited(prog, since)
        # The engine asks too (through the portal from its sandbox): the test
        # sees its request, so the release below is a release of it as well.
        engine = self.desktop.wait(
            lambda c: c["method"] == "Inhibit" and c["pid"] != prog.proc.pid,
            since=since)
        self.assertIsNotNone(engine, "the engine took no inhibition; calls: %s"
                             % self.desktop.calls(since))
        self.pause_by_click(prog, service)
        self.assert_released(since, "the pause")

        # Playing again takes it again; closing the window lets it go.
        again = time.monotonic()
        self.x.click(service, 640, 360)
        self.wait_inhibited(prog, again)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")
        self.assert_released(since, "the window closed")

    def test_engine_request_unmended(self):
        """Left unmended (TORVEL_ENGINE_MENDS=off), the engine's own request
        to keep the desktop awake outlives a pause exactly where the program
        found that fault in this engine; elsewhere the engine ends it by
        itself, and the program has nothing to do."""
        prog, service, since = self.start_watching(
            env={"TORVEL_ENGINE_MENDS": "off"})
        faults, mended = prog.engine_faults()
        self.assertFalse(mended)
        self.wait_inhibited(prog, since)
        self.pause_by_click(prog, service)

        def engine():
            return [c for c in self.desktop.held(since)
                    if c["pid"] != prog.proc.pid]
        if faults["pause-inhibition"]:
            # Held as long as a mended run is given to end it.
            time.sleep(10)
            self.assertTrue(engine(), "the engine let go by itself, but the "
                            "program found the fault: %s"
                            % self.desktop.calls(since))
        else:
            self.assertTrue(harness.wait_until(lambda: not engine(), timeout=10),
                            "the engine's request outlived the pause, but the "
                            "program did not find the fault: %s" % engine())
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def test_silent_when_the_window_goes(self):
        # The page is kept about a second after its window goes; the pause
        # must come from the program, reported while the page still runs,
        # wherever the page keeps what it plays.
        close = lambda prog, wid: self.x.close(wid)  # noqa: E731
        ways = (("closing the window", "document", close),
                ("SIGTERM", "document", lambda prog, wid: prog.proc.send_signal(signal.SIGTERM)),
                ("closing the window", "shadow tree", close),
                ("closing the window", "new Audio()", close))
        for way, where, end in ways:
            with self.subTest(way, media=where):
                self.server.serve("/", page(where))
                prog, service, since = self.start_watching()
                mark = self.server.mark()
                end(prog, service)
                self.wait_report(prog, "a pause after %s" % way,
                                 lambda r: r.get("event") == "pause", since=mark)
                self.assertTrue(harness.wait_until(
                    lambda: not self.pulse.sounding(), timeout=10),
                    "still sounding after %s: %s" % (way, self.pulse.streams()))
                self.assert_exits_zero(prog, way)
                self.assert_released(since, way)

    def test_media_keys(self):
        prog, service, _ = self.start_watching()
        names = harness.wait_until(mpris_names)
        self.assertTrue(names, "no MPRIS player on the bus")
        (name,) = names
        self.assertIn("'TORVEL'", mpris_get(name, "org.mpris.MediaPlayer2",
                                            "Identity"))
        metadata = harness.wait_until(
            lambda: TITLE in mpris_get(name, "org.mpris.MediaPlayer2.Player",
                                       "Metadata")
            and mpris_get(name, "org.mpris.MediaPlayer2.Player", "Metadata"))
        self.assertTrue(metadata, "the page's title never reached MPRIS")
        self.assertIn("TORVEL test", metadata)
        for expected, status in (("pause", "Paused"), ("playing", "Playing")):
            with self.subTest(expected):
                mark = self.server.mark()
                gdbus("--dest", name, "--object-path", MPRIS_PATH, "--method",
                      "org.mpris.MediaPlayer2.Player.PlayPause")
                self.wait_report(prog, "%s after PlayPause" % expected,
                                 lambda r: r.get("event") == expected,
                                 since=mark)
                self.assertTrue(harness.wait_until(
                    lambda: status in mpris_get(
                        name, "org.mpris.MediaPlayer2.Player",
                        "PlaybackStatus")), "PlaybackStatus is not " + status)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


if __name__ == "__main__":
    harness.main()
