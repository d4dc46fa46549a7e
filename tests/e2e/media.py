"""What the playback modules share: a sound server the engine really plays
into, the desktop's inhibit services as recording stand-ins on the private
session bus, and streams made with ffmpeg."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

import harness

# The test picture: moving shapes and a running clock, so two screenshots a
# moment apart differ while the video plays.
SOURCE_SECONDS = 20
# Both exactly 16:9, as DASH wants one aspect ratio in an adaptation set.
RENDITIONS = ((640, 360, "500k"), (1280, 720, "1500k"))
SEGMENT_SECONDS = 2


def need(tool, package):
    if not shutil.which(tool):
        raise RuntimeError("%s is missing (Debian package %s): run "
                           "scripts/install-deps.sh --test" % (tool, package))


def run(argv, what):
    try:
        subprocess.run(argv, check=True, capture_output=True, text=True,
                       timeout=120)
    except subprocess.CalledProcessError as error:
        raise RuntimeError("%s failed: %s" % (what, error.stderr[-2000:]))


# --------------------------------------------------------------------------
# Sound


class PulseAudio:
    """A PulseAudio daemon with one null sink, listening on a socket of its
    own; programs reach it through PULSE_SERVER (env())."""

    def __init__(self):
        need("pulseaudio", "pulseaudio")
        need("pactl", "pulseaudio-utils")
        self.folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-pulse-"))
        self.socket = self.folder / "native"
        self.proc = None

    def env(self):
        return {"PULSE_SERVER": "unix:%s" % self.socket,
                "PULSE_COOKIE": None}

    def start(self):
        # The daemon's own home and runtime folder, so that nothing of the
        # machine's user (or root's) configuration or sockets is used.
        env = dict(os.environ, HOME=str(self.folder),
                   XDG_RUNTIME_DIR=str(self.folder),
                   XDG_CONFIG_HOME=str(self.folder / "config"))
        with open(harness.ARTIFACTS / "pulseaudio.log", "ab") as log:
            self.proc = subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                 "--use-pid-file=no", "--system=no", "-F", "/dev/null",
                 "--load=module-null-sink sink_name=torvel_e2e",
                 "--load=module-native-protocol-unix socket=%s "
                 "auth-anonymous=1" % self.socket],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        if not harness.wait_until(lambda: self._pactl("info", check=False)
                                  or self.proc.poll() is not None):
            raise RuntimeError("PulseAudio did not start")
        if self.proc.poll() is not None:
            raise RuntimeError("PulseAudio exited with %s: see %s" % (
                self.proc.returncode, harness.ARTIFACTS / "pulseaudio.log"))
        harness.log("PulseAudio on", self.socket)

    def stop(self):
        harness.stop_process(self.proc)
        shutil.rmtree(self.folder, ignore_errors=True)

    def _pactl(self, *args, check=True):
        res = subprocess.run(["pactl", "--server", "unix:%s" % self.socket,
                              *args], capture_output=True, text=True,
                             timeout=10, check=False)
        if check and res.returncode != 0:
            raise RuntimeError("pactl %s: %s" % (" ".join(args), res.stderr))
        return res.stdout if res.returncode == 0 else None

    def streams(self):
        """The playback streams open on the sink: [{"corked": bool,
        "pid": int or None, "name": str}]."""
        out = self._pactl("list", "sink-inputs")
        streams = []
        for block in re.split(r"\n(?=Sink Input #)", out.strip()):
            if not block.startswith("Sink Input"):
                continue
            corked = re.search(r"^\s*Corked:\s*(\w+)", block, re.M)
            pid = re.search(r'application\.process\.id = "(\d+)"', block)
            name = re.search(r'application\.name = "([^"]*)"', block)
            streams.append({"corked": corked and corked.group(1) == "yes",
                            "pid": int(pid.group(1)) if pid else None,
                            "name": name.group(1) if name else ""})
        return streams

    def sounding(self):
        """The streams that are playing (open and not corked)."""
        return [s for s in self.streams() if not s["corked"]]


# --------------------------------------------------------------------------
# The desktop's inhibit services


class FakeDesktop:
    """fake_desktop.py on the session bus the test runs in: every call to
    org.freedesktop.ScreenSaver, org.gnome.SessionManager and the inhibit
    portal, with who made it."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-desktop-"))
        self.path = self.folder / "calls.jsonl"
        self.proc = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no session bus: run under dbus-run-session")
        script = Path(__file__).with_name("fake_desktop.py")
        with open(harness.ARTIFACTS / "fake-desktop.log", "ab") as log:
            self.proc = subprocess.Popen(
                ["/usr/bin/python3", str(script), str(self.path)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                text=True, start_new_session=True)
        ready = []
        reader = threading.Thread(
            target=lambda: ready.append(self.proc.stdout.readline()),
            daemon=True)
        reader.start()
        reader.join(harness.WAIT_LIMIT)
        if not ready or ready[0].strip() != "ready":
            self.stop()
            raise RuntimeError("the stand-in desktop services did not start: "
                               "see %s" % (harness.ARTIFACTS / "fake-desktop.log"))

    def stop(self):
        harness.stop_process(self.proc)
        if self.path.exists():
            shutil.copy(self.path, harness.ARTIFACTS / "desktop-calls.jsonl")
        shutil.rmtree(self.folder, ignore_errors=True)

    def calls(self, since=0.0):
        try:
            text = self.path.read_text()
        except FileNotFoundError:
            return []
        # Only whole lines: the last one may still be being written.
        lines = text.split("\n")[:-1]
        return [c for c in map(json.loads, lines) if c["t"] > since]

    def wait(self, predicate, since=0.0, timeout=harness.WAIT_LIMIT):
        return harness.wait_until(
            lambda: next((c for c in self.calls(since) if predicate(c)), None),
            timeout=timeout)

    def held(self, since=0.0):
        """Inhibit calls after `since` not yet ended: by an UnInhibit or
        Uninhibit of their cookie, or a Close of their portal request."""
        calls = self.calls()
        released = {c["args"][0] for c in calls
                    if c["method"] in ("UnInhibit", "Uninhibit", "Close")}
        return [c for c in calls if c["method"] == "Inhibit" and c["t"] > since
                and c["result"] not in released]


# --------------------------------------------------------------------------
# Streams


def make_renditions(folder):
    """The test picture with a tone, encoded once per rendition: H.264
    baseline and AAC-LC, a key frame every segment so that every player can
    cut and switch there."""
    need("ffmpeg", "ffmpeg")
    out = {}
    for width, height, rate in RENDITIONS:
        path = folder / ("%dp.mp4" % height)
        run(["ffmpeg", "-nostdin", "-v", "error", "-y",
             "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (width, height),
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
             "-t", str(SOURCE_SECONDS),
             "-c:v", "libx264", "-preset", "veryfast",
             "-profile:v", "baseline", "-level:v", "3.1", "-pix_fmt", "yuv420p",
             "-b:v", rate, "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
             "-c:a", "aac", "-b:a", "96k", "-ac", "2", str(path)],
            "encoding the %dp rendition" % height)
        out[height] = path
    return out


def subtitles_vtt():
    """One cue a second, longer than the video, so that whatever offset a
    player gives side files, some cue is active while the video plays."""
    cues = ["WEBVTT", ""]
    for second in range(SOURCE_SECONDS + 4):
        cues += ["%02d:%02d.000 --> %02d:%02d.000" % (
            second // 60, second % 60, (second + 1) // 60, (second + 1) % 60),
            "Subtitle %d" % second, ""]
    return "\n".join(cues)


HLS_CODECS = "avc1.42e01f,mp4a.40.2"


def _hls_playlist(folder, source, maps, segment_type, what):
    """One media playlist of the streams `maps` of `source` in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    ext = "m4s" if segment_type == "fmp4" else "ts"
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source),
         *maps, "-c", "copy", "-f", "hls", "-hls_time", str(SEGMENT_SECONDS),
         "-hls_playlist_type", "vod", "-hls_segment_type", segment_type,
         "-hls_fmp4_init_filename", "init.mp4",
         "-hls_segment_filename", str(folder / ("seg%d." + ext)),
         str(folder / "index.m3u8")], "packaging HLS %s" % what)


def make_hls(folder, renditions, segment_type):
    """An HLS presentation, segments "fmp4" or "mpegts": a master playlist
    naming both renditions and a WebVTT subtitle playlist.  With fMP4 the
    sound is a playlist of its own, as fMP4 services package it; with
    MPEG-TS each rendition carries it, as TS services do."""
    folder.mkdir(parents=True, exist_ok=True)
    separate_audio = segment_type == "fmp4"
    media_lines = ['#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",'
                   'LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="subs.m3u8"']
    groups = 'SUBTITLES="subs"'
    if separate_audio:
        _hls_playlist(folder / "audio", renditions[min(renditions)],
                      ["-map", "0:a"], segment_type, "audio")
        media_lines.append('#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",'
                           'LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,'
                           'URI="audio/index.m3u8"')
        groups += ',AUDIO="aud"'
    variants = []
    for width, height, rate in RENDITIONS:
        maps = ["-map", "0:v"] if separate_audio else ["-map", "0:v", "-map", "0:a"]
        _hls_playlist(folder / ("%dp" % height), renditions[height], maps,
                      segment_type, "%dp %s" % (height, segment_type))
        variants.append(
            '#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS="%s",%s\n'
            '%dp/index.m3u8' % (int(rate[:-1]) * 1000 + 96000, width, height,
                                HLS_CODECS, groups, height))
    (folder / "subs.vtt").write_text(subtitles_vtt())
    (folder / "subs.m3u8").write_text(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:%d.0,\nsubs.vtt\n#EXT-X-ENDLIST\n"
        % (SOURCE_SECONDS, SOURCE_SECONDS))
    (folder / "master.m3u8").write_text(
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        + "\n".join(media_lines + variants) + "\n")
    return "master.m3u8"


def make_dash(folder, renditions):
    """A DASH presentation: both renditions in one video adaptation set, the
    audio in another, and the WebVTT file as a side text adaptation set."""
    folder.mkdir(parents=True, exist_ok=True)
    heights = sorted(renditions)
    argv = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for height in heights:
        argv += ["-i", str(renditions[height])]
    for index in range(len(heights)):
        argv += ["-map", "%d:v" % index]
    argv += ["-map", "0:a", "-c", "copy", "-f", "dash",
             "-seg_duration", str(SEGMENT_SECONDS), "-use_template", "1",
             "-use_timeline", "0",
             "-adaptation_sets", "id=0,streams=v id=1,streams=a",
             str(folder / "manifest.mpd")]
    run(argv, "packaging DASH")
    (folder / "subs.vtt").write_text(subtitles_vtt())
    mpd = (folder / "manifest.mpd").read_text()
    text_set = ('<AdaptationSet id="2" contentType="text" mimeType="text/vtt" '
                'lang="en"><Role schemeIdUri="urn:mpeg:dash:role:2011" '
                'value="subtitle"/><Representation id="subs" bandwidth="256">'
                '<BaseURL>subs.vtt</BaseURL></Representation></AdaptationSet>')
    mpd = mpd.replace("</Period>", text_set + "\n\t</Period>", 1)
    (folder / "manifest.mpd").write_text(mpd)
    return "manifest.mpd"


CONTENT_TYPES = {".m3u8": "application/vnd.apple.mpegurl",
                 ".mpd": "application/dash+xml", ".m4s": "video/iso.segment",
                 ".mp4": "video/mp4", ".ts": "video/mp2t",
                 ".vtt": "text/vtt; charset=utf-8",
                 ".js": "text/javascript; charset=utf-8"}


def serve_tree(server, prefix, folder):
    """Every file under `folder` at `prefix` + its relative path."""
    for path in Path(folder).rglob("*"):
        if path.is_file() and path.suffix in CONTENT_TYPES:
            server.serve_file(prefix + path.relative_to(folder).as_posix(),
                              path, CONTENT_TYPES[path.suffix])
