"""Adaptive streaming in the service window: hls.js, dash.js, Shaka Player
and video.js (npm fixtures, players/package-lock.json) play HLS with fMP4
segments, HLS with MPEG-TS segments and DASH, made with ffmpeg at test time,
each with a 360p and a 720p rendition of H.264 + AAC and WebVTT subtitles.

For each player and stream kind the page reports from the video element
itself: playback starts and advances, the rendition the test forces arrives
(the element's videoHeight), a subtitle cue is active, a seek lands and
playback goes on from there; the screen shows a picture that moves.  And
what players append to a source buffer (an abort(), another rendition's
track ID) is buffered."""

import contextlib
import json
import os
import re
import signal
import shutil
import struct
import sys
import tempfile
import time
from pathlib import Path

from PIL import ImageStat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
import harness  # noqa: E402
import media  # noqa: E402

PLAYERS_DIR = Path(__file__).with_name("players") / "node_modules"
# What each player is loaded from, inside its npm package.
PLAYER_FILES = {
    "hls.js": "hls.js/dist/hls.min.js",
    "dash.js": "dashjs/dist/modern/umd/dash.all.min.js",
    "Shaka Player": "shaka-player/dist/shaka-player.compiled.js",
    "video.js": "video.js/dist/video.min.js",
}
# Shaka Player's worker that repackages MPEG-TS as MP4.
SHAKA_WORKER = "shaka-player/dist/shaka-player.transmuxer-worker.js"
STREAMS = {"hls-fmp4": "/streams/hls-fmp4/master.m3u8",
           "hls-ts": "/streams/hls-ts/master.m3u8",
           "dash": "/streams/dash/manifest.mpd"}
# Player x stream kind: each player with every kind it is made for.
CASES = (("hls.js", "hls-fmp4"), ("hls.js", "hls-ts"), ("dash.js", "dash"),
         ("Shaka Player", "hls-fmp4"), ("Shaka Player", "hls-ts"),
         ("Shaka Player", "dash"), ("video.js", "hls-fmp4"), ("video.js", "hls-ts"),
         ("video.js", "dash"))
# Cases the engine fails whatever the program does, for now, and why.
KNOWN_LIMITS = {
    ("video.js", "hls-fmp4"):
        "the engine holds an append's last sample back until the next append, so the "
        "stream's last moment of sound outlives the removal before a forced switch, and the "
        "player jumps there, to the end (docs/media.md, the last sample of an append)",
}

PLAYED_SECONDS = 1.5
SEEK_TO = 14.0
VIDEO_BOX = (0, 0, 640, 360)
# Luminance spread of a picture (the test picture is far above), and the
# least a moving one changes in a second (a still frame changes by 0).
PICTURE_SPREAD = 30
MOTION = 2.0
# How many one-second looks the picture has to move in.
MOTION_LOOKS = 5

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>player test page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  video { position: fixed; left: 0; top: 0; width: 640px; height: 360px;
          background: #1e2227; }
</style></head>
<body>
<video id="v" muted playsinline></video>
<script src="/players/@FILE@"></script>
<script>
"use strict";
@REPORT@
REPORT_TAGS.player = "@PLAYER@";
const STREAM = "@STREAM@";
const video = document.getElementById("v");
const errors = [];
function failed(what) {
  errors.push(String(what));
  report({event: "error", error: String(what)});
}
function quality() {
  const q = video.getVideoPlaybackQuality();
  return {total: q.totalVideoFrames, dropped: q.droppedVideoFrames};
}
function activeCues() {
  const texts = [];
  for (const track of video.textTracks) {
    for (const cue of track.activeCues || []) texts.push(cue.text);
  }
  return texts;
}
video.addEventListener("error", () => failed("video error " +
    (video.error ? video.error.code + " " + video.error.message : "")));

// What the test needs of each player: load, force a rendition by height,
// show the subtitles.
const players = {
  "hls.js": async () => {
    const hls = new Hls({startLevel: 0});
    hls.on(Hls.Events.ERROR, (_, data) => {
      if (data.fatal) failed("hls.js " + data.type + " " + data.details);
    });
    hls.attachMedia(video);
    hls.loadSource(STREAM);
    return {
      force: (height) => {
        hls.currentLevel = hls.levels.findIndex((l) => l.height === height);
      },
      text: () => { hls.subtitleDisplay = true; hls.subtitleTrack = 0; },
    };
  },
  "dash.js": async () => {
    const player = dashjs.MediaPlayer().create();
    player.updateSettings({streaming: {abr: {autoSwitchBitrate: {video: false}}}});
    player.on("error", (e) => failed("dash.js " + JSON.stringify(e.error || e)));
    player.initialize(video, STREAM, true);
    return {
      force: (height) => {
        const reps = player.getRepresentationsByType("video");
        player.setRepresentationForTypeByIndex(
            "video", reps.findIndex((r) => r.height === height), true);
      },
      text: () => { player.enableText(true); player.setTextTrack(0); },
    };
  },
  "Shaka Player": async () => {
    shaka.polyfill.installAll();
    const player = new shaka.Player();
    player.addEventListener("error", (e) => failed("Shaka " + e.detail.code));
    await player.attach(video);
    // MPEG-TS is repackaged in a worker, as a service would have it, not on
    // the page's main thread.
    player.configure({abr: {enabled: false},
                      mediaSource: {transmuxWorkerUrl: "/players/@SHAKA_WORKER@"}});
    await player.load(STREAM);
    // Subtitles chosen as the presentation starts, as a viewer's saved
    // choice would be.  Chosen later, this player holds the cues back until
    // the video appends another segment, and a 20 s stream may have
    // appended its last one by then: no cue ever shows, whatever the engine.
    player.selectTextTrack(player.getTextTracks()[0]);
    return {
      force: (height) => {
        const track = player.getVideoTracks().find((t) => t.height === height);
        // Keeping two segments, as the player advises: cleared to the
        // playhead, the element stalls in this engine.
        player.selectVideoTrack(track, true, 4);
      },
      text: () => { player.selectTextTrack(player.getTextTracks()[0]); },
    };
  },
  "video.js": async () => {
    // Its own engine on Media Source Extensions, as services use it, whatever
    // the element says it plays by itself.
    const player = videojs(video, {muted: true, html5: {
      vhs: {overrideNative: true}, nativeAudioTracks: false,
      nativeVideoTracks: false}});
    player.on("error", () => {
      const e = player.error();
      failed("video.js " + (e ? e.code + " " + e.message : ""));
    });
    player.src({src: STREAM, type: STREAM.endsWith(".mpd") ?
        "application/dash+xml" : "application/x-mpegURL"});
    return {
      force: (height) => {
        // Only a level that is enabled anew makes the player switch at once.
        const levels = player.qualityLevels();
        for (let i = 0; i < levels.length; i++) levels[i].enabled = false;
        for (let i = 0; i < levels.length; i++) {
          if (levels[i].height === height) levels[i].enabled = true;
        }
      },
      text: () => {
        const tracks = player.textTracks();
        for (let i = 0; i < tracks.length; i++) {
          if (tracks[i].kind === "subtitles") {
            tracks[i].mode = "showing";
            break;
          }
        }
      },
    };
  },
};

function until(test, what, seconds) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const timer = setInterval(() => {
      const value = test();
      if (value) {
        clearInterval(timer);
        resolve(value);
      } else if (Date.now() - started > seconds * 1000) {
        clearInterval(timer);
        reject(new Error("timed out waiting for " + what));
      }
    }, 100);
  });
}

function state() {
  const buffered = [];
  for (let i = 0; i < video.buffered.length; i++) {
    buffered.push([video.buffered.start(i), video.buffered.end(i)]);
  }
  return {currentTime: video.currentTime, height: video.videoHeight,
          paused: video.paused, ended: video.ended, duration: video.duration,
          buffered: buffered, quality: quality(), cues: activeCues()};
}

async function run() {
  const player = await players[REPORT_TAGS.player]();
  // A player may start the element itself and cut this call short.
  video.play().catch((e) => report({event: "play-call", error: e.name}));
  await until(() => video.currentTime > @PLAYED@, "playback", 20);
  report(Object.assign({event: "played"}, state()));
  // Up to 720p, which a player may also choose by itself on loopback, then
  // down to 360p, which none chooses with this much bandwidth: only the
  // forced switch gets there.
  for (const height of [720, 360]) {
    player.force(height);
    await until(() => video.videoHeight === height && !video.paused,
                "the " + height + "p rendition", 20);
  }
  report(Object.assign({event: "switched", wanted: 360}, state()));
  player.text();
  await until(() => activeCues().some((t) => t.startsWith("Subtitle")),
              "a subtitle cue", 20);
  report(Object.assign({event: "cue"}, state()));
  let seeked = false;
  video.addEventListener("seeked", () => { seeked = true; }, {once: true});
  video.currentTime = @SEEK@;
  await until(() => seeked && video.currentTime > @SEEK@ + 0.5, "the seek", 20);
  report(Object.assign({event: "seeked"}, state()));
}
// Started by the viewer's click, as on a service's page: what the player
// does with the element afterwards (pause and play again to get over a
// stall, say) is then the viewer's wish, not autoplay.
document.addEventListener("click", () => {
  run().catch((e) => failed(e && e.message ? e.message : e));
}, {once: true});
addEventListener("load", () => {
  report({event: "load"});
  setInterval(() => report(Object.assign({event: "state"}, state())), 1000);
});
</script>
</body></html>
"""


# What adaptive players append to one source buffer of a fresh media source,
# and the engine must buffer all of (0 to 4 s, two segments, no error): an
# abort(), as players call before they set timestampOffset, and another
# rendition whose one track has another track ID, as a player repackaging
# MPEG-TS as MP4 numbers it.  "abort" stands for SourceBuffer.abort(), the
# rest are files under /streams/: the HLS fMP4 presentation's video
# renditions, and its 720p one with the track renumbered.
APPENDS = {
    "abort between media segments":
        ["hls-fmp4/360p/init.mp4", "hls-fmp4/360p/seg0.m4s", "abort",
         "hls-fmp4/360p/seg1.m4s"],
    "abort after the initialization segment":
        ["hls-fmp4/360p/init.mp4", "abort", "hls-fmp4/360p/seg0.m4s",
         "hls-fmp4/360p/seg1.m4s"],
    "another rendition with another track ID":
        ["hls-fmp4/360p/init.mp4", "hls-fmp4/360p/seg0.m4s",
         "renumbered/init.mp4", "renumbered/seg1.m4s"],
}
RENUMBERED_TRACK = 7
# The engine's fault each case shows where it has it, as the program names it.
APPENDS_FAULT = {"abort between media segments": "abort-init",
                 "abort after the initialization segment": "abort-init",
                 "another rendition with another track ID": "track-id"}

APPENDS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>source buffer test page</title></head>
<body>
<script>
"use strict";
@REPORT@
const APPENDS = @APPENDS@;
async function run(steps) {
  const video = document.createElement("video");
  document.body.appendChild(video);
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  await new Promise((r) => source.addEventListener("sourceopen", r, {once: true}));
  const buffer = source.addSourceBuffer('video/mp4; codecs="avc1.42e01f"');
  let error = null;
  buffer.addEventListener("error", () => { error = "error event"; });
  video.addEventListener("error", () => { error = error || "video error " + video.error.code; });
  try {
    for (const step of steps) {
      if (step === "abort") {
        buffer.abort();
        continue;
      }
      const data = await (await fetch("/streams/" + step)).arrayBuffer();
      await new Promise((resolve) => {
        buffer.addEventListener("updateend", resolve, {once: true});
        buffer.addEventListener("error", resolve, {once: true});
        video.addEventListener("error", resolve, {once: true});
        // An engine that fails the append may say nothing at all.
        setTimeout(() => { error = error || "no end of the append"; resolve(); }, 10000);
        buffer.appendBuffer(data);
      });
    }
  } catch (e) {
    error = error || e.name;
  }
  const buffered = [];
  for (let i = 0; i < buffer.buffered.length; i++) {
    buffered.push([buffer.buffered.start(i), buffer.buffered.end(i)]);
  }
  video.remove();
  // Whether anything stands between the page and the engine's source buffers.
  const wrapped = !/\[native code\]/.test(SourceBuffer.prototype.appendBuffer.toString());
  return {buffered: buffered, error: error, wrapped: wrapped};
}
addEventListener("load", async () => {
  report({event: "load"});
  for (const [name, steps] of Object.entries(APPENDS)) {
    report(Object.assign({event: "appended", name: name}, await run(steps)));
  }
});
</script>
</body></html>
"""


# A seek a script makes as soon as the metadata is there, before the first
# frame (as players do to step over a start gap, or to resume), and one once
# the video plays.  Where the engine's early seeks may hang, the program
# holds the first for a moment: the element is not yet seeking when the page
# has asked, though its currentTime reads as the target.  The second is
# made at once.
EARLY_SEEK = 5.0
LATE_SEEK = 12.0
EARLY_SEEK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>early seek test page</title></head>
<body>
<video id="v" muted src="/streams/360p.mp4"></video>
<script>
"use strict";
@REPORT@
const video = document.getElementById("v");
video.addEventListener("loadedmetadata", () => {
  video.currentTime = @EARLY@;
  const asked = {seeking: video.seeking, reads: video.currentTime};
  video.addEventListener("seeked", () => {
    report({event: "early-seek", asked: asked, landed: video.currentTime});
    const from = video.currentTime;
    const timer = setInterval(() => {
      if (video.currentTime < from + 0.5) return;
      clearInterval(timer);
      video.currentTime = @LATE@;
      report({event: "late-seek", seeking: video.seeking});
    }, 100);
    video.play().catch((e) => report({event: "error", error: e.name}));
  }, {once: true});
}, {once: true});
video.addEventListener("error", () => report({event: "error",
    error: video.error ? video.error.code : null}));
addEventListener("load", () => report({event: "load"}));
</script>
</body></html>
"""


# A rendition switch before the first frame, as dash.js makes one at every
# start: the video's first segment at one rendition, then abort(), the other
# rendition's initialization segment and its segment for the same two
# seconds, then the sound's first segment.  The second video segment
# replaces media the engine has already queued for playing, and the flush
# that makes it do so, meeting a pipeline still being built, can hang the
# page's process.  Where the engine may, the program holds that append
# until the first frame: its updatestart comes after loadeddata.
REPLACING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>replacing append test page</title></head>
<body>
<video id="v" muted></video>
<script>
"use strict";
@REPORT@
const video = document.getElementById("v");
const seen = [];
for (const name of ["loadeddata", "playing"]) {
  video.addEventListener(name, () => seen.push(name));
}
const get = async (path) => (await fetch("/streams/hls-fmp4/" + path)).arrayBuffer();
const appended = (buffer, data) => new Promise((resolve, reject) => {
  buffer.addEventListener("updateend", resolve, {once: true});
  buffer.addEventListener("error", () => reject(new Error("append error")), {once: true});
  buffer.appendBuffer(data);
});
addEventListener("load", async () => {
  report({event: "load"});
  try {
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((r) => source.addEventListener("sourceopen", r, {once: true}));
    const pictures = source.addSourceBuffer('video/mp4; codecs="avc1.42e01f"');
    const sound = source.addSourceBuffer('audio/mp4; codecs="mp4a.40.2"');
    await appended(pictures, await get("360p/init.mp4"));
    await appended(pictures, await get("360p/seg0.m4s"));
    pictures.abort();
    await appended(pictures, await get("720p/init.mp4"));
    const replacing = await get("720p/seg0.m4s");
    const [soundInit, soundFirst] = [await get("audio/init.mp4"), await get("audio/seg0.m4s")];
    pictures.addEventListener("updatestart", () => {
      // Said at once: unheld, this is where the engine may hang the page.
      report({event: "replacing", started: seen.slice(), updating: pictures.updating});
    }, {once: true});
    const replaced = appended(pictures, replacing);
    await appended(sound, soundInit);
    await appended(sound, soundFirst);
    await replaced;
    video.play().catch(() => {});
    const timer = setInterval(() => {
      if (video.currentTime < 1) return;
      clearInterval(timer);
      report({event: "played", at: video.currentTime, height: video.videoHeight});
    }, 100);
  } catch (e) {
    report({event: "error", error: String(e)});
  }
});
</script>
</body></html>
"""


# A video with a text track that has no source, hidden, as players make the
# tracks they fill with cues themselves: the track fails to load (readiness
# ERROR, 3) and the video plays.  Where the engine leaves such a track
# loading for good, the video stands at its first frame unless the program
# mends it.
TRACK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>text track test page</title></head>
<body>
<video id="v" muted src="/streams/360p.mp4"></video>
<script>
"use strict";
@REPORT@
const video = document.getElementById("v");
const element = document.createElement("track");
element.kind = "metadata";
video.appendChild(element);
element.track.mode = "hidden";
addEventListener("load", () => {
  report({event: "load"});
  video.play().catch((e) => report({event: "error", error: e.name}));
  const started = Date.now();
  const timer = setInterval(() => {
    const played = video.currentTime > 1;
    if (!played && Date.now() - started < 8000) return;
    clearInterval(timer);
    report({event: "track", played: played, readyState: video.readyState,
            currentTime: video.currentTime, track: element.readyState});
  }, 100);
});
</script>
</body></html>
"""


def renumbered(data, track_id):
    """MP4 boxes `data` with the track ID in every tkhd, trex and tfhd box
    made `track_id`."""
    data = bytearray(data)

    def walk(start, end):
        while start + 8 <= end:
            size, kind = struct.unpack_from(">I4s", data, start)
            if size < 8:
                return
            if kind == b"tkhd":
                struct.pack_into(">I", data, start + (28 if data[start + 8] == 1
                                                      else 20), track_id)
            elif kind in (b"trex", b"tfhd"):
                struct.pack_into(">I", data, start + 12, track_id)
            elif kind in (b"moov", b"trak", b"mvex", b"moof", b"traf"):
                walk(start + 8, start + size)
            start += size

    walk(0, len(data))
    return bytes(data)


def page(player, stream):
    return (PAGE.replace("@REPORT@", harness.REPORT_SCRIPT)
            .replace("@FILE@", os.path.basename(PLAYER_FILES[player]))
            .replace("@SHAKA_WORKER@", os.path.basename(SHAKA_WORKER))
            .replace("@PLAYER@", player).replace("@STREAM@", STREAMS[stream])
            .replace("@PLAYED@", repr(PLAYED_SECONDS))
            .replace("@SEEK@", repr(SEEK_TO)))


class Players(harness.LauncherTestCase):

    @classmethod
    def setUpClass(cls):
        missing = [f for f in [*PLAYER_FILES.values(), SHAKA_WORKER]
                   if not (PLAYERS_DIR / f).is_file()]
        if missing:
            raise RuntimeError(
                "player fixtures missing (%s): run scripts/test.sh, or npm ci "
                "in %s" % (", ".join(missing), PLAYERS_DIR.parent))
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-streams-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        renditions = media.make_renditions(folder)
        media.make_hls(folder / "hls-fmp4", renditions, "fmp4")
        media.make_hls(folder / "hls-ts", renditions, "mpegts")
        media.make_dash(folder / "dash", renditions)
        cls.streams = folder
        (folder / "renumbered").mkdir()
        for name in ("init.mp4", "seg1.m4s"):
            (folder / "renumbered" / name).write_bytes(renumbered(
                (folder / "hls-fmp4" / "720p" / name).read_bytes(),
                RENUMBERED_TRACK))
        cls.pulse = media.PulseAudio()
        cls.addClassCleanup(cls.pulse.stop)
        cls.pulse.start()
        super().setUpClass()

    def setUp(self):
        super().setUp()
        for kind in STREAMS:
            media.serve_tree(self.server, "/streams/%s/" % kind,
                             self.streams / kind)
        media.serve_tree(self.server, "/streams/renumbered/",
                         self.streams / "renumbered")
        self.server.serve_file("/streams/360p.mp4", self.streams / "360p.mp4",
                               media.CONTENT_TYPES[".mp4"])
        for path in [*PLAYER_FILES.values(), SHAKA_WORKER]:
            self.server.serve_file("/players/" + os.path.basename(path),
                                   PLAYERS_DIR / path, media.CONTENT_TYPES[".js"])

    def engine_stall(self, since):
        """How the engine's media code stalled since `since`, or None: the
        page's process hung in the media pipeline (the page went silent), or
        the element stood still for its last several seconds, playing, with
        what comes next buffered (the player's nudges along do not help).
        Said with a case's failure, which it does not excuse."""
        reports = [r for r in self.server.reports if r["seq"] > since]
        if not any(r.get("event") == "load" for r in reports):
            return None
        if time.monotonic() - reports[-1]["time"] > 5:
            return "the page's process hung"
        states = [r for r in reports if r.get("event") == "state"][-6:]
        if len(states) < 6 or any(r["paused"] or r["ended"] for r in states):
            return None
        times = [r["currentTime"] for r in states]
        last = states[-1]
        ahead = any(start <= last["currentTime"] and
                    end > last["currentTime"] + 1
                    for start, end in last["buffered"])
        if max(times) - min(times) < 0.75 and ahead:
            return "the element stood still at %.2f s, its buffer full" % (
                last["currentTime"])
        return None

    def check_case(self, player, stream):
        # One start: a viewer who gets a still picture or a frozen window
        # does not get a second one either.
        self.server.serve("/", page(player, stream))
        since = self.server.mark()
        try:
            self.play_case(player, stream, since)
        except AssertionError as failure:
            stall = self.engine_stall(since)
            if not stall:
                raise
            raise self.failureException("the engine stalled (%s): %s" % (
                stall, failure)) from None

    def play_case(self, player, stream, since):
        prog = self.prog = self.launch(env=self.pulse.env())
        _, (service,) = self.open_service(prog, loaded=True, hidden=True)
        self.x.click(service, 320, 180)

        def step(event):
            return self.wait_report(
                prog, "%s (%s on %s)" % (event, player, stream),
                lambda r: r.get("event") in (event, "error"), since=since)

        def passed(event):
            report = step(event)
            self.assertEqual(report["event"], event,
                             "%s on %s: %s" % (player, stream, report))
            return report

        played = passed("played")
        self.assert_moves(service, played, "%s-%s.png" % (player, stream))
        switched = passed("switched")
        self.assertEqual(switched["height"], switched["wanted"])
        cue = passed("cue")
        self.assertTrue(any(t.startswith("Subtitle") for t in cue["cues"]), cue)
        seeked = passed("seeked")
        self.assertGreater(seeked["currentTime"], SEEK_TO + 0.5)
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")

    def assert_moves(self, service, played, shot):
        """The film the page reported `played` shows on the screen as moving
        pictures, not only as a clock in the page.  The page goes on to
        switch renditions meanwhile, and a switch that clears the buffer
        stills the picture until the new rendition comes, so the screen has
        a few one-second looks to show motion in."""
        self.assertGreater(played["quality"]["total"], 0, played)
        looked = played["seq"]
        second = self.x.window_shot(service).crop(VIDEO_BOX)
        for _ in range(MOTION_LOOKS):
            first = second
            time.sleep(1.0)
            second = self.x.window_shot(service).crop(VIDEO_BOX)
            motion = harness.mean_abs_diff(first, second)
            if motion > MOTION:
                break
        second.save(harness.ARTIFACTS / shot)
        spread = ImageStat.Stat(second.convert("L")).stddev[0]
        self.assertGreater(spread, PICTURE_SPREAD, "no picture on screen")
        # With what the element did meanwhile: a stalled element, or a screen
        # that was not updated.
        self.assertGreater(motion, MOTION, "the picture on screen does not "
                           "move; the element meanwhile: %s" % json.dumps([
                               {k: r.get(k) for k in ("currentTime", "paused",
                                                      "quality", "buffered")}
                               for r in self.server.reports
                               if r["seq"] > looked
                               and r.get("event") == "state"]))

    def test_source_buffer_appends(self):
        """What players append to a source buffer is buffered. Where this
        machine's engine drops it, that is the program's doing: left
        unmended (TORVEL_ENGINE_MENDS=off), the engine fails exactly the cases
        whose fault the program found, and buffers the rest by itself."""
        self.server.serve("/", APPENDS_PAGE.replace(
            "@REPORT@", harness.REPORT_SCRIPT).replace(
            "@APPENDS@", json.dumps(APPENDS)))
        found = None
        for mends in ("on", "off"):
            mark = self.server.mark()
            prog = self.launch(env={"TORVEL_ENGINE_MENDS": mends})
            _, (service,) = self.open_service(prog, loaded=True)
            faults, mended = prog.engine_faults()
            self.assertEqual(mended, mends == "on", prog.tail())
            # The same engine both times: the same faults found.
            found = found or faults
            self.assertEqual(faults, found)
            for name, fault in APPENDS_FAULT.items():
                with self.subTest(name, workarounds=mends):
                    expected = mended or not faults[fault]
                    def appended(r, name=name):
                        return r.get("event") == "appended" and r.get("name") == name
                    if expected:
                        result = self.wait_report(prog, name, appended, since=mark)
                    else:
                        # The engine with the fault may stop the page for good.
                        result = self.server.wait_report(appended, since=mark,
                                                         timeout=20)
                        if result is None:
                            continue
                    self.assertEqual(result["wrapped"], prog.wraps_source_buffers(), result)
                    buffered = result["buffered"]
                    whole = (result["error"] is None and len(buffered) == 1
                             and buffered[0][0] < 0.1 and buffered[0][1] >
                             2 * media.SEGMENT_SECONDS - 0.1)
                    self.assertEqual(whole, expected, "%s (the engine %s the "
                                     "fault %s): %s" % (
                                         "buffered" if whole else "not buffered",
                                         "has" if faults[fault] else "has not",
                                         fault, result))
            self.x.close(service)
            self.assert_exits_zero(prog, "closing the service window")

    @contextlib.contextmanager
    def service_run(self, mends):
        """A run of the program with the engine's workarounds ("on") or
        without ("off"), its service window showing the page: gives the run
        and the report mark it started at, closes the window after, and
        stops the run whatever happened, so that a next start is not handed
        to it."""
        mark = self.server.mark()
        prog = self.launch(env={"TORVEL_ENGINE_MENDS": mends})
        try:
            _, (service,) = self.open_service(prog, loaded=True)
            yield prog, mark
            self.x.close(service)
            self.assert_exits_zero(prog, "closing the service window")
        finally:
            prog.stop()

    def reported(self, prog, event, what, since):
        """The page's report `event` since `since`: it came, not an error."""
        report = self.wait_report(prog, what, lambda r: r.get("event") in (event, "error"),
                                  since=since)
        self.assertEqual(report["event"], event, report)
        return report

    def test_early_seek(self):
        """A seek before the first frame is held for a moment where the
        engine's may hang, and made at once, as the engine would, where
        the program found no such fault or was told to mend nothing; a seek
        once the video plays is made at once either way, and both land."""
        self.server.serve("/", EARLY_SEEK_PAGE.replace(
            "@REPORT@", harness.REPORT_SCRIPT).replace(
            "@EARLY@", repr(EARLY_SEEK)).replace("@LATE@", repr(LATE_SEEK)))
        for mends in ("on", "off"):
            with self.subTest(workarounds=mends), \
                    self.service_run(mends) as (prog, mark):
                faults, mended = prog.engine_faults()
                held = mended and faults["early-seek"]
                early = self.reported(prog, "early-seek", "the early seek", mark)
                self.assertEqual(early["asked"]["seeking"], not held, early)
                self.assertAlmostEqual(early["asked"]["reads"], EARLY_SEEK, delta=0.05)
                self.assertAlmostEqual(early["landed"], EARLY_SEEK, delta=0.5)
                late = self.reported(prog, "late-seek", "the seek once playing", mark)
                self.assertTrue(late["seeking"], late)

    def test_replacing_append_before_the_first_frame(self):
        """An append that replaces queued media before the first frame is
        held until that frame where the engine's flush may hang, and made at
        once where the program found no such fault or was told to mend
        nothing; held, the video plays the rendition it was switched to."""
        self.server.serve("/", REPLACING_PAGE.replace("@REPORT@", harness.REPORT_SCRIPT))
        for mends in ("on", "off"):
            with self.subTest(workarounds=mends), \
                    self.service_run(mends) as (prog, mark):
                faults, mended = prog.engine_faults()
                held = mended and faults["early-seek"]
                replacing = self.reported(prog, "replacing", "the replacing append", mark)
                self.assertEqual("loadeddata" in replacing["started"], held, replacing)
                if held:
                    played = self.reported(prog, "played", "the video playing", mark)
                    self.assertEqual(played["height"], 720, played)

    def test_track_without_source(self):
        """A video with a hidden text track that has no source plays, the
        track failed to load; left unmended, it stands still exactly where
        the program found the engine's fault."""
        self.server.serve("/", TRACK_PAGE.replace("@REPORT@", harness.REPORT_SCRIPT))
        for mends in ("on", "off"):
            with self.subTest(workarounds=mends), \
                    self.service_run(mends) as (prog, mark):
                result = self.reported(prog, "track", "the video's progress", mark)
                faults, mended = prog.engine_faults()
                expected = mended or not faults["empty-track"]
                has = "has" if faults["empty-track"] else "has not"
                self.assertEqual(result["played"], expected,
                                 "%s (the engine %s the fault)" % (result, has))
                if expected:
                    self.assertEqual(result["track"], 3, result)

    def test_reload_after_a_hang(self):
        """A page whose process hangs during a film, as the engine's media
        code can deadlock it where no page script reaches (here stopped, as
        a deadlocked process stands: every thread still), brings the
        frozen-page notice at the viewer's next key, and its Reload brings
        the film back: the page anew, its film playing with moving pictures
        again, and the program ends as ever."""
        player, stream = "hls.js", "hls-ts"
        self.server.serve("/", page(player, stream))
        prog = self.launch(env=self.pulse.env())
        try:
            _, (service,) = self.open_service(prog, loaded=True, hidden=True)
            mark = self.server.mark()
            for start in ("first", "after Reload"):
                self.x.click(service, 320, 180)
                played = self.reported(prog, "played", "the film playing (%s)" % start, mark)
                self.assert_moves(service, played, "hung-%s.png" % start.split()[0])
                if start != "first":
                    break
                pages = faults.web_processes(prog.proc.pid)
                self.assertTrue(pages, "no page process")
                for pid in pages:
                    os.kill(pid, signal.SIGSTOP)
                mark = self.server.mark()
                self.x.keys("space")
                self.assertTrue(harness.wait_until(
                    lambda: re.search(r"the page has not answered", prog.stderr()),
                    timeout=30), "no frozen-page notice" + prog.tail())
                self.x.keys("Return")
                self.wait_report(prog, "the page loaded again",
                                 lambda r: r.get("event") == "load", since=mark)
                self.assertFalse(set(pages) & set(faults.web_processes(prog.proc.pid)),
                                 "the hung page process outlived Reload")
            self.x.close(service)
            self.assert_exits_zero(prog, "closing the service window")
        finally:
            prog.stop()


def _case(player, stream):
    def test(self):
        if (player, stream) in KNOWN_LIMITS:
            self.skipTest(KNOWN_LIMITS[player, stream])
        self.check_case(player, stream)
    test.__doc__ = "%s plays %s" % (player, stream)
    return test


for _player, _stream in CASES:
    setattr(Players, "test_%s_%s" % (
        _player.lower().replace(" ", "_").replace(".", ""),
        _stream.replace("-", "_")), _case(_player, _stream))


if __name__ == "__main__":
    harness.main()
