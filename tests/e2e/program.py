"""Runs of the program: its throw-away home and environment, the desktop's
default application as a recording stub, and the processes below it.

Environment read here:
  TORVEL_LAUNCHER  path of the program under test (required)
"""

import json
import os
import re
import signal
import subprocess
import tempfile
from pathlib import Path

from common import ARTIFACTS, WAIT_LIMIT, log, required_env


class Program:
    """One run of the launcher in a throw-away home, output kept in files."""

    def __init__(self, session, home, args=(), env=None, name="run"):
        self.session = session
        self.home = Path(home)
        self.args = list(args)
        self.name = name
        self.stdout_path = ARTIFACTS / ("%s.stdout" % name)
        self.stderr_path = ARTIFACTS / ("%s.stderr" % name)
        self.env = program_env(session, self.home)
        self.env.update(env or {})
        for key, value in list(self.env.items()):
            if value is None:
                del self.env[key]
        self.proc = None
        self.returncode = None

    def argv(self):
        # Read when the run starts: a test may point it at an installed copy.
        return [required_env("TORVEL_LAUNCHER"), *self.args]

    def start(self):
        argv = self.argv()
        with open(self.stdout_path, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                argv, env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True)
        log("started", self.name, "pid", self.proc.pid, " ".join(map(str, argv)))
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=WAIT_LIMIT):
        """Exit status, or None if still running after `timeout` seconds."""
        try:
            self.returncode = self.proc.wait(timeout=min(timeout, WAIT_LIMIT))
        except subprocess.TimeoutExpired:
            return None
        self._reap_children()
        return self.returncode

    def stop(self):
        """Kill the program if it is still running; leave nothing behind."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            log("killing", self.name, "pid", self.proc.pid)
            self.proc.kill()
            self.proc.wait(timeout=10)
        self._reap_children()

    def _reap_children(self):
        # The browser engine's helper processes live in the program's own
        # process group; if the program died they must not outlive the test.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    @staticmethod
    def _text(path):
        try:
            return path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        return self._text(self.stderr_path)

    def stdout(self):
        return self._text(self.stdout_path)

    def engine_faults(self):
        """The engine's faults the program found from the versions it runs
        on, {name: bool}, and whether it works around them (False when told
        not to with TORVEL_ENGINE_MENDS=off); None until it has logged them,
        which it does when the engine comes up."""
        match = re.search(r"Engine: .*; faults: ([^;]*); (mended|left unmended)",
                          self.stderr())
        if not match:
            return None
        faults = dict(item.split(" ") for item in match.group(1).split(", "))
        return {k: v == "yes" for k, v in faults.items()}, match.group(2) == "mended"

    def wraps_source_buffers(self):
        """Whether the program's source-buffer script stands between the
        service's pages and the engine's appendBuffer: it works around the
        engine's abort() and track-ID faults and, everywhere the early seek's
        flush may hang, holds an append that replaces queued media."""
        faults, mended = self.engine_faults()
        return mended and (faults["abort-init"] or faults["track-id"] or faults["early-seek"])

    def describe(self):
        status = self.proc.poll()
        return "still running" if status is None else "exited with %d" % status

    def tail(self, lines=25):
        text = self.stderr().splitlines()[-lines:]
        return "\n--- %s stderr (last %d lines, full: %s) ---\n%s" % (
            self.name, len(text), self.stderr_path, "\n".join(text))


# --------------------------------------------------------------------------
# The home and the desktop around the program


def install_handler_stub(home, mime_types):
    """Makes a recording script the desktop's default application for
    `mime_types` (x-scheme-handler/http and the like) in `home`.  Every
    launch appends one JSON line: the script's argument vector, so a test
    sees how many arguments arrived and each one byte for byte.  Returns
    the path of that file."""
    home = Path(home)
    calls = home / "handler-calls.jsonl"
    script = home / "handler-stub"
    script.write_text(
        "#!/usr/bin/python3\n"
        "import json, sys\n"
        "with open(%r, 'a') as f:\n"
        "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n" % str(calls))
    script.chmod(0o755)
    apps = home / ".local/share/applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "torvel-e2e-handler.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=e2e handler stub\n"
        "Exec=%s %%u\nNoDisplay=true\nMimeType=%s;\n"
        % (script, ";".join(mime_types)))
    (home / ".config/mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(
            "%s=torvel-e2e-handler.desktop\n" % t for t in mime_types))
    return calls


def handler_calls(path):
    try:
        return [json.loads(line) for line in Path(path).read_text().splitlines()]
    except FileNotFoundError:
        return []


def language_env(lang):
    """Environment of a desktop whose language is `lang` (LANG) and nothing
    else: the other locale variables would override it."""
    available = subprocess.run(["locale", "-a"], capture_output=True,
                               text=True).stdout.split()
    wanted = lang.lower().replace("utf-8", "utf8")
    if wanted not in (name.lower() for name in available):
        raise RuntimeError("the locale %s is not generated here: run "
                           "scripts/install-deps.sh --test" % lang)
    return {"LANG": lang, "LANGUAGE": None, "LC_ALL": None,
            "LC_MESSAGES": None, "LC_CTYPE": None}


def make_home(prefix="torvel-e2e-home-"):
    """A fresh HOME with the XDG folders inside it."""
    home = Path(tempfile.mkdtemp(prefix=prefix))
    for sub in (".local/share", ".config", ".cache", ".local/state"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    os.chmod(runtime, 0o700)
    # GTK reads its debug settings through GSettings; a keyfile inside the
    # throw-away home keeps the machine's settings out and turns the
    # inspector shortcuts on, as they are on a developer's desktop, so the
    # tests see whether the program itself blocks them.
    keyfile = home / ".config" / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True, exist_ok=True)
    keyfile.write_text("[org/gtk/gtk4/settings/debug]\n"
                       "enable-inspector-keybinding=true\n"
                       "inspector-warning=false\n")
    return home


def program_env(session, home):
    env = session.env
    home = Path(home)
    env.update(HOME=str(home),
               XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"),
               XDG_STATE_HOME=str(home / ".local/state"),
               XDG_RUNTIME_DIR=str(home / "runtime"),
               GSETTINGS_BACKEND="keyfile",
               # The program's own debug messages: which of the engine's faults it
               # works around (engine_faults below).
               G_MESSAGES_DEBUG="torvel-launcher")
    # The session's display is the only one these tests observe; a stand-in
    # for no session at all has no kind.
    kind = getattr(session, "kind", None)
    if kind:
        env["GDK_BACKEND"] = kind
    if kind == "wayland":
        # On a desktop the compositor's socket is in the user's runtime
        # folder, named relative to it; the home's runtime folder gets a
        # link to the session's socket under the same name.
        env.pop("SWAYSOCK", None)
        link = home / "runtime" / session.socket_name
        if not os.path.lexists(link):
            os.symlink(session.socket_path, link)
    # A theme or debug switch from the caller's desktop would change what
    # the program looks like; each test sets the desktop it means.
    for key in ("GTK_THEME", "GTK_DEBUG", "GDK_DEBUG", "GTK_CSD"):
        env.pop(key, None)
    return env


# --------------------------------------------------------------------------
# Processes


def _process_table():
    """{pid: (parent pid, comm)} of every process we may look at."""
    table = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry.name, "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # comm is in parentheses and may itself hold spaces or parentheses.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry.name)] = (ppid, comm)
    return table


def descendants(pid):
    """[(pid, comm)] of every process below `pid`.

    The engine starts its page processes inside a sandbox (bwrap, which
    forks again), so they are grandchildren of the program or further down,
    never its children."""
    table = _process_table()
    found, frontier = [], {pid}
    while frontier:
        below = {p for p, (ppid, _) in table.items() if ppid in frontier}
        found += [(p, table[p][1]) for p in below]
        frontier = below
    return found


def tree_pss_mb(pid):
    """Proportional set size of the program and every process below it
    (the engine's network and page processes), in MB: what the whole
    program costs the machine's memory."""
    total_kb = 0
    for proc in [pid] + [p for p, _ in descendants(pid)]:
        try:
            with open("/proc/%d/smaps_rollup" % proc) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total_kb += int(line.split()[1])
                        break
        except OSError:
            pass  # gone meanwhile, or out of reach
    return total_kb / 1024.0
