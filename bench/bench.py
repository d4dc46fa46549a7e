"""Measures the launcher against its references and prints one table.

    dbus-run-session -- /usr/bin/python3 bench/bench.py --program BIN --floor BIN \
        --engine-floor BIN --xwatch BIN --xclick BIN --site DIR --port PORT --out DIR \
        [--runs N]

bench/run.sh builds everything and calls this; see bench/README.md for what each figure is and
how it is taken. Everything is observed from outside the programs: window events from the X
server (bench/xwatch), clicks made and stamped by bench/xclick, the page's load report from
the loopback server's log (bench/serve.py), memory and CPU time from /proc. Nothing is asked of
the programs themselves, so the program and its references are measured the same way.

Runs are sequential and interleaved (floor, program, browser and the rest; then again), after
one warm-up round that is not counted: every contender then starts with the libraries and the
site in the page cache, and with a cold profile of its own (a fresh HOME, XDG folders inside
it, for every run). Every wait is bounded; whatever is started is killed by its process id
when its run ends, and again on exit.
"""

import argparse
import atexit
import json
import os
import platform
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from collections import defaultdict
from pathlib import Path

LIMIT = 30.0          # no single wait is longer than this (s)
REST_BEFORE_PSS = 3.0  # launcher alone: PSS this long after its first paint (s)
SETTLE = 5.0          # page shown: tree measured this long after load and hand-off (s)
CPU_WINDOW = 10.0     # rest CPU is taken over this long (s)
PLAY_SETTLE = 3.0     # playback: measured from this long after the film starts (s)
PLAY_WINDOW = 15.0    # playback CPU is taken over this long (s)
PLAY_ROUNDS = 3       # playback is measured in the first this many counted rounds
# The sizes a viewer watches a film at: the service window's own (1280 x 720, as Chromium's
# --window-size), maximized by the window manager, and the page's own fullscreen (a click on
# the film, as on a player's button).
FILM_SIZES = ("window", "maximized", "fullscreen")
FILM_PAGES = {"progressive": "progressive MP4", "mse": "MSE"}
HANDOFF_MS = 2000.0
CLK_TCK = os.sysconf("SC_CLK_TCK")

LAUNCHER_TITLE = "TORVEL Launcher"
SERVICE_TITLE = "TORVEL"
FLOOR_TITLE = "bench floor"
ENGINE_FLOOR_TITLE = "bench engine floor"
# The front page's background (make_site.py's --bg): xwatch tells the page's first paint by it.
PAGE_COLOUR = "0b0d12"
# A browser already running has finished starting by then: its window is drawn, its helper
# processes are up, its profile is written.
RUNNING_SETTLE = 3.0

CHROMIUM_FLAGS = [
    # Root cannot use the browser's own sandbox; the rest keep it off the network it
    # cannot reach anyway, and skip the first-run dialogs, which a returning user does not see.
    "--no-sandbox", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-quic",
    # The same viewport as the service window, so both engines lay out and draw the same area.
    "--window-size=1280,720",
]

# The desktop's scale (--scale): 2 is a HiDPI screen, 3840 x 2160 pixels, on which GTK draws
# each logical pixel as two by two (GDK_SCALE) and Chromium likewise (its device scale factor).
SCALE = 1
SCREEN = (1920, 1080)

started = []  # every Popen, killed on exit if still running
tree_pids = set()  # every process ever found in a contender's tree


def log(*parts):
    print("[bench %s]" % time.strftime("%H:%M:%S"), *parts, file=sys.stderr, flush=True)


def now_ms():
    return time.monotonic() * 1e3


class RunFailed(Exception):
    pass


# --------------------------------------------------------------------------
# Line streams: the window watcher and the server


class Stream:
    """Reads a helper's stdout line by line in a thread, keeps every line (time-stamped by the
    helper itself) and copies it to a log file."""

    def __init__(self, proc, log_path, parse):
        self.proc = proc
        self.entries = []
        self.cond = threading.Condition()
        self.parse = parse
        self.log = open(log_path, "w", buffering=1)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.log.write(line + "\n")
            entry = self.parse(line)
            if entry is None:
                continue
            with self.cond:
                self.entries.append(entry)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait(self, predicate, since, timeout=LIMIT, what="an event"):
        """The first entry stamped at or after `since` (ms) that satisfies predicate."""
        deadline = time.monotonic() + min(timeout, LIMIT)
        with self.cond:
            while True:
                for entry in self.entries:
                    if entry["t"] >= since and predicate(entry):
                        return entry
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RunFailed("timed out waiting for %s" % what)
                self.cond.wait(min(left, 0.5))

    def find(self, predicate, since):
        with self.cond:
            return [e for e in self.entries if e["t"] >= since and predicate(e)]


def parse_xwatch(line):
    parts = line.split(" ", 4)
    if len(parts) < 3:
        return None
    if parts[1] == "page-armed":  # its field is a colour, not a window
        return {"t": float(parts[0]), "event": parts[1], "win": None}
    entry = {"t": float(parts[0]), "event": parts[1], "win": int(parts[2], 16)}
    # A window mapped before its watch was in place is timed when the watch saw it, as the
    # benchmark always has: its windows are created after the watch, so this is rare.
    if entry["event"] == "map-already":
        entry["event"] = "map"
    if entry["event"] == "reparent" and len(parts) >= 4:
        entry["parent"] = int(parts[3], 16)
    if entry["event"] == "updates" and len(parts) >= 4:
        entry["count"] = int(parts[3])
    if entry["event"] == "create" and len(parts) >= 5:
        entry["override"] = parts[4].strip() == "1"
    if entry["event"] == "name" and len(parts) >= 4:
        entry["pid"] = int(parts[3])
        entry["title"] = parts[4] if len(parts) > 4 else ""
    return entry


def parse_server(line):
    t, _, rest = line.partition(" ")
    kind, _, rest = rest.partition(" ")
    entry = {"t": float(t), "event": kind}
    if kind == "LOADED":
        try:
            entry["report"] = json.loads(rest)
        except ValueError:
            entry["report"] = {"raw": rest}
    else:
        entry["path"] = rest.split(" ", 1)[0]
    return entry


# --------------------------------------------------------------------------
# The desktop: Xvfb, openbox, the window watcher


class Desktop:
    def __init__(self, out, xwatch, xclick=None):
        self.out = out
        self.xwatch_bin = xwatch
        self.xclick_bin = xclick
        self.display = None
        self.xvfb = self.wm = self.watch = None
        self.events = None
        self.wm_home = None

    def env(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        return env

    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                           "%dx%dx24" % SCREEN,
                           "-nolisten", "tcp"], pass_fds=(write_end,),
                          stderr=open(self.out / "xvfb.log", "wb"))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + LIMIT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                raise SystemExit("Xvfb did not start; see %s" % (self.out / "xvfb.log"))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

        self.wm_home = tempfile.mkdtemp(prefix="torvel-bench-wm-")
        wm_env = self.env()
        wm_env.update(HOME=self.wm_home, XDG_CONFIG_HOME=self.wm_home + "/.config",
                      XDG_CACHE_HOME=self.wm_home + "/.cache")
        self.wm = spawn(["openbox"], env=wm_env, stderr=open(self.out / "openbox.log", "wb"))
        deadline = time.monotonic() + LIMIT
        while self.x(["wmctrl", "-m"], check=False).returncode != 0:
            if time.monotonic() > deadline or self.wm.poll() is not None:
                raise SystemExit("openbox did not start; see %s" % (self.out / "openbox.log"))
            time.sleep(0.1)

        self.watch = spawn([self.xwatch_bin], env=self.env(), stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE,
                           stderr=open(self.out / "xwatch.stderr", "wb"))
        self.events = Stream(self.watch, self.out / "xwatch.log", parse_xwatch)
        self.events.wait(lambda e: e["event"] == "ready", 0, what="the window watcher")
        log("desktop", self.display, "ready")

    def x(self, argv, check=True):
        return subprocess.run(argv, env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=check, timeout=LIMIT)

    def park_pointer(self):
        self.x(["xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1)])

    def click(self):
        """Clicks where the pointer is; returns xclick's stamps (ms): just before it sent the
        press and the release, and when the tool had returned. A figure timed from a click is
        timed from the release, when a button activates."""
        out = self.x([self.xclick_bin]).stdout
        returned = now_ms()
        stamps = {kind: float(t) for t, kind in (line.split() for line in out.splitlines())}
        return dict(stamps, returned=returned)

    def watch_pages(self, on):
        """Has xwatch report the first paint of the front page in every window from now on
        (its "page" events), or stop looking (its damage checks would cost the server during
        a film)."""
        since = now_ms()
        self.watch.stdin.write(("page %s\n" % PAGE_COLOUR if on else "page off\n").encode())
        self.watch.stdin.flush()
        if on:
            self.events.wait(lambda e: e["event"] == "page-armed", since,
                             what="the watch for the page")

    def updates(self, win):
        """The damage reports `win` has had since its map (xwatch's "updates"), each one a
        frame or a part of one that reached the X server, and when xwatch counted them (ms)."""
        since = now_ms()
        self.watch.stdin.write(("updates 0x%x\n" % win).encode())
        self.watch.stdin.flush()
        answer = self.events.wait(lambda e: e["event"] == "updates" and e["win"] == win, since,
                                  what="the window's updates")
        if answer["count"] < 0:
            raise RunFailed("window 0x%x is not mapped" % win)
        return answer["count"], answer["t"]

    def page_painted(self, since, win=None, exclude=(), what="the page's first paint"):
        """The first paint of the page after `since`, in `win`, or else in any client's window
        but those excluded; its time (ms). The window manager's frames are watched too, and
        show a client's page with their title bar around it: not a paint of their own."""
        def frame(candidate):
            return bool(self.events.find(
                lambda e: e["event"] == "reparent" and e.get("parent") == candidate, 0))

        def match(e):
            if e["event"] != "page":
                return False
            if win is not None:
                return e["win"] == win
            return e["win"] not in exclude and not frame(e["win"])
        return self.events.wait(match, since, what=what)["t"]

    def stop(self):
        for proc in (self.watch, self.wm, self.xvfb):
            stop_process(proc)
        if self.wm_home:
            shutil.rmtree(self.wm_home, ignore_errors=True)

    # -- window events ----------------------------------------------------

    def window_titled(self, title, since, pid=None, what=None):
        """A window the user sees with that title: not an override-redirect one, such as the
        hidden 1 x 1 window GDK names after the application. The X server gives a client's
        window ids to later clients again, so what counts is the window's latest creation."""
        def match(e):
            if e["event"] != "name" or e["title"] != title or (
                    pid is not None and e["pid"] not in (0, pid)):
                return False
            created = [c for c in self.events.find(
                lambda c: c["event"] == "create" and c["win"] == e["win"], 0) if c["t"] <= e["t"]]
            return not (created and created[-1].get("override"))
        return self.events.wait(match, since, what=what or "a window titled %r" % title)["win"]

    def wait_event(self, event, win, since, what=None):
        return self.events.wait(lambda e: e["event"] == event and e["win"] == win, since,
                                what=what or "%s of window 0x%x" % (event, win))


# --------------------------------------------------------------------------
# Processes


def spawn(argv, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    # Each in a session of its own, so that a terminal's signals reach only the benchmark.
    proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
    started.append(proc)
    return proc


def stop_process(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


def read_stat(pid):
    """(ppid, comm, start time in ticks, utime+stime, cutime+cstime) or None if gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            data = f.read()
    except OSError:
        return None
    close = data.rindex(")")
    comm = data[data.index("(") + 1:close]
    f = data[close + 2:].split()
    return {"pid": pid, "ppid": int(f[1]), "comm": comm, "start": int(f[19]),
            "ticks": int(f[11]) + int(f[12]), "child_ticks": int(f[13]) + int(f[14])}


def all_pids():
    return [int(d) for d in os.listdir("/proc") if d.isdigit()]


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def find_tree(root, marker, home):
    """Every process of one contender's run.

    The tree is the root's descendants (walking parent links over all of /proc) plus every
    process carrying this run's marker: the variable TORVEL_BENCH_RUN=<token> set in the
    contender's environment, or the run's private HOME on its command line. The walk finds
    what the engines start through bubblewrap (bwrap forks the sandboxed process, so the web
    process and the D-Bus proxy stay descendants of the program, one bwrap level down and in a
    PID namespace of their own); the markers catch what leaves the tree on purpose, such as the
    browser's crash handlers, which detach and are re-parented to init, and they would catch
    an engine process spawned by a helper daemon. Markers are unique to the run, so nothing
    of another run, or of anyone else's tests on the same machine, can be counted."""
    stats = {}
    children = defaultdict(list)
    for pid in all_pids():
        st = read_stat(pid)
        if st:
            stats[pid] = st
            children[st["ppid"]].append(pid)
    found = set()
    todo = [root] if root in stats else []
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.add(pid)
            todo.extend(children[pid])
    env_marker = b"TORVEL_BENCH_RUN=" + marker.encode()
    home_marker = home.encode()
    for pid in stats:
        if pid in found:
            continue
        if env_marker in read_bytes("/proc/%d/environ" % pid).split(b"\0") or \
                home_marker in read_bytes("/proc/%d/cmdline" % pid):
            found.add(pid)
    tree_pids.update(found)
    return {pid: stats[pid] for pid in found}


def pss_kb(pid):
    """PSS and its anonymous/file split, kB, from smaps_rollup; None if the process is gone."""
    text = read_bytes("/proc/%d/smaps_rollup" % pid).decode()
    fields = dict(re.findall(r"^(\w+):\s+(\d+) kB", text, re.M))
    if "Pss" not in fields:
        return None
    return {k: int(fields.get(k, 0)) for k in ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem", "Rss")}


def pss_by_object(pid, top=25):
    """PSS per mapped object (file, or [heap]/anonymous), kB, largest first."""
    sizes = defaultdict(int)
    name = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    parts = line.split(None, 5)
                    name = parts[5].strip() if len(parts) > 5 else "[anon]"
                elif first == "Pss:" and name is not None:
                    sizes[name] += int(line.split()[1])
    except OSError:
        return []
    return sorted(sizes.items(), key=lambda kv: -kv[1])[:top]


def tree_pss(tree):
    per = {}
    for pid, st in tree.items():
        p = pss_kb(pid)
        if p:
            per[pid] = dict(p, comm=st["comm"])
    return sum(p["Pss"] for p in per.values()), per


def thread_runtimes_ns(pid):
    """CPU time of each live thread of the process in ns (schedstat): a finer cross-check of
    the tick counts in stat, blind to threads that exit in between."""
    times = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return times
    for tid in tids:
        data = read_bytes("/proc/%d/task/%s/schedstat" % (pid, tid)).split()
        if data:
            times[int(tid)] = int(data[0])
    return times


def role(st, root, tree):
    """What a process is to its contender: "ui", the program's own process, which draws the
    windows (the launcher; Chromium's browser process, which Debian's wrapper script, the
    process started, starts under the same name); "page", the process that runs the page (the
    engine's web process, Chromium's renderers); "rest", everything else (network, sound,
    Chromium's GPU and utility processes, sandbox helpers)."""
    # Chromium rewrites its command line as one string with spaces.
    args = re.split(rb"[\0 ]", read_bytes("/proc/%d/cmdline" % st["pid"]))
    if st["comm"].startswith("WebKitWebProces") or b"--type=renderer" in args:
        return "page"
    started = tree.get(root)
    if st["pid"] == root or (started and st["ppid"] == root and st["comm"] == started["comm"]
                             and not any(a.startswith(b"--type=") for a in args)):
        return "ui"
    return "rest"


def cpu_at_rest(root, marker, home, seconds):
    """% of one core used by the whole tree over `seconds`: utime+stime (and the reaped
    children's cutime+cstime) of every process in it, before and after. A process that starts
    in between counts from zero; one that exits in between is lost, and is reported. Also by
    process name and by role()."""
    before = find_tree(root, marker, home)
    ns_before = {pid: thread_runtimes_ns(pid) for pid in before}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    after = find_tree(root, marker, home)
    ticks = 0
    ns = 0
    by_comm = defaultdict(int)
    by_role = defaultdict(int)
    for pid, st in after.items():
        old = before.get(pid)
        same = old is not None and old["start"] == st["start"]
        used = st["ticks"] + st["child_ticks"] - (
            old["ticks"] + old["child_ticks"] if same else 0)
        ticks += used
        by_comm[st["comm"]] += used
        by_role[role(st, root, after)] += used
        old_threads = ns_before.get(pid, {}) if same else {}
        for tid, runtime in thread_runtimes_ns(pid).items():
            ns += runtime - old_threads.get(tid, 0)
    lost = sorted(set(before) - set(after))
    return {"pct": 100.0 * ticks / CLK_TCK / elapsed,
            "pct_schedstat": 100.0 * ns / 1e9 / elapsed,
            "ticks_by_process": dict(by_comm), "ticks_by_role": dict(by_role),
            "processes": len(after), "lost": lost,
            "elapsed": elapsed}


def kill_tree(root, marker, home):
    for _ in range(3):
        tree = find_tree(root, marker, home)
        if not tree:
            return
        for pid in tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.2)


# --------------------------------------------------------------------------
# One run of each contender


class Run:
    """A fresh HOME (XDG folders and a private runtime folder inside) and a unique marker."""

    counter = 0

    def __init__(self, bench, name):
        Run.counter += 1
        self.bench = bench
        self.name = "%s-%d" % (name, Run.counter)
        self.home = Path(tempfile.mkdtemp(prefix="torvel-bench-%s-" % name))
        for sub in (".local/share", ".config", ".cache", ".local/state"):
            (self.home / sub).mkdir(parents=True)
        (self.home / "runtime").mkdir(mode=0o700)
        if os.environ.get("PULSE_SERVER", "").startswith("unix:"):
            (self.home / "runtime" / "pulse").mkdir()
            (self.home / "runtime" / "pulse" / "native").symlink_to(
                os.environ["PULSE_SERVER"][len("unix:"):])
        self.marker = "%s-%d-%d" % (name, os.getpid(), Run.counter)
        self.proc = None
        self.finished = False
        self.result = {"run": self.name}

    def env(self, toolkit=True):
        env = self.bench.desktop.env()
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.home / ".local/share"),
                   XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_CACHE_HOME=str(self.home / ".cache"),
                   XDG_STATE_HOME=str(self.home / ".local/state"),
                   XDG_RUNTIME_DIR=str(self.home / "runtime"),
                   TORVEL_BENCH_RUN=self.marker)
        if toolkit:
            env["GDK_BACKEND"] = "x11"
            for key in ("GTK_THEME", "GTK_DEBUG", "GDK_DEBUG", "GSK_RENDERER", "GTK_CSD",
                        "GDK_SCALE", "GDK_DPI_SCALE"):
                env.pop(key, None)
            if SCALE != 1:
                env["GDK_SCALE"] = str(SCALE)
        return env

    def start(self, argv, env):
        self.bench.desktop.park_pointer()
        out = self.bench.out
        with open(out / ("%s.stdout" % self.name), "wb") as stdout, \
                open(out / ("%s.stderr" % self.name), "wb") as stderr:
            t0 = now_ms()
            self.proc = spawn(argv, env=env, cwd=self.home, stdout=stdout, stderr=stderr)
        return t0

    def finish(self, close_window=None):
        """Close the way a user does when there is a window to close; then make sure nothing
        of the run is left. A program closed that way that ended with a non-zero status has
        it recorded."""
        if self.finished:
            return
        self.finished = True
        desktop = self.bench.desktop
        # A run that failed while the page was awaited leaves the watch off for the next.
        desktop.watch_pages(False)
        if self.proc and self.proc.poll() is None:
            if close_window is not None:
                desktop.x(["wmctrl", "-i", "-c", hex(close_window)], check=False)
            else:
                self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                log(self.name, "did not exit; killing it")
        if self.proc:
            kill_tree(self.proc.pid, self.marker, str(self.home))
            stop_process(self.proc, grace=2)
            if close_window is not None and self.proc.returncode not in (0, None):
                self.result["exit"] = self.proc.returncode
        shutil.rmtree(self.home, ignore_errors=True)


def run_floor(bench, extra_args=(), extra_env=None):
    run = Run(bench, "floor")
    d = bench.desktop
    try:
        t0 = run.start([bench.args.floor, *extra_args], dict(run.env(), **(extra_env or {})))
        win = d.window_titled(FLOOR_TITLE, t0, run.proc.pid)
        mapped = d.wait_event("map", win, t0)["t"]
        painted = d.wait_event("painted", win, mapped)["t"]
        run.result.update(start_to_paint=painted - t0, start_to_map=mapped - t0)
        time.sleep(max(0.0, (painted + REST_BEFORE_PSS * 1e3 - now_ms()) / 1e3))
        run.result["pss_alone"] = pss_kb(run.proc.pid)
        if bench.keep_smaps("floor"):
            run.result["pss_by_object"] = pss_by_object(run.proc.pid)
        run.finish(close_window=win)
        return run.result
    finally:
        run.finish()


def run_program(bench, extra_env=None):
    run = Run(bench, "launcher")
    d = bench.desktop
    try:
        t0 = run.start([bench.args.program], dict(run.env(), **(extra_env or {})))
        pid = run.proc.pid
        win = d.window_titled(LAUNCHER_TITLE, t0, pid)
        mapped = d.wait_event("map", win, t0)["t"]
        painted = d.wait_event("painted", win, mapped)["t"]
        run.result.update(start_to_paint=painted - t0, start_to_map=mapped - t0)

        time.sleep(max(0.0, (painted + REST_BEFORE_PSS * 1e3 - now_ms()) / 1e3))
        alone = find_tree(pid, run.marker, str(run.home))
        run.result["pss_alone"] = pss_kb(pid)
        run.result["processes_alone"] = sorted(st["comm"] for st in alone.values())
        # The engine is brought up while the launcher rests: what the whole tree holds then.
        run.result["pss_rest_tree"] = tree_pss(alone)[0]
        keep = bench.keep_smaps("launcher")
        if keep:
            run.result["pss_by_object"] = pss_by_object(pid)

        # Where a viewer clicks: the label's band, centred, above the bottom margin.
        d.x(["xdotool", "mousemove", "--window", str(win), str(480 * SCALE), str(488 * SCALE)])
        time.sleep(0.3)
        d.watch_pages(True)
        click = d.click()
        pressing, clicked = click["press"], click["release"]
        run.result["click_tool_returned"] = click["returned"] - clicked
        loaded = bench.server.wait(lambda e: e["event"] == "LOADED", clicked,
                                   what="the page's load report")
        run.result["click_to_loaded"] = loaded["t"] - clicked
        run.result["page_report"] = loaded.get("report")
        first = bench.server.wait(lambda e: e["event"] == "GET", pressing,
                                  what="the first request")
        run.result["click_to_first_request"] = first["t"] - clicked
        service = d.window_titled(SERVICE_TITLE, pressing, pid, what="the service window")
        service_mapped = d.wait_event("map", service, pressing)["t"]
        run.result["click_to_service_map"] = service_mapped - clicked
        run.result["click_to_paint"] = d.page_painted(clicked, service) - clicked
        d.watch_pages(False)
        unmapped = d.wait_event("unmap", win, service_mapped,
                                what="the launcher to be hidden")["t"]
        run.result["handoff"] = unmapped - service_mapped
        served = bench.server.find(lambda e: e["event"] == "GET", clicked)
        run.result["requests"] = len(served)

        settle_until = max(loaded["t"], unmapped) + SETTLE * 1e3
        time.sleep(max(0.0, (settle_until - now_ms()) / 1e3))
        tree = find_tree(pid, run.marker, str(run.home))
        total, per = tree_pss(tree)
        run.result["pss_tree"] = total
        run.result["tree"] = {str(p): v for p, v in per.items()}
        if keep:
            run.result["tree_by_object"] = {
                "%s %s" % (v["comm"], p): pss_by_object(p) for p, v in per.items()
                if v["Pss"] > 8192}
        run.result["cpu_rest"] = cpu_at_rest(pid, run.marker, str(run.home), CPU_WINDOW)
        run.finish(close_window=service)
        return run.result
    finally:
        run.finish()


def run_chromium(bench, extra_env=None):
    run = Run(bench, "chromium")
    try:
        profile = run.home / "chromium-profile"
        argv = ["chromium", "--app=" + bench.url, "--user-data-dir=" + str(profile)]
        argv += chromium_flags()
        bench.desktop.watch_pages(True)
        t0 = run.start(argv, dict(run.env(toolkit=False), **(extra_env or {})))
        pid = run.proc.pid
        loaded = bench.server.wait(lambda e: e["event"] == "LOADED", t0,
                                   what="the page's load report")
        run.result["start_to_loaded"] = loaded["t"] - t0
        run.result["page_report"] = loaded.get("report")
        first = bench.server.wait(lambda e: e["event"] == "GET", t0, what="the first request")
        run.result["start_to_first_request"] = first["t"] - t0
        # Its only window is the page's.
        run.result["start_to_paint"] = bench.desktop.page_painted(t0) - t0
        bench.desktop.watch_pages(False)
        time.sleep(max(0.0, (loaded["t"] + SETTLE * 1e3 - now_ms()) / 1e3))
        tree = find_tree(pid, run.marker, str(run.home))
        total, per = tree_pss(tree)
        run.result["pss_tree"] = total
        run.result["tree"] = {str(p): v for p, v in per.items()}
        run.result["cpu_rest"] = cpu_at_rest(pid, run.marker, str(run.home), CPU_WINDOW)
        # The browser saves its session and ends on SIGTERM, as on a desktop's log-out.
        run.finish()
        return run.result
    finally:
        run.finish()


def run_engine_floor(bench, new_view=False):
    """The engine's floor (engine_floor.c): a click into its window, which shows its web view
    on an empty page, loads the page there (or, new_view, in a new view it makes at the click,
    as the program does); timed from the click as the program is."""
    run = Run(bench, "engine-floor-new-view" if new_view else "engine-floor")
    d = bench.desktop
    try:
        argv = [bench.args.engine_floor] + (["--new-view"] if new_view else []) + [bench.url]
        t0 = run.start(argv, run.env())
        win = d.window_titled(ENGINE_FLOOR_TITLE, t0, run.proc.pid)
        mapped = d.wait_event("map", win, t0)["t"]
        # As long as the program is given between its first paint and the click: the view's
        # processes are up by then.
        time.sleep(max(0.0, (mapped + REST_BEFORE_PSS * 1e3 - now_ms()) / 1e3))
        d.x(["xdotool", "mousemove", "--window", str(win), str(640 * SCALE), str(360 * SCALE)])
        time.sleep(0.3)
        d.watch_pages(True)
        click = d.click()
        clicked = click["release"]
        loaded = bench.server.wait(lambda e: e["event"] == "LOADED", clicked,
                                   what="the page's load report")
        run.result["click_to_loaded"] = loaded["t"] - clicked
        first = bench.server.wait(lambda e: e["event"] == "GET", clicked,
                                  what="the first request")
        run.result["click_to_first_request"] = first["t"] - clicked
        run.result["click_to_paint"] = d.page_painted(clicked, win) - clicked
        d.watch_pages(False)
        # When the program had the click: how long the input took to reach a program.
        out = (bench.out / ("%s.stdout" % run.name)).read_text().split()
        if len(out) >= 2 and out[1] == "input":
            run.result["click_delivered"] = float(out[0]) - clicked
        run.finish(close_window=win)
        return run.result
    finally:
        run.finish()


def run_chromium_running(bench):
    """Chromium already running, with one window open (an empty page), opens the page as a
    new app window: a second `chromium --app=URL` with the same profile hands the address to
    the running browser and exits. Timed from that command's exec."""
    run = Run(bench, "chromium-running")
    d = bench.desktop
    try:
        profile = run.home / "chromium-profile"
        env = run.env(toolkit=False)
        first_argv = ["chromium", "--app=about:blank", "--user-data-dir=" + str(profile)]
        t0 = run.start(first_argv + chromium_flags(), env)
        window = d.events.wait(lambda e: e["event"] == "map", t0, what="Chromium's first window")
        time.sleep(RUNNING_SETTLE)
        d.watch_pages(True)
        argv = ["chromium", "--app=" + bench.url, "--user-data-dir=" + str(profile)]
        with open(bench.out / ("%s.second.stderr" % run.name), "wb") as stderr:
            t1 = now_ms()
            second = spawn(argv + chromium_flags(), env=env, cwd=run.home,
                           stdout=subprocess.DEVNULL, stderr=stderr)
        loaded = bench.server.wait(lambda e: e["event"] == "LOADED", t1,
                                   what="the page's load report")
        run.result["exec_to_loaded"] = loaded["t"] - t1
        first = bench.server.wait(lambda e: e["event"] == "GET", t1, what="the first request")
        run.result["exec_to_first_request"] = first["t"] - t1
        run.result["exec_to_paint"] = d.page_painted(t1, exclude=(window["win"],)) - t1
        d.watch_pages(False)
        try:
            second.wait(timeout=LIMIT)
            run.result["second_exited"] = second.returncode
        except subprocess.TimeoutExpired:
            raise RunFailed("the second chromium did not hand its address over and exit")
        run.finish()
        return run.result
    finally:
        run.finish()


def chromium_flags():
    return CHROMIUM_FLAGS + (["--force-device-scale-factor=%d" % SCALE] if SCALE != 1 else [])


def show_front(bench, page):
    """What the loopback front-end serves at "/" from now on (serve.py's FRONTS)."""
    urllib.request.urlopen(urllib.request.Request(
        bench.url + "bench/front", data=page.encode(), method="POST"), timeout=LIMIT).close()


def report_of(kind):
    return lambda e: e["event"] == "LOADED" and e["report"].get("kind") == kind


def window_size(bench, win):
    """The window's size in pixels as the X server has it, or None once it is gone."""
    out = bench.desktop.x(["xwininfo", "-id", hex(win)], check=False).stdout
    found = dict(re.findall(r"^\s*(Width|Height): (\d+)", out, re.M))
    return (int(found["Width"]), int(found["Height"])) if len(found) == 2 else None


def show_film_at(bench, win, size, since):
    """Brings the film's window to `size` (FILM_SIZES) the way a viewer does, and waits until
    the X server has it there; returns the window's size then."""
    d = bench.desktop
    screen = SCREEN
    if size == "maximized":
        d.x(["wmctrl", "-i", "-r", hex(win), "-b", "add,maximized_vert,maximized_horz"])
        done = lambda got: got and got[0] >= screen[0] - 20 and got[1] >= screen[1] - 100
    elif size == "fullscreen":
        width, height = window_size(bench, win)
        d.x(["xdotool", "mousemove", "--window", str(win), str(width // 2), str(height // 2),
             "click", "1"])
        bench.server.wait(report_of("fullscreen"), since, what="the page's fullscreen")
        done = lambda got: got == screen
    else:
        done = lambda got: got is not None
    deadline = time.monotonic() + LIMIT
    got = window_size(bench, win)
    while not done(got):
        if time.monotonic() > deadline:
            raise RunFailed("the window never came to %s size: %r" % (size, got))
        time.sleep(0.1)
        got = window_size(bench, win)
    d.park_pointer()
    return got


def measure_playback(bench, run, root, since, win, size):
    """CPU of the whole tree over PLAY_WINDOW s of steady playback at `size`, per process too,
    and the frames shown and dropped meanwhile, from the page's quality reports."""
    report = report_of
    playing = bench.server.wait(report("playing"), since, what="the film to start")
    run.result["film_size"] = show_film_at(bench, win, size, since)
    time.sleep(PLAY_SETTLE)
    # Whether the film's sound reaches the sound server, as it would a desktop's.
    streams = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                             text=True, timeout=LIMIT).stdout.strip().splitlines()
    updates_before, counted_from = bench.desktop.updates(win)
    begin = now_ms()
    cpu = cpu_at_rest(root, run.marker, str(run.home), PLAY_WINDOW)
    end = now_ms()
    updates_after, counted_to = bench.desktop.updates(win)
    first = bench.server.wait(report("quality"), begin, what="a quality report")["report"]
    last = bench.server.wait(report("quality"), end, what="a quality report")["report"]
    if last.get("error") or last.get("paused"):
        raise RunFailed("the film stopped: %r" % last)
    seconds = last["time"] - first["time"]
    run.result.update(
        play_start=playing["t"] - since, cpu_play=cpu["pct"], sound_streams=len(streams),
        cpu_play_by_process={k: 100.0 * v / CLK_TCK / cpu["elapsed"]
                             for k, v in cpu["ticks_by_process"].items()},
        cpu_play_by_role={k: 100.0 * cpu["ticks_by_role"].get(k, 0) / CLK_TCK / cpu["elapsed"]
                          for k in ("ui", "page", "rest")},
        dropped=last["dropped"] - first["dropped"],
        shown_fps=(last["total"] - first["total"]) / seconds if seconds > 0 else None,
        # What the page's player counts is the frames it handed on to be drawn; what reaches
        # the screen is the window's updates (one a frame when the film is all that changes).
        updates_per_s=1e3 * (updates_after - updates_before) / (counted_to - counted_from),
        played_s=seconds)


def run_program_playback(bench, page, size, program=None, name="launcher"):
    run = Run(bench, "%s-%s-%s" % (name, page, size))
    d = bench.desktop
    try:
        show_front(bench, page)
        t0 = run.start([program or bench.args.program], run.env())
        pid = run.proc.pid
        win = d.window_titled(LAUNCHER_TITLE, t0, pid)
        d.wait_event("painted", win, d.wait_event("map", win, t0)["t"])
        pressing = now_ms()
        d.x(["xdotool", "mousemove", "--window", str(win), str(480 * SCALE), str(488 * SCALE),
             "click", "1"])
        clicked = now_ms()
        service = d.window_titled(SERVICE_TITLE, pressing, pid, what="the service window")
        measure_playback(bench, run, pid, clicked, service, size)
        run.finish(close_window=service)
        return run.result
    finally:
        run.finish()
        show_front(bench, "full")


def run_chromium_playback(bench, page, size):
    run = Run(bench, "chromium-%s-%s" % (page, size))
    try:
        show_front(bench, page)
        argv = ["chromium", "--app=" + bench.url,
                "--user-data-dir=" + str(run.home / "chromium-profile"),
                # A front-end's player starts with sound, which the launcher allows its
                # service's pages.
                "--autoplay-policy=no-user-gesture-required"] + chromium_flags()
        t0 = run.start(argv, run.env(toolkit=False))
        # Its window is titled after the page.
        win = bench.desktop.window_titled("playback", t0, what="Chromium's window")
        measure_playback(bench, run, run.proc.pid, t0, win, size)
        run.finish()
        return run.result
    finally:
        run.finish()
        show_front(bench, "full")


# --------------------------------------------------------------------------
# The table


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values), "values": values}


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return "%.0f ms" % value
    if unit == "MB":
        return "%.1f MB" % value
    if unit == "%":
        return "%.2f %%" % value
    return "%.3g" % value


def table(results):
    def col(name, key, scale=1.0):
        out = []
        for r in results.get(name, []):
            v = r.get(key)
            if isinstance(v, dict):
                v = v.get("Pss") if "Pss" in v else v.get("pct")
            out.append(v * scale if v is not None else None)
        return summary(out)

    kb = 1 / 1024.0
    rows = [
        ("1  start -> launcher painted", col("launcher", "start_to_paint"), "ms",
         "floor start -> painted", col("floor", "start_to_paint"), "ratio", 0.60),
        ("2  click -> page loaded", col("launcher", "click_to_loaded"), "ms",
         "Chromium start -> loaded", col("chromium", "start_to_loaded"), "ratio", 0.70),
        ("2a click -> page loaded", col("launcher", "click_to_loaded"), "ms",
         "engine floor click -> loaded", col("engine-floor", "click_to_loaded"), "ratio", 1.10),
        ("2b click -> page loaded", col("launcher", "click_to_loaded"), "ms",
         "running Chromium, exec -> loaded", col("chromium-running", "exec_to_loaded"),
         "scale", None),
        ("2c click -> page painted", col("launcher", "click_to_paint"), "ms",
         "engine floor click -> painted", col("engine-floor", "click_to_paint"), "ratio", 1.20),
        ("2d click -> page painted", col("launcher", "click_to_paint"), "ms",
         "running Chromium, exec -> painted", col("chromium-running", "exec_to_paint"),
         "scale", None),
        ("2e click -> page painted", col("launcher", "click_to_paint"), "ms",
         "Chromium start -> painted", col("chromium", "start_to_paint"), "scale", None),
        ("2f click -> page painted", col("launcher", "click_to_paint"), "ms",
         "engine floor, new view -> painted", col("engine-floor-new-view", "click_to_paint"),
         "scale", None),
        ("3a launcher alone, PSS", col("launcher", "pss_alone", kb), "MB",
         "floor PSS", col("floor", "pss_alone", kb), "ratio", 1.20),
        ("3b whole tree, page shown, PSS", col("launcher", "pss_tree", kb), "MB",
         "Chromium whole tree", col("chromium", "pss_tree", kb), "ratio", 0.65),
        ("3c whole tree at rest, engine up, PSS", col("launcher", "pss_rest_tree", kb), "MB",
         "floor PSS", col("floor", "pss_alone", kb), "ratio", 1.0),
        ("4  whole tree at rest, CPU", col("launcher", "cpu_rest"), "%",
         "Chromium (for scale)", col("chromium", "cpu_rest"), "absolute", 0.5),
        ("5  service mapped -> launcher unmapped", col("launcher", "handoff"), "ms",
         "the 2000 ms delay", {"median": HANDOFF_MS, "min": HANDOFF_MS, "max": HANDOFF_MS,
                               "n": 0}, "delta", 20.0),
    ]
    for n, (size, page) in enumerate((s, p) for s in FILM_SIZES for p in FILM_PAGES):
        key = "%s-%s" % (page, size)
        rows.append(("6%s 1080p30 film, %s, %s, CPU" % ("abcdef"[n], FILM_PAGES[page], size),
                     col("launcher-" + key, "cpu_play"), "%", "Chromium --app",
                     col("chromium-" + key, "cpu_play"), "ratio", 1.0))
    header = ("figure", "median", "min", "max", "n", "reference", "ref median", "ratio",
              "target", "result")
    lines = []
    verdicts = []
    for label, mine, unit, ref_label, ref, kind, target in rows:
        if kind == "scale" and not ref:
            continue  # a reference measured only when asked for
        m = mine["median"] if mine else None
        r = ref["median"] if ref else None
        if m is None or (kind in ("ratio", "scale") and not r):
            ratio_text, target_text, verdict = "—", "", "NO DATA"
        elif kind == "scale":
            ratio_text, target_text, verdict = "%.2f" % (m / r), "for scale", ""
        elif kind == "ratio":
            ratio = m / r
            ratio_text = "%.2f" % ratio
            target_text = "<= %.2f x" % target
            verdict = "PASS" if ratio <= target else "FAIL"
        elif kind == "absolute":
            ratio_text = "%.2f" % (m / r) if r else "—"
            target_text = "< %.1f %% of a core" % target
            # Judged as shown: stat counts 10 ms ticks, so over 10 s the figure moves in steps
            # of 0.1 %, and 50 ticks must not pass for "under 0.5 %" because 10 s ran a little
            # long.
            verdict = "PASS" if round(m, 2) < target else "FAIL"
        else:
            ratio_text = "%+.0f ms" % (m - r)
            target_text = "2000 +/- %.0f ms" % target
            verdict = "PASS" if abs(m - r) <= target else "FAIL"
        if kind != "scale":
            verdicts.append(verdict)
        lines.append((label, fmt(m, unit), fmt(mine and mine["min"], unit),
                      fmt(mine and mine["max"], unit), str(mine["n"] if mine else 0),
                      ref_label, fmt(r, unit), ratio_text, target_text, verdict))
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    sep = "-+-".join("-" * w for w in widths)
    text = [" | ".join(h.ljust(w) for h, w in zip(header, widths)), sep]
    for row in lines:
        text.append(" | ".join(c.ljust(w) for c, w in zip(row, widths)))
    return "\n".join(text), verdicts


def fmt_rate(values):
    return "%.1f" % statistics.median(values) if values else "—"


def film_table(results):
    """Each film figure's median run by role(), for every contender measured: the program's
    own process, the page's, the rest, and the whole tree, with the window's size; the frames
    the player handed on and the window's updates on the screen, per second."""
    header = ("film", "contender", "size", "tree", "UI process", "page's process", "the rest",
              "n", "dropped", "frames/s", "updates/s")
    lines = []
    for size in FILM_SIZES:
        for page in FILM_PAGES:
            for who in ("launcher", "before", "chromium"):
                runs = results.get("%s-%s-%s" % (who, page, size))
                if not runs:
                    continue
                median = sorted(runs, key=lambda r: r["cpu_play"])[len(runs) // 2]
                roles = median["cpu_play_by_role"]
                lines.append((
                    "%s, %s" % (FILM_PAGES[page], size), who,
                    "%d x %d" % tuple(median["film_size"]), "%.1f %%" % median["cpu_play"],
                    *("%.1f %%" % roles[k] for k in ("ui", "page", "rest")), str(len(runs)),
                    str(sum(r["dropped"] for r in runs)),
                    "%.1f" % statistics.median(r["shown_fps"] or 0 for r in runs),
                    fmt_rate([r["updates_per_s"] for r in runs if "updates_per_s" in r])))
    if not lines:
        return ""
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    text = [" | ".join(h.ljust(w) for h, w in zip(header, widths)),
            "-+-".join("-" * w for w in widths)]
    for row in lines:
        text.append(" | ".join(c.ljust(w) for c, w in zip(row, widths)))
    return "\n".join(text)


# --------------------------------------------------------------------------


class Bench:
    def __init__(self, args):
        self.args = args
        self.out = Path(args.out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.url = "http://127.0.0.1:%d/" % args.port
        self.desktop = Desktop(self.out, args.xwatch, getattr(args, "xclick", None))
        self.server = None
        self.server_proc = None
        self._smaps_kept = set()
        self.counting = False

    def keep_smaps(self, name):
        """The per-object memory breakdown is kept for the first counted run of each."""
        if self.counting and name not in self._smaps_kept:
            self._smaps_kept.add(name)
            return True
        return False

    def start(self):
        self.server_proc = spawn([sys.executable, str(Path(__file__).with_name("serve.py")),
                                  self.args.site, str(self.args.port)],
                                 stdout=subprocess.PIPE,
                                 stderr=open(self.out / "server.stderr", "wb"))
        self.server = Stream(self.server_proc, self.out / "server.log", parse_server)
        self.server.wait(lambda e: e["event"] == "LISTENING", 0, what="the loopback server")
        self.start_sound()
        self.desktop.start()

    def start_sound(self):
        """A sound server whose only output is a null sink, so that films play with sound
        through the same path as on a desktop, heard by no one. Every contender reaches it
        through PULSE_SERVER, and through the usual socket in its runtime folder (Run.env),
        which is what the engines' sandboxes let through."""
        self.pulse_dir = tempfile.mkdtemp(prefix="torvel-bench-pulse-")
        self.pulse_socket = os.path.join(self.pulse_dir, "native")
        env = dict(os.environ, HOME=self.pulse_dir, XDG_RUNTIME_DIR=self.pulse_dir)
        self.pulse = spawn(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                            "--disallow-exit", "--log-target=stderr",
                            "--load=module-null-sink sink_name=bench",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket="
                            + self.pulse_socket],
                           env=env, stderr=open(self.out / "pulseaudio.log", "wb"))
        deadline = time.monotonic() + LIMIT
        while not os.path.exists(self.pulse_socket):
            if time.monotonic() > deadline or self.pulse.poll() is not None:
                raise SystemExit("pulseaudio did not start; see %s"
                                 % (self.out / "pulseaudio.log"))
            time.sleep(0.1)
        os.environ["PULSE_SERVER"] = "unix:" + self.pulse_socket

    def stop(self):
        self.desktop.stop()
        stop_process(self.server_proc)
        if getattr(self, "pulse", None):
            stop_process(self.pulse)
            shutil.rmtree(self.pulse_dir, ignore_errors=True)


def machine():
    model = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break

    def version(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=LIMIT
                                  ).stdout.strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"
    return {"date": time.strftime("%Y-%m-%d %H:%M:%S %Z"), "nproc": os.cpu_count(),
            "cpu": model, "kernel": platform.release(),
            "gtk": version(["pkg-config", "--modversion", "gtk4"]),
            "webkitgtk": version(["pkg-config", "--modversion", "webkitgtk-6.0"]),
            "chromium": version(["dpkg-query", "-W", "-f=${Version}", "chromium"])}


def machine_busy_s():
    """CPU seconds the whole machine has been busy (all cores), from /proc/stat."""
    fields = open("/proc/stat").readline().split()[1:]
    user, nice, system, idle, iowait, irq, softirq, steal = (int(x) for x in fields[:8])
    return (user + nice + system + irq + softirq + steal) / CLK_TCK


def own_cpu_s():
    """CPU seconds used by the benchmark and every process it started and has reaped."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def cleanup():
    for pid in sorted(tree_pids):
        try:
            os.kill(pid, 0)
        except OSError:
            continue
        st = read_stat(pid)
        # Only what still carries one of this benchmark's markers: a pid may have been reused.
        if st and b"TORVEL_BENCH_RUN=" in read_bytes("/proc/%d/environ" % pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    for proc in started:
        if proc.poll() is None:
            proc.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--engine-floor", required=True)
    parser.add_argument("--xwatch", required=True)
    parser.add_argument("--xclick", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--budget", type=float, default=1800.0,
                        help="seconds after which no new round starts")
    parser.add_argument("--only",
                        default="floor,launcher,chromium,engine-floor,chromium-running,playback",
                        help="contenders, comma-separated: floor, launcher, chromium, "
                        "engine-floor, chromium-running, engine-floor-new-view (not by "
                        "default), playback (every film figure), or single film runs such as "
                        "launcher-mse-fullscreen")
    parser.add_argument("--compare", help="another build's program, whose film figures are "
                        "measured beside the program's, run for run (\"before\")")
    parser.add_argument("--scale", type=int, choices=(1, 2), default=1,
                        help="the desktop's scale: 2 is a 3840 x 2160 screen drawn at twice "
                        "the logical size")
    args = parser.parse_args()
    global SCALE, SCREEN
    SCALE = args.scale
    SCREEN = (1920 * SCALE, 1080 * SCALE)

    atexit.register(cleanup)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))

    info = machine()
    info["load_before"] = os.getloadavg()
    bench = Bench(args)
    runners = {"floor": run_floor, "launcher": run_program, "chromium": run_chromium,
               "engine-floor": run_engine_floor, "chromium-running": run_chromium_running,
               "engine-floor-new-view": lambda b: run_engine_floor(b, new_view=True)}
    playback = {}
    # Size by size, each contender's run right after the other's, so that each pair meets the
    # same machine.
    for size in FILM_SIZES:
        for page in FILM_PAGES:
            key = "%s-%s" % (page, size)
            playback["launcher-" + key] = \
                lambda b, page=page, size=size: run_program_playback(b, page, size)
            if args.compare:
                playback["before-" + key] = lambda b, page=page, size=size: \
                    run_program_playback(b, page, size, args.compare, "before")
            playback["chromium-" + key] = \
                lambda b, page=page, size=size: run_chromium_playback(b, page, size)
    runners.update(playback)
    wanted = args.only.split(",")
    if "playback" in wanted:
        wanted += list(playback)
    chosen = [name for name in runners if name in wanted]
    results = {name: [] for name in chosen}
    failures = []
    began = time.monotonic()
    busy_before, own_before = machine_busy_s(), own_cpu_s()
    try:
        bench.start()
        for round_no in range(args.runs + 1):
            if time.monotonic() - began > args.budget:
                log("time budget spent; stopping after %d rounds" % round_no)
                break
            bench.counting = round_no > 0
            for name in chosen:
                if name in playback and round_no > PLAY_ROUNDS:
                    continue
                # The warm-up needs one film of each contender to bring the film and the
                # decoders' libraries into the page cache, not all of them.
                if name in playback and round_no == 0 and any(
                        other in playback and other.split("-")[0] == name.split("-")[0]
                        for other in chosen[:chosen.index(name)]):
                    continue
                label = "warm-up" if round_no == 0 else "run %d/%d" % (round_no, args.runs)
                try:
                    result = runners[name](bench)
                except RunFailed as error:
                    log(name, label, "FAILED:", error)
                    failures.append("%s %s: %s" % (name, label, error))
                    continue
                log(name, label, {k: round(v, 1) for k, v in result.items()
                                  if isinstance(v, float)})
                if bench.counting:
                    results[name].append(result)
    finally:
        bench.stop()
        cleanup()
    info["load_after"] = os.getloadavg()
    # The load average counts the benchmark's own work too; what the rest of the machine used
    # meanwhile is the machine's busy time less everything the benchmark started (all of it
    # reaped by now, save the browser's detached crash handlers, which sleep).
    elapsed = time.monotonic() - began
    others = max(0.0, (machine_busy_s() - busy_before) - (own_cpu_s() - own_before))
    info["others_cpu_s"] = others
    info["others_cpu_pct"] = 100.0 * others / (elapsed * (os.cpu_count() or 1))

    text, verdicts = table(results)
    (bench.out / "results.json").write_text(json.dumps(
        {"machine": info, "results": results, "failures": failures}, indent=1,
        ensure_ascii=False))
    print()
    print("TORVEL Launcher benchmark, %s; %d x %s; load %.2f/%.2f/%.2f before, %.2f after"
          % (info["date"], info["nproc"], info["cpu"], *info["load_before"],
             info["load_after"][0]))
    print("other processes used %.0f CPU-seconds during the measurement, %.1f %% of the "
          "machine" % (info["others_cpu_s"], info["others_cpu_pct"]))
    print("GTK %s, WebKitGTK %s, Chromium %s; kernel %s; medians of %s counted runs"
          % (info["gtk"], info["webkitgtk"], info["chromium"], info["kernel"],
             "/".join("%d %s" % (len(v), k) for k, v in results.items())))
    print()
    print(text)
    films = film_table(results)
    if films:
        print()
        print("The films, CPU as %% of one core over %.0f s, the median run of each (\"before\": "
              "%s):" % (PLAY_WINDOW, args.compare or "not measured"))
        print(films)
    for name in (n for n in results if n in playback):
        runs = results[name]
        if runs:
            print("%s: sound streams %s; CPU by process name (median run): %s" % (
                name, "/".join(str(r["sound_streams"]) for r in runs),
                ", ".join("%s %.0f %%" % kv for kv in sorted(
                    sorted(runs, key=lambda r: r["cpu_play"])[len(runs) // 2]
                    ["cpu_play_by_process"].items(), key=lambda kv: -kv[1]))))
    print()
    if failures:
        print("failed runs: %d (see %s)" % (len(failures), bench.out))
        for f in failures:
            print("  " + f)
    print("raw figures and logs: %s" % bench.out)
    return 0 if all(v == "PASS" for v in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
