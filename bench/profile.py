"""Where the launcher's start-up time and memory go: the same outside measurements as
bench/bench.py, on variants that each take one suspect away.

    dbus-run-session -- /usr/bin/python3 bench/profile.py --program BIN --floor BIN \
        --xwatch BIN --xclick BIN --site DIR --port PORT --out DIR [--runs N] [--picture-cost BIN]

bench/profile.sh builds what this needs and calls it. Variants:
  floor                     the toolkit floor as in the table (GL renderer, no GApplication)
  floor, cairo              GSK_RENDERER=cairo: no GL context, no texture upload
  floor, GApplication       the floor inside a GtkApplication that owns a name on the bus
  floor, 1920x1080 picture  the smaller rendition, when the bundle has one
  launcher                  the program as in the table
  launcher, cairo           the program with GSK_RENDERER=cairo
and, for the launcher, its memory by process and by mapped object, at rest and with the page
shown.
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import bench as b  # noqa: E402  (the measuring code is shared, not copied)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def front(bench, which):
    """Switches what the loopback server answers for "/" (see bench/serve.py)."""
    import urllib.request
    urllib.request.urlopen(urllib.request.Request(bench.url + "bench/front", data=which.encode(),
                                                  method="POST"), timeout=5).read()


def with_plain_page(bench, runner):
    front(bench, "plain")
    try:
        return runner()
    finally:
        front(bench, "full")


def strace_start(bench):
    """The launcher's start under strace -c -f, closed a second after its first paint the way
    a user closes it, so strace writes its summary."""
    run = b.Run(bench, "strace")
    d = bench.desktop
    summary = Path(bench.out, "strace-start.txt")
    try:
        t0 = run.start(["strace", "-f", "-c", "-o", str(summary), bench.args.program], run.env())
        win = d.window_titled(b.LAUNCHER_TITLE, t0)
        painted = d.wait_event("painted", win, t0)["t"]
        time.sleep(max(0.0, (painted + 1000 - b.now_ms()) / 1e3))
        run.finish(close_window=win)
        return summary.read_text() if summary.exists() else None
    except b.RunFailed as error:
        b.log("strace run FAILED:", error)
        return None
    finally:
        run.finish()


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "floor", "xwatch", "xclick", "site", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--picture-cost")
    parser.add_argument("--small-picture", default="",
                        help="resource path of a smaller rendition, if the bundle has one")
    parser.add_argument("--strace", action="store_true",
                        help="also count the launcher's system calls up to its first paint")
    args = parser.parse_args()
    args.only = ""
    bench = b.Bench(args)
    b.atexit.register(b.cleanup)

    # One shader cache kept across runs, filled by the warm-up round: what a second start on
    # the same desktop finds, where every other run here starts with an empty one.
    shader_cache = {"MESA_SHADER_CACHE_DIR": str(Path(args.out, "mesa-shader-cache"))}
    variants = [
        ("floor", lambda: b.run_floor(bench)),
        ("floor, warm shader cache", lambda: b.run_floor(bench, extra_env=shader_cache)),
        ("floor, GSK_RENDERER=cairo", lambda: b.run_floor(bench, extra_env={
            "GSK_RENDERER": "cairo"})),
        ("floor, GApplication + bus name", lambda: b.run_floor(bench, extra_args=["--app"])),
        ("launcher", lambda: b.run_program(bench)),
        ("launcher, GSK_RENDERER=cairo", lambda: b.run_program(bench, extra_env={
            "GSK_RENDERER": "cairo"})),
        ("launcher, warm shader cache", lambda: b.run_program(bench, extra_env=shader_cache)),
        ("launcher, near-empty page", lambda: with_plain_page(
            bench, lambda: b.run_program(bench))),
    ]
    if args.small_picture:
        variants.insert(3, ("floor, 1920x1080 rendition",
                            lambda: b.run_floor(bench, extra_args=[args.small_picture])))

    results = defaultdict(list)
    strace_summary = None
    try:
        bench.start()
        if args.strace:
            strace_summary = strace_start(bench)
        for round_no in range(args.runs + 1):
            bench.counting = round_no > 0
            for name, runner in variants:
                try:
                    result = runner()
                except b.RunFailed as error:
                    b.log(name, "FAILED:", error)
                    continue
                if bench.counting:
                    results[name].append(result)
                b.log(name, "round", round_no, {k: round(v) for k, v in result.items()
                                                if isinstance(v, float)})
    finally:
        bench.stop()
        b.cleanup()

    lines = []
    say = lines.append
    say("Start-up and memory by variant (medians of %d runs; ms from exec; PSS in MB)"
        % args.runs)
    say("%-34s %9s %9s %11s %9s %10s %10s" % ("variant", "->map", "map->paint", "->painted",
                                               "PSS", "anon", "file"))
    for name, _ in variants:
        runs = results.get(name, [])
        to_map = median([r.get("start_to_map") for r in runs])
        to_paint = median([r.get("start_to_paint") for r in runs])
        pss = [r.get("pss_alone") or {} for r in runs]
        say("%-34s %9.0f %9.0f %11.0f %9.1f %10.1f %10.1f" % (
            name, to_map or 0, (to_paint or 0) - (to_map or 0), to_paint or 0,
            (median([p.get("Pss") for p in pss]) or 0) / 1024,
            (median([p.get("Pss_Anon") for p in pss]) or 0) / 1024,
            (median([p.get("Pss_File") for p in pss]) or 0) / 1024))

    for name in ("launcher", "launcher, GSK_RENDERER=cairo", "launcher, warm shader cache",
                 "launcher, near-empty page"):
        runs = results.get(name, [])
        if not runs:
            continue
        say("")
        say("%s: the tree with the page shown, by process (median PSS MB: total/anon/file)"
            % name)
        by_comm = defaultdict(list)
        for r in runs:
            sums = defaultdict(lambda: [0, 0, 0])
            for proc in r.get("tree", {}).values():
                s = sums[proc["comm"]]
                s[0] += proc["Pss"]
                s[1] += proc["Pss_Anon"]
                s[2] += proc["Pss_File"]
            for comm, s in sums.items():
                by_comm[comm].append(s)
        for comm, samples in sorted(by_comm.items(), key=lambda kv: -median(
                [s[0] for s in kv[1]])):
            say("  %-18s %7.1f %7.1f %7.1f" % (comm, *(median([s[i] for s in samples]) / 1024
                                                       for i in range(3))))
        ticks = defaultdict(list)
        for r in runs:
            for comm, t in r.get("cpu_rest", {}).get("ticks_by_process", {}).items():
                ticks[comm].append(t)
        say("  rest CPU by process over %.0f s (median ticks of 1/%d s): %s" % (
            b.CPU_WINDOW, b.CLK_TCK, ", ".join("%s %g" % (c, median(v))
                                               for c, v in sorted(ticks.items()))))
        say("  total %.1f MB; rest CPU %.2f %% (schedstat %.2f %%)" % (
            median([r.get("pss_tree") for r in runs]) / 1024,
            median([r["cpu_rest"]["pct"] for r in runs if "cpu_rest" in r]),
            median([r["cpu_rest"]["pct_schedstat"] for r in runs if "cpu_rest" in r])))
        say("  click -> service window mapped %.0f ms, -> first request %.0f ms, -> loaded "
            "%.0f ms (page's own clock: load at %.0f ms); hand-off %.0f ms" % (
                median([r.get("click_to_service_map") for r in runs]),
                median([r.get("click_to_first_request") for r in runs]),
                median([r.get("click_to_loaded") for r in runs]),
                median([(r.get("page_report") or {}).get("now") for r in runs]),
                median([r.get("handoff") for r in runs])))

    for name in ("floor", "launcher"):
        runs = [r for r in results.get(name, []) if r.get("pss_by_object")]
        if runs:
            say("")
            say("%s at rest, PSS by mapped object (kB, first counted run):" % name)
            for obj, kb in runs[0]["pss_by_object"][:16]:
                say("  %8d  %s" % (kb, obj))
            for proc, objects in runs[0].get("tree_by_object", {}).items():
                say("%s, %s with the page shown, PSS by mapped object (kB):" % (name, proc))
                for obj, kb in objects[:12]:
                    say("  %8d  %s" % (kb, obj))

    if strace_summary:
        say("")
        say("System calls of the launcher from exec to its first paint + 1 s (strace -c -f; "
            "tracing slows it, so only the counts mean anything):")
        for line in strace_summary.splitlines()[:22]:
            say("  " + line)

    if args.picture_cost:
        say("")
        say("The picture, decoded outside any window (bench/picture_cost.c):")
        env = dict(b.os.environ)
        # A display of its own: GTK needs one to initialise, and nothing else may be on it.
        desk = b.Desktop(Path(args.out), args.xwatch)
        try:
            desk.start()
            env["DISPLAY"] = desk.display
            out = subprocess.run([args.picture_cost, "5"], env=env, capture_output=True,
                                 text=True, timeout=120).stdout
        finally:
            desk.stop()
        groups = defaultdict(list)
        for line in out.splitlines():
            key, _, rest = line.partition(" ")
            groups[key].append(float(rest.split()[0]))
        for key, values in groups.items():
            say("  %-24s median %.1f ms, min %.1f ms (%d tries)" % (
                key, statistics.median(values), min(values), len(values)))

    text = "\n".join(lines)
    Path(args.out, "profile.txt").write_text(text + "\n")
    Path(args.out, "profile.json").write_text(json.dumps(results, indent=1,
                                                         ensure_ascii=False))
    print(text)


if __name__ == "__main__":
    main()
