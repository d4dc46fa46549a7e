"""What the fault and hostile-page tests share, on top of harness.py.

test_faults.py breaks the program's surroundings (the page's process, the
display, the profile folder, signals, a storm of clicks under the sanitizers)
and test_hostile.py serves a page that attacks the program.  Both need a
front-end that can answer with arbitrary headers, a way to find the engine's
page processes and a judge for sanitizer reports; those live here.

Environment read here, besides what harness.py reads:
  TORVEL_LAUNCHER_SANITIZED  the same program built with AddressSanitizer and
                             UndefinedBehaviorSanitizer; without it the runs
                             that need it are left out (and say so)
"""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import harness
from harness import WAIT_LIMIT, log

HERE = Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent
LSAN_SUPPRESSIONS = HERE / "lsan.supp"

# The engine names its page processes after the executable, cut to the
# kernel's 15 characters.
WEB_PROCESS_COMM = "WebKitWebProces"


# --------------------------------------------------------------------------
# Processes


descendants = harness.descendants


def web_processes(pid):
    return sorted(p for p, comm in descendants(pid) if comm == WEB_PROCESS_COMM)


# --------------------------------------------------------------------------
# X session


class FaultXSession(harness.XSession):
    """An X session that can also die under the program, as a display does
    when the X server crashes or the remote session drops."""

    def kill_server(self):
        server = self._xvfb
        if server is None or server.poll() is not None:
            return
        server.kill()
        server.wait(timeout=10)
        log("X server of", self.display, "killed")

    def keep_above(self, wid):
        """Keep the window above every other one, as a window manager with
        focus-stealing prevention keeps the window being clicked: new
        windows then open behind it."""
        self.run(["wmctrl", "-i", "-r", hex(wid), "-b", "add,above"])


def unused_display():
    """A display name no X server answers on: no socket and no lock file."""
    for number in range(4200, 4300):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % number)
                or os.path.exists("/tmp/.X%d-lock" % number)):
            return ":%d" % number
    raise RuntimeError("no unused display number in :4200..:4299")


# --------------------------------------------------------------------------
# Front-end with raw responses


class FaultServer(harness.FrontendServer):
    """The stand-in front-end, plus responses with headers of the test's
    choosing (a download's Content-Disposition, a media type) for paths
    registered with respond()."""

    def use_default_routes(self):
        super().use_default_routes()
        self.responses = {}

    def respond(self, path, body, ctype="application/octet-stream",
                headers=(), status=200):
        if isinstance(body, str):
            body = body.encode()
        self.responses[path] = (status, body, ctype, list(headers))

    def start(self):
        super().start()
        server = self
        base = self._httpd.RequestHandlerClass

        class Handler(base):
            def do_GET(self):
                raw = server.responses.get(self.path.split("?")[0])
                if raw is None:
                    super().do_GET()
                    return
                status, body, ctype, headers = raw
                self._record()
                self._send(status, body, ctype, headers)

            do_HEAD = do_GET

        # The harness builds its handler class inside start(); the server
        # looks the class up for every connection, so a subclass set now
        # serves every request from the first one on.
        self._httpd.RequestHandlerClass = Handler

    def reports_of(self, event, since=0):
        with self._cond:
            return [r for r in self.reports
                    if r.get("event") == event and r["seq"] > since]


# --------------------------------------------------------------------------
# Another user


def root_command():
    """The prefix that runs a command as root, keeping the environment:
    nothing when the tests run as root, `sudo -n --preserve-env` when this
    user may use sudo without a password; None when neither works (then a
    run as another user cannot be set up)."""
    if os.geteuid() == 0:
        return []
    prefix = ["sudo", "-n", "--preserve-env"]
    if shutil.which("sudo") and subprocess.run(
            [*prefix, "true"], stdin=subprocess.DEVNULL,
            capture_output=True).returncode == 0:
        return prefix
    return None


def reachable_by_others(path):
    """Whether every folder above `path` lets any user pass."""
    return all(os.stat(p).st_mode & 0o001 for p in Path(path).parents)


def copy_for_other_user(testcase, binary):
    """A copy of `binary` and of the engine module it loads, side by side in
    a fresh folder of mode 0755, removed when the test ends; returns the
    copy's path.

    Another user may not reach the build tree at all: a clone under /root
    or a home folder of mode 0700 is the usual case.  The program looks for
    its module beside its own executable, so the two travel together."""
    binary = Path(binary)
    module = binary.parent / ("torvel-webkit%s.so"
                              % binary.name[len("torvel-launcher"):])
    folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-bin-"))
    testcase.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    if not reachable_by_others(folder):
        testcase.fail("%s is under a folder other users may not enter; point "
                      "TMPDIR at one they may (/tmp)" % folder)
    for f in (binary, module):
        shutil.copy2(f, folder / f.name)
        os.chmod(folder / f.name, 0o755)
    return folder / binary.name


# --------------------------------------------------------------------------
# Runs of the program


class Run(harness.Program):
    """A run of the program that may use another binary (the sanitized
    build) or start under a wrapper (another user, its own session bus)."""

    def __init__(self, session, home, binary, wrapper=(), **kwargs):
        super().__init__(session, home, **kwargs)
        self.binary = binary
        self.wrapper = list(wrapper)

    def argv(self):
        return [*self.wrapper, self.binary, *self.args]

    def stop(self):
        # Under sudo the program runs as another user, whom only root may
        # signal: its process group is killed through sudo as well.
        if self.proc is not None and self.wrapper[:1] == ["sudo"]:
            subprocess.run(["sudo", "-n", "kill", "-KILL", "--",
                            "-%d" % self.proc.pid], capture_output=True)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        super().stop()

    def stderr_bytes(self):
        try:
            return self.stderr_path.read_bytes()
        except FileNotFoundError:
            return b""


class FaultTestCase(harness.LauncherTestCase):
    """LauncherTestCase with the extended front-end and X session."""

    session_class = FaultXSession
    server_class = FaultServer

    def program(self, home, binary=None, wrapper=(), session=None, **kwargs):
        """A run of `binary` (the program under test unless named), under
        `wrapper`, on `session` (the class's unless named)."""
        return Run(session or self.x, home,
                   binary or harness.required_env("TORVEL_LAUNCHER"), wrapper,
                   **kwargs)

    def kill_page_processes(self, prog, sig):
        """Send `sig` to the program's page processes; returns their pids
        once all of them are gone."""
        pids = self._await(prog, lambda: web_processes(prog.proc.pid),
                           "the engine's page process")
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        self._await(prog, lambda: not set(pids) & set(
            web_processes(prog.proc.pid)), "the page process to end")
        log("sent %s to page process(es) %s" % (sig.name, pids))
        return pids

    def wait_stderr(self, prog, pattern, count=1, timeout=WAIT_LIMIT):
        """Wait until `pattern` (a regular expression) matches `count` lines
        of the program's stderr; returns the matching lines."""
        lines = []

        def seen():
            lines[:] = [line for line in prog.stderr().splitlines()
                        if re.search(pattern, line)]
            return len(lines) >= count
        self._await(prog, seen, "%d stderr line(s) matching %r"
                    % (count, pattern), timeout)
        return lines

    def assert_said_once(self, prog, pattern, count=1):
        """Each of `count` failures matching `pattern` (a regular expression)
        was said in one line of the program's own, and in no other form: not
        a second time, not as a GLib warning of the program's (one without a
        log domain: every library names its own)."""
        lines = prog.stderr().splitlines()
        said = [line for line in lines if re.search(pattern, line)]
        self.assertEqual(len(said), count, "lines matching %r%s"
                         % (pattern, prog.tail()))
        for line in said:
            self.assertTrue(line.startswith("TORVEL Launcher: "), line)
        warnings = [line for line in lines
                    if re.match(r"\*\* \([^)]*\): WARNING \*\*", line)]
        self.assertEqual(warnings, [], "the program's own GLib warnings")


# --------------------------------------------------------------------------
# Sanitizers


def sanitizer_env():
    """Environment for a run of the sanitized build."""
    symbolizer = shutil.which("llvm-symbolizer")
    env = {
        "ASAN_OPTIONS": ":".join((
            "detect_leaks=1",
            # Allocation stacks unwound from debug information: the system
            # libraries have no frame pointers, so the fast unwinder loses
            # the frames between an allocation in them and the program's
            # own code that asked for it.
            "fast_unwind_on_malloc=0",
            "malloc_context_size=30",
            # The sanitizer runtime of GCC 12 mistakes glibc's dynamic TLS
            # blocks for an old layout and its leak checker then crashes
            # reading them ("Tracer caught signal 11"); static TLS and all
            # other roots are still scanned.
            "intercept_tls_get_addr=0",
            # Any report the sanitizers end the program with has a status
            # no path of the program itself exits with.
            "exitcode=%d" % SANITIZER_EXIT,
            "symbolize=1",
        )),
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=%d"
                         % SANITIZER_EXIT,
        # Leaks are judged by judge_sanitizer_report() against lsan.supp,
        # not by the leak checker's own suppressions: those hide a leak as
        # soon as any frame of its stack is in a listed library, and every
        # allocation the program's own code makes is called from GLib's main
        # loop and GTK's signal emission.  Empty, so that suppressions from
        # the caller's environment cannot hide anything either.
        "LSAN_OPTIONS": "",
        # GTK's GL renderer runs Mesa's llvmpipe in the program, and with
        # every allocation unwound from debug information compiling its
        # shaders takes minutes.  The cairo renderer draws the same widgets
        # on the CPU; the program's own code runs the same way.
        "GSK_RENDERER": "cairo",
    }
    if symbolizer:
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    return env


SANITIZER_EXIT = 86

_FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ (.*)$")


def _frames(record):
    """(function, where) of every stack frame in a report block; `where` is
    "file:line" for symbolized frames, "(module+offset)" otherwise.  A
    function's name may hold spaces (its parameter list); where is the last
    word of the line."""
    frames = []
    for line in record.splitlines():
        m = _FRAME.match(line)
        if not m:
            continue
        rest = m.group(1)
        function, _, where = rest.rpartition(" ")
        if function.startswith("in "):
            function = function[3:]
        frames.append((function, where))
    return frames


def own_frame(frame, own_modules):
    """Whether a frame is the program's own code: a source file under the
    repository's app/, handoff/, platform/ or async/, a function of its namespace,
    or an address in its binary or engine module (an unsymbolized frame)."""
    function, where = frame
    for folder in ("app", "handoff", "platform", "async"):
        if where.startswith(str(SOURCE_ROOT / folder) + os.sep):
            return True
    if function.startswith("torvel::") or " torvel::" in function:
        return True
    return any(("(%s+" % module) in where for module in own_modules)


def load_suppressions(path=LSAN_SUPPRESSIONS):
    """The library patterns of lsan.supp ("leak:<pattern>" lines)."""
    patterns = []
    for line in Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line.startswith("leak:"):
            patterns.append(line[len("leak:"):])
    return patterns


# GLib's allocation functions: a block they return belongs to their caller.
_ALLOCATOR_WRAPPER = re.compile(
    r"^g_(try_)?(malloc|malloc0|realloc|new)(_n)?$|^g_slice_(alloc0?|copy)$"
    r"|^g_(strdup|strndup|strdup_printf|strdup_vprintf|memdup2?)$")


def allocation_site(frames):
    """The frame that asked for the block: the first one below the
    sanitizer's allocator and GLib's allocation functions."""
    for function, where in frames:
        if "libsanitizer" in where or "libasan" in where:
            continue
        if _ALLOCATOR_WRAPPER.match(function):
            continue
        return function, where
    return "", ""


def judge_sanitizer_report(text, own_modules, suppressions):
    """Problems in a sanitized run's stderr, as readable strings.

    Any AddressSanitizer error, UndefinedBehaviorSanitizer runtime error or
    failed leak check is a problem.  A leak is excused only when the library
    that allocated it is named in lsan.supp and no frame of its stack,
    however deep, is the program's own code.  The one exception: a block
    allocated inside a listed library that only other leaked blocks point
    to (an indirect leak) belongs to whoever leaked those blocks, even when
    the program's call into the library is further down its stack.
    WebKitGTK, for one, leaves four such blocks behind for every web view it
    has constructed, called from the program or from a ten-line C program
    alike; had the program leaked the view, the view itself would be a
    direct leak with the program's frames."""
    problems = []
    for m in re.finditer(r"^.*ERROR: AddressSanitizer.*$", text, re.M):
        block = text[m.start():m.start() + 6000].split("\n\n", 1)[0]
        problems.append("AddressSanitizer error:\n" + block)
    for m in re.finditer(r"^.*runtime error:.*$", text, re.M):
        block = text[m.start():m.start() + 4000].split("\n\n", 1)[0]
        problems.append("UndefinedBehaviorSanitizer error:\n" + block)
    if "LeakSanitizer has encountered a fatal error" in text:
        problems.append("the leak check itself failed:\n" + "\n".join(
            line for line in text.splitlines() if "LeakSanitizer" in line
            or line.startswith("Tracer caught")))

    def listed(frame):
        function, where = frame
        return any(pattern in where or pattern in function
                   for pattern in suppressions)

    for record in re.split(r"\n(?=(?:Direct|Indirect) leak of )", text):
        head = re.match(r"(Direct|Indirect) leak of \d+ byte", record)
        if not head:
            continue
        record = record.split("\n\n", 1)[0]
        frames = _frames(record)
        site = allocation_site(frames)
        if own_frame(site, own_modules) or not listed(site):
            problems.append("leak allocated %s:\n%s" % (
                "by the program's own code" if own_frame(site, own_modules)
                else "in no library lsan.supp names", record))
        elif any(own_frame(f, own_modules) for f in frames) \
                and head.group(1) == "Direct":
            problems.append("leak with a frame of the program's own code:\n"
                            + record)
    return problems


def leak_summary(text):
    """One line about the leak report, for the log."""
    m = re.search(r"SUMMARY: AddressSanitizer: (\d+) byte\(s\) leaked in (\d+) "
                  r"allocation\(s\)", text)
    return ("%s bytes in %s allocations leaked at exit" % m.groups()) if m \
        else "no leak reported at exit"
