"""The playback pages and their film for the benchmark's playback figures:

    /usr/bin/python3 bench/make_playback.py SITE_DIR CACHE_DIR

writes SITE_DIR/play/{progressive,mse}.html and the film they play, 25 s of 1080p30 H.264 +
AAC made by ffmpeg from its own test sources, as a progressive MP4 (moov first) and a
fragmented MP4 for Media Source Extensions. ffmpeg's output is kept in CACHE_DIR and made only
when missing: encoding it takes longer than the measurement.

Each page plays the film with sound from its start, as a streaming front-end does, and reports
to POST /loaded: {"kind": "playing"} once, then every second
{"kind": "quality", "time": currentTime, "dropped": n, "total": n, "paused": bool, "error": ...}
from getVideoPlaybackQuality(), for the benchmark to tell steady playback and dropped frames.
A click anywhere on the page puts the film in fullscreen, as a player's fullscreen button does,
and reports {"kind": "fullscreen", "width": ..., "height": ...} once the page is there.
"""

import shutil
import subprocess
import sys
from pathlib import Path

SECONDS = 25
CODECS = 'video/mp4; codecs="avc1.640028, mp4a.40.2"'

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>playback</title>
<style>html, body { margin: 0; height: 100%%; background: #000; overflow: hidden; }
video { width: 100vw; height: 100vh; object-fit: contain; display: block; }</style></head>
<body><video id="film" playsinline autoplay></video>
<script>
"use strict";
const film = document.getElementById("film");
function beacon(data) {
  navigator.sendBeacon("/loaded", JSON.stringify(data));
}
film.addEventListener("playing", () => beacon({kind: "playing"}), {once: true});
setInterval(() => {
  const q = film.getVideoPlaybackQuality();
  beacon({kind: "quality", time: film.currentTime, dropped: q.droppedVideoFrames,
          total: q.totalVideoFrames, paused: film.paused,
          error: film.error ? film.error.code : null});
}, 1000);
// The viewer's own click, as on a player's button: fullscreen needs one in every browser.
document.addEventListener("click", () => {
  if (!document.fullscreenElement) {
    film.requestFullscreen().catch((e) => beacon({kind: "fullscreen-refused", error: String(e)}));
  }
});
document.addEventListener("fullscreenchange", () => {
  if (document.fullscreenElement) {
    beacon({kind: "fullscreen", width: innerWidth, height: innerHeight});
  }
});
%s
</script></body></html>
"""

PROGRESSIVE = 'film.src = "/play/film.mp4";'

# The whole fragmented file is fetched, then appended in pieces, as a player appends segments.
MSE = """const source = new MediaSource();
film.src = URL.createObjectURL(source);
source.addEventListener("sourceopen", async () => {
  const buffer = source.addSourceBuffer('%s');
  const bytes = new Uint8Array(await (await fetch("/play/film-frag.mp4")).arrayBuffer());
  const piece = 1 << 20;
  for (let at = 0; at < bytes.length; at += piece) {
    buffer.appendBuffer(bytes.subarray(at, at + piece));
    await new Promise((done) => buffer.addEventListener("updateend", done, {once: true}));
  }
  source.endOfStream();
}, {once: true});""" % CODECS


def encode(out, extra):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", str(SECONDS), "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
         "-pix_fmt", "yuv420p", "-g", "60", "-b:v", "6M", "-maxrate", "8M",
         "-bufsize", "12M", "-c:a", "aac", "-b:a", "128k", *extra, str(out)],
        check=True)


def main():
    site = Path(sys.argv[1]) / "play"
    cache = Path(sys.argv[2])
    cache.mkdir(parents=True, exist_ok=True)
    films = {"film.mp4": ["-movflags", "+faststart"],
             "film-frag.mp4": ["-movflags", "frag_keyframe+empty_moov+default_base_moof"]}
    for name, extra in films.items():
        if not (cache / name).exists():
            print("Encoding the playback film %s (once)" % name, flush=True)
            encode(cache / (name + ".part.mp4"), extra)
            (cache / (name + ".part.mp4")).rename(cache / name)
    site.mkdir(parents=True, exist_ok=True)
    for name in films:
        shutil.copyfile(cache / name, site / name)
    (site / "progressive.html").write_text(PAGE % PROGRESSIVE)
    (site / "mse.html").write_text(PAGE % MSE)


if __name__ == "__main__":
    main()
