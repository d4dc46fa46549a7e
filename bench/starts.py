"""Start rates: how often a film starts when a viewer starts it.

Starts the launcher afresh N times for each player and stream kind (the
players' npm fixtures in tests/e2e/players, the streams tests/e2e/media.py
makes with ffmpeg), opens the service window with a click on the launcher's
button, clicks the page to start the player, and says how each start ended
within a bound:

  plays  the element's currentTime passed 3 s, playing
  hang   the page's reports stopped arriving: its process went silent (stuck,
         or ended, when the page loads anew)
  stall  the element's time stood still for 5 s, not paused, with what comes
         next buffered
  error  the element's error, or the player's fatal error
  other  none of these within the bound (or the window never showed the page)

Each start gets a fresh home and its own program, killed afterwards with
everything below it.  Every start's record (the outcome, the page's last
state and last media events) goes to starts.json in the results folder, with
each program's output beside it.  Prints the table; exits 0 when every start
played, 1 otherwise, 2 when it could not run.

Run through bench/starts.sh, which builds the program and sets the session up;
by hand:  starts.py --program P --url http://127.0.0.1:PORT/ --out DIR
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"

# Outcomes, in the table's order.
OUTCOMES = ("plays", "hang", "stall", "error", "other")

PLAYED_SECONDS = 3.0
BOUND = 25.0          # from the click on the page to the outcome
SILENT = 5.0          # no report for this long: the page's process hangs
STILL = 5.0           # time standing still this long: a stall
REPORT_EVERY = 0.5    # the page's state reports, in seconds
LAST_EVENTS = 60      # media events kept with each record

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-rate page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2227; }
  video, .video-js { position: fixed; left: 0; top: 0; width: 640px;
                     height: 360px; background: #1e2227; }
</style></head>
<body>
<video id="v" muted playsinline></video>
<script>
"use strict";
@REPORT@
REPORT_TAGS.player = "@PLAYER@";
REPORT_TAGS.stream = "@STREAM_KIND@";
const STREAM = "@STREAM@";
const TYPE = STREAM.endsWith(".mpd") ? "application/dash+xml"
                                     : "application/x-mpegURL";
const started = performance.now();
const events = [];
function note(what) {
  events.push([Math.round(performance.now() - started), what]);
  if (events.length > @LAST@) events.shift();
}
function fatal(what) {
  note("fatal " + what);
  report({event: "error", error: String(what), events: events.slice()});
}
let video = document.getElementById("v");

// The media source and its buffers, seen by listening only: nothing stands
// between the player and them.
const createObjectURL = URL.createObjectURL;
const watched = new WeakSet();
URL.createObjectURL = function (object) {
  // A player may ask for more than one address of one media source.
  if (typeof MediaSource !== "undefined" && object instanceof MediaSource &&
      !watched.has(object)) {
    watched.add(object);
    note("MediaSource created");
    for (const e of ["sourceopen", "sourceended", "sourceclose"]) {
      object.addEventListener(e, () => note(e));
    }
    sources.push(object);
    object.sourceBuffers.addEventListener("addsourcebuffer", scanSources);
  }
  return createObjectURL.apply(this, arguments);
};
// The buffers of every media source not yet watched: on each addsourcebuffer
// (which names no buffer, and two added at once come after both), and with
// each state report (this engine does not always send the event).
const sources = [];
function scanSources() {
  for (const source of sources) {
    for (let i = 0; i < source.sourceBuffers.length; i++) {
      const buffer = source.sourceBuffers[i];
      if (!watched.has(buffer)) watchBuffer(buffer, i);
    }
  }
}
function watchBuffer(buffer, index) {
  watched.add(buffer);
  note("addsourcebuffer " + index);
  let appends = 0;
  buffer.addEventListener("updateend", () => {
    appends += 1;
    const b = buffer.buffered;
    note("updateend " + index + " #" + appends + " buffered to " +
         (b.length ? b.end(b.length - 1).toFixed(2) : "-"));
  });
  for (const e of ["error", "abort"]) {
    buffer.addEventListener(e, () => note(e + " " + index));
  }
}
function watchElement(element) {
  for (const e of ["loadstart", "loadedmetadata", "loadeddata", "canplay",
                   "canplaythrough", "play", "playing", "waiting", "stalled",
                   "pause", "seeking", "seeked", "ended", "emptied"]) {
    element.addEventListener(e, () => note(e + " at " +
                                           element.currentTime.toFixed(2)));
  }
  element.addEventListener("error", () => fatal("video error " +
      (element.error ? element.error.code + " " + element.error.message : "")));
}
watchElement(video);
</script>
<!-- After the watching above: a player may keep what it calls at its load. -->
<script src="/players/@FILE@"></script>
<script>
"use strict";

// Each player started as its own documentation has it, with the defaults.
const players = {
  "hls.js": () => {
    const hls = new Hls();
    hls.on(Hls.Events.ERROR, (_, data) => {
      note("hls.js error " + data.details + (data.fatal ? " fatal" : ""));
      if (data.fatal) fatal("hls.js " + data.type + " " + data.details);
    });
    hls.attachMedia(video);
    hls.loadSource(STREAM);
  },
  "dash.js": () => {
    const player = dashjs.MediaPlayer().create();
    player.on("error", (e) => fatal("dash.js " + JSON.stringify(e.error || e)));
    player.initialize(video, STREAM, true);
  },
  "Shaka Player": async () => {
    shaka.polyfill.installAll();
    const player = new shaka.Player();
    player.addEventListener("error", (e) => {
      note("Shaka error " + e.detail.code + " severity " + e.detail.severity);
      if (e.detail.severity === shaka.util.Error.Severity.CRITICAL) {
        fatal("Shaka " + e.detail.code);
      }
    });
    await player.attach(video);
    // MPEG-TS repackaged in a worker, as the end-to-end tests have it.
    player.configure({mediaSource: {transmuxWorkerUrl: "/players/@SHAKA_WORKER@"}});
    await player.load(STREAM);
  },
  "video.js": () => {
    // Its own engine (VHS) on Media Source Extensions, whatever the
    // element says it plays natively.
    const player = videojs(video, {muted: true, html5: {
      vhs: {overrideNative: true}, nativeAudioTracks: false,
      nativeVideoTracks: false}});
    player.on("error", () => {
      const e = player.error();
      fatal("video.js " + (e ? e.code + " " + e.message : ""));
    });
    player.src({src: STREAM, type: TYPE});
    // The element video.js plays in may be another one than the page's.
    const tech = player.tech({IWillNotUseThisInPlugins: true}).el();
    if (tech !== video) { video = tech; watchElement(video); }
  },
};

function state() {
  scanSources();
  const buffered = [];
  for (let i = 0; i < video.buffered.length; i++) {
    buffered.push([video.buffered.start(i), video.buffered.end(i)]);
  }
  const quality = video.getVideoPlaybackQuality();
  return {currentTime: video.currentTime, paused: video.paused,
          ended: video.ended, seeking: video.seeking,
          readyState: video.readyState, frames: quality.totalVideoFrames,
          networkState: video.networkState, buffered: buffered,
          error: video.error ? video.error.code : null};
}

async function run() {
  note("click");
  await players[REPORT_TAGS.player]();
  // A player may start the element itself and cut this call short.
  video.play().catch((e) => note("play() " + e.name));
}
// Started by the viewer's click, as on a service's page.
document.addEventListener("click", () => {
  run().catch((e) => fatal(e && e.message ? e.message : e));
}, {once: true});
addEventListener("load", () => {
  report({event: "load"});
  setInterval(() => report(Object.assign({event: "state",
                                          events: events.slice()}, state())),
              @EVERY@);
});
</script>
</body></html>
"""


def classify(reports, clicked, now, still=STILL, bound=BOUND):
    """(outcome, detail) from the page's reports since its load, or None
    while the start is still undecided."""
    errors = [r for r in reports if r.get("event") == "error"]
    if errors:
        return "error", errors[0]["error"]
    states = [r for r in reports if r.get("event") == "state"
              and r["time"] >= clicked]
    played = next((r for r in states if r["currentTime"] > PLAYED_SECONDS
                   and not r["paused"]), None)
    if played:
        return "plays", "%.2f s after the click" % (played["time"] - clicked)
    # The page loaded anew: its process ended (the program reloads the page
    # when the engine says it crashed), silent from then on for the player.
    reloaded = next((r for r in reports if r.get("event") == "load"
                     and r["time"] >= clicked), None)
    if reloaded:
        return "hang", "the page's process ended; the page loaded anew %.2f s " \
            "after the click" % (reloaded["time"] - clicked)
    last = max(r["time"] for r in reports)
    if now - last >= SILENT:
        return "hang", "no report for %.1f s, the last at %.2f s" % (
            now - last, last - clicked)
    # Standing still: every state of the last STILL seconds, playing, at
    # one time, with what comes next buffered.
    recent = [r for r in states if r["time"] >= now - still]
    if states and states[0]["time"] <= now - still and recent:
        times = [r["currentTime"] for r in recent]
        end = recent[-1]
        ahead = any(start <= end["currentTime"] + 0.1
                    and stop > end["currentTime"] + 1
                    for start, stop in end["buffered"])
        if (max(times) - min(times) < 0.1 and ahead
                and not any(r["paused"] or r["ended"] for r in recent)):
            return "stall", "still at %.2f s, readyState %d, %sseeking, %s " \
                "frames, buffered %s" % (
                    end["currentTime"], end["readyState"],
                    "" if end.get("seeking") else "not ", end.get("frames"),
                    end["buffered"])
    if now - clicked >= bound:
        return "other", "undecided after %.0f s" % bound
    return None


class Bench:

    def __init__(self, args, harness, media, players):
        self.args = args
        self.harness = harness
        self.media = media
        self.players = players
        self.records = []

    def setup(self):
        h, media, p = self.harness, self.media, self.players
        missing = [f for f in self.player_files() if not (p.PLAYERS_DIR / f).is_file()]
        if missing:
            raise RuntimeError("player fixtures missing (%s): npm ci in %s"
                               % (", ".join(missing), p.PLAYERS_DIR.parent))
        self.streams = Path(tempfile.mkdtemp(prefix="torvel-starts-streams-"))
        h.log("making the streams in", self.streams)
        renditions = media.make_renditions(self.streams)
        media.make_hls(self.streams / "hls-fmp4", renditions, "fmp4")
        media.make_hls(self.streams / "hls-ts", renditions, "mpegts")
        media.make_dash(self.streams / "dash", renditions)
        self.pulse = media.PulseAudio()
        self.pulse.start()
        self.x = h.XSession()
        self.x.start()
        self.server = h.FrontendServer(self.args.url)
        self.server.start()
        for kind in p.STREAMS:
            media.serve_tree(self.server, "/streams/%s/" % kind,
                             self.streams / kind)
        for path in self.player_files():
            self.server.serve_file("/players/" + os.path.basename(path),
                                   p.PLAYERS_DIR / path,
                                   media.CONTENT_TYPES[".js"])

    def teardown(self):
        for part in ("server", "x", "pulse"):
            thing = getattr(self, part, None)
            if thing is not None:
                (thing.close if part == "server" else thing.stop)()
        if getattr(self, "streams", None):
            shutil.rmtree(self.streams, ignore_errors=True)

    def player_files(self):
        return [*self.players.PLAYER_FILES.values(), self.players.SHAKA_WORKER]

    def page(self, player, stream):
        p = self.players
        return (PAGE.replace("@REPORT@", self.harness.REPORT_SCRIPT)
                .replace("@FILE@", os.path.basename(p.PLAYER_FILES[player]))
                .replace("@SHAKA_WORKER@", os.path.basename(p.SHAKA_WORKER))
                .replace("@PLAYER@", player).replace("@STREAM_KIND@", stream)
                .replace("@STREAM@", p.STREAMS[stream])
                .replace("@LAST@", str(LAST_EVENTS))
                .replace("@EVERY@", str(int(REPORT_EVERY * 1000))))

    def wait(self, prog, predicate, what):
        value = self.harness.wait_until(lambda: predicate() or not prog.alive())
        if not prog.alive():
            raise StartFailed("the program exited (%s) waiting for %s"
                              % (prog.proc.returncode, what))
        if not value:
            raise StartFailed("no %s" % what)
        return value

    def one_start(self, player, stream, index):
        h = self.harness
        self.server.serve("/", self.page(player, stream))
        self.server.reset()
        self.x.park_pointer()
        name = "%s-%s-%02d" % (player.replace(" ", "-").lower(), stream, index)
        home = h.make_home(prefix="torvel-starts-home-")
        prog = h.Program(self.x, home, env=dict(self.pulse.env(), **self.args.env),
                         name=name)
        record = {"player": player, "stream": stream, "start": index,
                  "log": str(prog.stderr_path), "env": self.args.env}
        began = time.monotonic()
        prog.start()
        below = []
        try:
            try:
                launcher = self.wait(prog, lambda: self.x.search(h.LAUNCHER_TITLE),
                                     "launcher window")[0]
                self.x.settled_shot(launcher)
                geo = self.x.info(launcher)
                self.x.click(launcher, geo["width"] // 2, geo["height"] - 52)
                service = self.wait(prog, lambda: self.x.search(h.SERVICE_TITLE),
                                    "service window")[0]
                self.wait(prog, lambda: any(r.get("event") == "load"
                                            for r in self.server.reports),
                          "page load")
                self.wait(prog, lambda: self.x.hidden(launcher),
                          "launcher hidden")
            except (StartFailed, AssertionError) as failure:
                record.update(outcome="other", detail=str(failure))
                return record
            below = h.descendants(prog.proc.pid)
            clicked = time.monotonic()
            record["opened"] = round(clicked - began, 2)
            self.x.click(service, 320, 180)
            while True:
                time.sleep(0.1)
                with self.server._cond:
                    reports = list(self.server.reports)
                verdict = classify(reports, clicked, time.monotonic(),
                                   self.args.still, self.args.bound)
                if verdict is None and not prog.alive():
                    verdict = ("other", "the program exited (%s)"
                               % prog.proc.returncode)
                if verdict:
                    break
                below = h.descendants(prog.proc.pid) or below
            record.update(outcome=verdict[0], detail=verdict[1],
                          decided=round(time.monotonic() - clicked, 2))
            states = [r for r in reports if r.get("event") == "state"]
            if states:
                last = {k: v for k, v in states[-1].items()
                        if k not in ("seq", "time", "player", "stream")}
                record["last_state"] = last
            events = [r.get("events") for r in reports if r.get("events")]
            record["events"] = events[-1] if events else []
            record["processes"] = sorted({comm for _, comm in below})
            return record
        finally:
            prog.stop()
            # The engine's page and network processes live in a sandbox,
            # which may put them in a session of their own.
            for pid, _ in below:
                try:
                    os.kill(pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            shutil.rmtree(home, ignore_errors=True)
            # The next start must not find this one's windows.
            h.wait_until(lambda: not (self.x.search(h.LAUNCHER_TITLE, visible=False)
                                      or self.x.search(h.SERVICE_TITLE, visible=False)),
                         timeout=10)

    def run(self, cases, starts):
        for player, stream in cases:
            for index in range(1, starts + 1):
                record = self.one_start(player, stream, index)
                self.records.append(record)
                self.harness.log("%s on %s, start %d/%d: %s (%s)" % (
                    player, stream, index, starts, record["outcome"],
                    record.get("detail", "")))
                self.save()

    def save(self):
        path = self.args.out / "starts.json"
        path.write_text(json.dumps(self.records, indent=1))

    def table(self, cases, starts):
        lines = ["%-14s %-9s %s" % ("player", "stream", " ".join(
            "%6s" % o for o in OUTCOMES)) + "    of"]
        for player, stream in cases:
            mine = [r for r in self.records
                    if r["player"] == player and r["stream"] == stream]
            lines.append("%-14s %-9s %s    %d" % (player, stream, " ".join(
                "%6d" % sum(r["outcome"] == o for r in mine)
                for o in OUTCOMES), len(mine)))
        return "\n".join(lines)


class StartFailed(Exception):
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--url", required=True,
                        help="the loopback front-end address the program was built with")
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--starts", type=int,
                        default=int(os.environ.get("STARTS_N") or 20))
    parser.add_argument("--only", action="append", default=[],
                        metavar="PLAYER:STREAM",
                        help="only these cases (PLAYER or STREAM may be *)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="in the program's environment too (TORVEL_ENGINE_MENDS=off, "
                        "say, to see what the engine does unmended)")
    parser.add_argument("--still", type=float, default=STILL,
                        help="seconds of standing still that make a stall (%(default)s)")
    parser.add_argument("--bound", type=float, default=BOUND,
                        help="seconds from the click to an outcome (%(default)s)")
    parser.add_argument("--load", type=int, default=0, metavar="N",
                        help="N busy loops beside the starts, on the CPUs the benchmark "
                        "may use (taskset -c LIST bench/starts.sh ... for a smaller "
                        "machine): a machine busy with something else")
    args = parser.parse_args()
    args.env = dict(item.partition("=")[::2] for item in args.env)
    args.out.mkdir(parents=True, exist_ok=True)
    os.environ.update(TORVEL_LAUNCHER=args.program, TORVEL_FRONTEND_URL=args.url,
                      TORVEL_E2E_ARTIFACTS=str(args.out))
    sys.path.insert(0, str(E2E))
    import harness
    import media
    import test_players as players
    # Every player the end-to-end tests play, each on every stream kind it
    # is made for, with the case they skip too: a start rate says how often.
    cases = [*players.CASES, *players.KNOWN_LIMITS]
    cases = list(dict.fromkeys(cases))

    def wanted(case):
        if not args.only:
            return True
        for only in args.only:
            player, _, stream = only.partition(":")
            if player in ("*", case[0]) and stream in ("", "*", case[1]):
                return True
        return False

    cases = [c for c in cases if wanted(c)]
    if not cases:
        print("no case matches %s" % args.only, file=sys.stderr)
        return 2
    bench = Bench(args, harness, media, players)
    cpus = sorted(os.sched_getaffinity(0))
    print("on %d CPUs (%s), %d busy loops beside" % (
        len(cpus), ",".join(map(str, cpus)), args.load), flush=True)
    # Plain processes that never block: each takes a CPU's whole share the
    # scheduler gives it, as a build or a second program would.
    loads = [subprocess.Popen(["sh", "-c", "while :; do :; done"],
                              stdin=subprocess.DEVNULL, start_new_session=True)
             for _ in range(args.load)]
    try:
        bench.setup()
        bench.run(cases, args.starts)
    except (RuntimeError, OSError) as error:
        print("the benchmark could not run: %s" % error, file=sys.stderr)
        return 2
    finally:
        bench.teardown()
        for load in loads:
            load.kill()
            load.wait()
    print()
    print(bench.table(cases, args.starts))
    print("\nrecords in %s" % (args.out / "starts.json"))
    return 0 if all(r["outcome"] == "plays" for r in bench.records) else 1


if __name__ == "__main__":
    sys.exit(main())
