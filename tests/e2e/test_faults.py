"""The program when things around it break: the page's process dies, the
program is told to stop by a signal, there is no display or it goes away,
the profile folder cannot be used, the engine's sandbox cannot start or its
module is missing, and many activations pile up (run under AddressSanitizer
and UndefinedBehaviorSanitizer)."""

import os
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
import harness  # noqa: E402
from harness import (APP_DIR_NAME, COOKIE_NAME, LAUNCHER_TITLE,  # noqa: E402
                     PROFILE_DIR_NAME, SERVICE_TITLE, WAIT_LIMIT, log)

# A light page, so that the program's dark error page stands out from it.
LIGHT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<meta name="color-scheme" content="light">
<title>light front page</title>
<style>html, body { margin: 0; height: 100%; background: #fafafa; color: #222;
                    font: 28px sans-serif; }</style>
</head><body><p>light front page</p>
<script>
@REPORT@
report({event: "load", cookie: document.cookie});
</script></body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)

# Reports what an earlier run left in the profile, then leaves this run's
# token in a cookie and in localStorage and says so.
STORAGE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>storage page</title></head>
<body><p>storage page</p><script>
"use strict";
@REPORT@
report({event: "load", local: localStorage.getItem("torvel-e2e"),
        cookie: document.cookie}).then(() => {
  document.cookie = "torvel_e2e_token=@TOKEN@; Max-Age=86400; Path=/";
  localStorage.setItem("torvel-e2e", "@TOKEN@");
  return report({event: "stored", token: "@TOKEN@",
                 local: localStorage.getItem("torvel-e2e"),
                 cookie: document.cookie});
}).catch(() => {});
</script></body></html>
""".replace("@REPORT@", harness.REPORT_SCRIPT)

class WebProcessCrash(faults.FaultTestCase):
    """The page's process dies: the page comes back by itself with the
    profile intact, until it has died three times within 30 s."""

    CRASH_WINDOW = 30.0
    # How the process dies each time: an abort, a kill, an abort.  (Not
    # SIGSEGV: the engine's JavaScript VM handles that one itself and
    # ignores it when it was sent rather than caused by a fault.)
    SIGNALS = (signal.SIGABRT, signal.SIGKILL, signal.SIGABRT)

    def test_reload_then_error_page(self):
        self.server.serve("/", LIGHT_PAGE)
        prog = self.launch()
        launcher, (service,) = self.open_service(prog, loaded=True,
                                                    hidden=True)
        first = self.server.page_loads()[0]
        self.assertIsNotNone(first["set_cookie"], "fresh profile sent a cookie")
        cookie = "%s=%s" % (COOKIE_NAME, first["set_cookie"])
        page_shot = self.x.settled_shot(service)

        started = time.monotonic()
        for crash, sig in enumerate(self.SIGNALS[:2], start=1):
            with self.subTest(crash=crash, signal=sig.name):
                mark = self.server.mark()
                self.kill_page_processes(prog, sig)
                self.wait_stderr(prog, r"page's process crashed; reloading the "
                                 r"page\.", count=crash)
                # The reload may come from the cache: the page's own report
                # shows it ran again, and with the profile's cookie.
                report = self.wait_report(prog, "the reloaded page",
                                          lambda r: r.get("event") == "load",
                                          since=mark)
                self.assertIn(cookie, report["cookie"], "the reloaded page "
                              "lost the profile's cookie")
                self.assertEqual(self.x.search(SERVICE_TITLE), [service])

        with self.subTest("third crash within %d s" % self.CRASH_WINDOW):
            mark = self.server.mark()
            self.kill_page_processes(prog, self.SIGNALS[2])
            if time.monotonic() - started > self.CRASH_WINDOW:
                self.skipTest("this machine took more than %d s for three "
                              "crashes" % self.CRASH_WINDOW)
            self.wait_stderr(prog, r"not reloading")
            self.assertEqual(len(self.wait_stderr(prog, r"reloading the page\.")),
                             2, "reloaded after the third crash")
            shot = self.x.settled_shot(service)
            shot.save(harness.ARTIFACTS / "crash-error-page.png")
            self.assertLess(harness.luminance(shot), harness.DARK_LUMINANCE,
                            "no dark error page after the third crash (light "
                            "front page: %.0f)" % harness.luminance(page_shot))
            self.assertEqual(self.server.reports_of("load", since=mark), [],
                             "the page ran again after the third crash")
            self.assertEqual(self.x.search(SERVICE_TITLE), [service])

        with self.subTest("Retry by Return"):
            mark = self.server.mark()
            self.x.activate(service)
            self.x.keys("Return")
            report = self.wait_report(prog, "the page after Retry",
                                      lambda r: r.get("event") == "load",
                                      since=mark)
            self.assertIn(cookie, report["cookie"])
            self.assertGreater(harness.luminance(self.x.settled_shot(service)),
                               harness.DARK_LUMINANCE,
                               "error page still showing")

        self.x.close(service)
        self.assert_exits_zero(prog, "closing the service window")


class ClosedStandardStreams(faults.FaultTestCase):
    """Started with its standard streams closed, as a desktop entry or a
    service manager may start it: the program's lines on stderr must not go
    into whatever took descriptor 2 (the display's connection, the session
    bus), so a line it writes (here: the page's process crashed) stops
    nothing, and Ctrl+Q still ends it."""

    def test_lines_go_nowhere(self):
        self.server.serve("/", LIGHT_PAGE)
        for closed in ("2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-"):
            with self.subTest(closed=closed):
                prog = self.launch(wrapper=("sh", "-c", 'exec "$0" "$@" ' + closed))
                _, (service,) = self.open_service(prog, loaded=True, hidden=True)
                mark = self.server.mark()
                self.kill_page_processes(prog, signal.SIGKILL)
                self.wait_report(prog, "the page reloaded after its process crashed",
                                 lambda r: r.get("event") == "load", since=mark)
                self.x.activate(service)
                self.x.keys("ctrl+q")
                self.assert_exits_zero(prog, "Ctrl+Q after a line on a closed stderr")


class Signals(faults.FaultTestCase):
    """SIGTERM, SIGINT and SIGHUP end the program as closing it does, and
    what the page stored just before is there on the next run."""

    def test_signal_ends_cleanly_and_keeps_storage(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                home = self.new_home()
                token = secrets.token_hex(8)
                self.server.serve("/", STORAGE_PAGE.replace("@TOKEN@", token))
                self.server.reset()
                prog = self.launch(home=home)
                try:
                    # The signal follows the page's report at once, whether
                    # or not the launcher has hidden yet.
                    self.open_service(prog)
                    stored = self.wait_report(
                        prog, "the page storing its token",
                        lambda r: r.get("event") == "stored")
                    self.assertEqual(stored["local"], token)
                    prog.proc.send_signal(sig)
                    log("%s sent %.2f s after the page reported its storage"
                        % (sig.name, time.monotonic() - stored["time"]))
                    self.assert_exits_zero(prog, sig.name)
                    self.assertEqual(self.windows_left(), [],
                                     "windows left after %s" % sig.name)
                finally:
                    prog.stop()
                self.check_next_run(home, token, sig.name)

    def check_next_run(self, home, token, after):
        self.server.serve("/", STORAGE_PAGE.replace("@TOKEN@", secrets.token_hex(8)))
        self.server.reset()
        again = self.launch(home=home)
        try:
            self.open_service(again)
            load = self.wait_report(again, "the next run's page",
                                    lambda r: r.get("event") == "load")
            with self.subTest("cookie"):
                self.assertIn("torvel_e2e_token=" + token, load["cookie"],
                              "cookie set just before %s is gone" % after)
            with self.subTest("localStorage"):
                self.assertEqual(load["local"], token, "localStorage set just "
                                 "before %s is gone" % after)
        finally:
            again.stop()


class NoDisplay(unittest.TestCase):
    """Without a display the program says so on one line and exits 1."""

    class _Desktopless:
        """Stands in for an X session where there is none."""
        @property
        def env(self):
            env = dict(os.environ)
            for key in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
                env.pop(key, None)
            return env

    def run_without(self, name, env):
        home = harness.make_home()
        self.addCleanup(shutil.rmtree, home, True)
        prog = faults.Run(self._Desktopless(), home,
                          harness.required_env("TORVEL_LAUNCHER"),
                          env=env, name=name)
        # program_env() points GDK at X; a desktop-less session has nothing
        # to point it at.
        prog.env.pop("GDK_BACKEND", None)
        prog.start()
        self.addCleanup(prog.stop)
        status = prog.wait_exit()
        return prog, status

    def test_no_display(self):
        cases = {
            "nothing set": {},
            "X display nobody listens on": {"DISPLAY": faults.unused_display()},
            "Wayland display that is not there": {
                "WAYLAND_DISPLAY": "wayland-e2e-none"},
            # A name with a line break and a terminal escape must not split
            # the message or reach the terminal raw.
            "display name with control characters": {
                "DISPLAY": faults.unused_display() + "\n\x1b[2J"},
        }
        for name, env in cases.items():
            with self.subTest(name):
                prog, status = self.run_without(name.replace(" ", "-"), env)
                self.assertIsNotNone(status, "still running after %d s%s"
                                     % (WAIT_LIMIT, prog.tail()))
                self.assertEqual(status, 1, "exit status" + prog.tail())
                lines = [line for line in prog.stderr_bytes().split(b"\n")
                         if line]
                self.assertEqual(len(lines), 1, "stderr should be one line:%s"
                                 % prog.tail())
                self.assertTrue(lines[0].startswith(
                    b"TORVEL Launcher: cannot open the display"), lines[0])
                self.assertNotRegex(lines[0], rb"[\x00-\x08\x0a-\x1f\x7f]",
                                    "raw control character in the message")


class DisplayGoesAway(faults.FaultTestCase):
    """The X server dies under the running program: it must end by itself,
    with a failure status, not hang and not crash."""

    def test_server_killed(self):
        for stage in ("launcher shown", "service window open"):
            with self.subTest(stage):
                x = faults.FaultXSession()
                self.addCleanup(x.stop)
                x.start()
                prog = self.launch(session=x)
                launcher = harness.wait_until(
                    lambda: x.search(LAUNCHER_TITLE))
                self.assertTrue(launcher, "no launcher window" + prog.tail())
                x.settled_shot(launcher[0])
                if stage == "service window open":
                    self.click_button(launcher[0], x=x)
                    self.assertTrue(harness.wait_until(
                        lambda: x.search(SERVICE_TITLE)),
                        "no service window" + prog.tail())
                    self.wait_report(prog, "the page's load",
                                     lambda r: r.get("event") == "load")
                x.kill_server()
                status = prog.wait_exit()
                log("after the X server died (%s) the program exited with %s; "
                    "stdout:\n%s\nstderr:\n%s" % (stage, status, prog.stdout()[-1500:],
                                                prog.stderr()[-1500:]))
                self.assertIsNotNone(status, "still running %d s after the X "
                                     "server died%s" % (WAIT_LIMIT, prog.tail()))
                self.assertGreaterEqual(status, 0, "killed by signal %s%s"
                                        % (-status, prog.tail()))
                self.assertNotEqual(status, 0, "exit status 0 although the "
                                    "display went away" + prog.tail())
                x.stop()
                self.server.reset()


class ProfileUnusable(faults.FaultTestCase):
    """A profile folder that cannot be used: the service still opens, with
    a sign-in kept in memory, a warning on stderr, and the folder (or the
    file in its place) left exactly as it was."""

    WARNING = r"^TORVEL Launcher: the profile folder .*%s.* cannot be used"

    def snapshot(self, path):
        """Everything a change would show: each entry's type, mode, owner,
        size, mtime and content."""
        entries = {}
        paths = [path] + (sorted(path.rglob("*")) if path.is_dir() else [])
        for p in paths:
            st = p.lstat()
            entries[str(p)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                               st.st_uid, st.st_size, st.st_mtime_ns,
                               p.read_bytes() if p.is_file() else None)
        return entries

    def unprivileged_home(self, root):
        """A home for the user `nobody`: readable, its XDG folders owned by
        the test's user except the runtime and cache folders, which any
        session needs to write.  `root` is the prefix that runs a command as
        root (faults.root_command())."""
        home = self.new_home()
        if not faults.reachable_by_others(home):
            self.fail("%s is under a folder other users may not enter; point "
                      "TMPDIR at one they may (/tmp)" % home)
        os.chmod(home, 0o755)
        subprocess.run([*root, "chown", "-R", "nobody:nogroup",
                        str(home / "runtime"), str(home / ".cache")], check=True)
        # Given back, and made writable, before the home is removed: what
        # nobody wrote there and the read-only profile are not the test
        # user's to delete otherwise.  (Cleanups run last registered first.)
        self.addCleanup(subprocess.run, ["chmod", "-R", "u+w", str(home)],
                        capture_output=True)
        self.addCleanup(subprocess.run, [*root, "chown", "-R", "%d:%d" % (
            os.geteuid(), os.getegid()), str(home)], capture_output=True)
        return home

    def test_profile_folder_unusable(self):
        # (how the profile is made unusable, whether the program runs as the
        # unprivileged user: root writes anywhere, whatever the mode bits).
        def file_as_app_folder(data):
            (data / APP_DIR_NAME).write_text("not a folder\n")
            return data / APP_DIR_NAME

        def file_as_profile(data):
            (data / APP_DIR_NAME).mkdir(mode=0o700)
            (data / APP_DIR_NAME / PROFILE_DIR_NAME).write_text("not a folder\n")
            return data / APP_DIR_NAME / PROFILE_DIR_NAME

        def read_only_profile(data):
            profile = data / APP_DIR_NAME / PROFILE_DIR_NAME
            profile.mkdir(parents=True)
            (profile / "cookies.sqlite").write_bytes(b"an earlier profile\n")
            os.chmod(profile, 0o555)
            return profile

        cases = {
            "a file instead of the application folder": (file_as_app_folder, False),
            "a file instead of the profile folder": (file_as_profile, False),
            "a profile folder without write permission": (read_only_profile, True),
        }
        for name, (make, unprivileged) in cases.items():
            with self.subTest(name):
                self.server.reset()
                binary, wrapper, home = None, (), None
                if unprivileged:
                    root = faults.root_command()
                    if root is None:
                        self.skipTest("running the program as nobody needs "
                                      "root, or sudo without a password")
                    as_nobody = (*root, "setpriv", "--reuid=nobody",
                                 "--regid=nogroup", "--clear-groups")
                    if subprocess.run([*as_nobody, "unshare", "--user", "--mount",
                                       "true"], capture_output=True).returncode != 0:
                        # As in a chroot: the engine's sandbox cannot start for
                        # nobody, a case SandboxBlocked covers.
                        self.skipTest("this machine does not let nobody make the user "
                                      "namespaces the engine's sandbox needs")
                    home = self.unprivileged_home(root)
                    # Its own session bus: the test's bus only lets its own
                    # user in.
                    wrapper = (*as_nobody, "dbus-run-session", "--")
                    binary = faults.copy_for_other_user(
                        self, harness.required_env("TORVEL_LAUNCHER"))
                home = home or self.new_home()
                target = make(home / ".local/share")
                # Old enough that any rewrite shows in the time stamp.
                for p in [target, *(target.rglob("*") if target.is_dir() else [])]:
                    os.utime(p, (1_000_000_000, 1_000_000_000),
                             follow_symlinks=False)
                before = self.snapshot(target)
                prog = self.launch(home=home, binary=binary, wrapper=wrapper)
                try:
                    launcher, (service,) = self.open_service(prog, loaded=True)
                    first = self.server.page_loads()[0]
                    self.assertIsNotNone(first["set_cookie"])
                    # The page's own report shows the session keeps its
                    # sign-in, if only in memory.
                    self.assertIsNotNone(self.server.wait_request(
                        lambda r: r["path"] == "/report" and
                        "%s=%s" % (COOKIE_NAME, first["set_cookie"]) in r["cookie"]),
                        "the session did not keep the front-end's cookie")
                    warning = self.wait_stderr(
                        prog, self.WARNING % PROFILE_DIR_NAME)
                    log("warning:", warning[0])
                    self.x.close(service)
                    self.assert_exits_zero(prog, "closing the service window")
                    self.assert_said_once(prog, r"profile folder")
                finally:
                    prog.stop()
                self.assertEqual(self.snapshot(target), before,
                                 "%s was changed" % target)


class OddXdgFolders(faults.FaultTestCase):
    """Whatever the XDG base-directory variables hold, the launcher shows and
    a click opens the service.  One that names a file rather than a folder
    costs only what that folder holds (a data folder: the sign-in is kept in
    memory, with the profile's warning), and the file is left as it was; a
    relative one is ignored, as the XDG rules say, so the profile is where it
    is without it, whatever folder the program was started from."""

    VARIABLES = {"XDG_DATA_HOME": ".local/share", "XDG_CONFIG_HOME": ".config",
                 "XDG_CACHE_HOME": ".cache", "XDG_STATE_HOME": ".local/state",
                 "XDG_RUNTIME_DIR": "runtime"}

    def test_files_and_relative_paths(self):
        self.server.serve("/", LIGHT_PAGE)
        cases = [("%s names a file" % name, {name: "a-file"}) for name in self.VARIABLES]
        cases.append(("every one relative", {name: "relative/" + sub
                                             for name, sub in self.VARIABLES.items()}))
        for case, values in cases:
            with self.subTest(case):
                home = self.new_home()
                (home / "a-file").write_text("not a folder\n")
                os.utime(home / "a-file", (1_000_000_000, 1_000_000_000))
                # The home is the folder the program starts from, so a
                # relative value resolves inside it.
                env = {name: str(home / value) if value == "a-file" else value
                       for name, value in values.items()}
                prog = self.launch(home=home, env=env)
                try:
                    _, (service,) = self.open_service(prog, loaded=True)
                    self.x.close(service)
                    self.assert_exits_zero(prog, "closing the service window")
                finally:
                    prog.stop()
                self.assertEqual(((home / "a-file").read_text(),
                                  (home / "a-file").stat().st_mtime),
                                 ("not a folder\n", 1_000_000_000), "the file was changed")
                for name, value in values.items():
                    if name == "XDG_DATA_HOME" and value == "a-file":
                        self.assert_said_once(prog, ProfileUnusable.WARNING % PROFILE_DIR_NAME)
                    else:
                        self.assert_said_once(prog, r"^TORVEL Launcher: %s \(.*\) is not %s; "
                                              r"it is ignored\.$" % (name, "a folder" if value == "a-file"
                                                                   else "an absolute path"))
                if case == "every one relative":
                    self.assertFalse((home / "relative").exists(),
                                     "a relative folder was used: %s" % sorted(
                                         map(str, (home / "relative").rglob("*"))))
                    self.assertTrue((home / ".local/share" / APP_DIR_NAME /
                                     PROFILE_DIR_NAME).is_dir(),
                                    "the profile is not in the home's data folder")


class NoSessionBus(faults.FaultTestCase):
    """Without a session bus a second start cannot reach the first one to
    bring it forward, as it does through the bus: it says so on one line and
    ends, rather than open the profile beside the first run's engine.  A run
    that was killed stops nothing.  A bus address that names no socket is
    said and set aside: the engine's sandbox, given it, aborted the program
    now and then as the service window opened."""

    NOWHERE = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/torvel-bus"}

    def test_one_run_per_profile(self):
        self.server.serve("/", LIGHT_PAGE)
        home = self.new_home()
        first = self.launch(home=home, env=self.NOWHERE)
        _, (service,) = self.open_service(first, loaded=True, hidden=True)
        second = self.launch(home=home, env=self.NOWHERE)
        self.assertEqual(second.wait_exit(), 1, "the second start" + second.tail())
        self.assert_said_once(second, r"^TORVEL Launcher: another run of TORVEL Launcher "
                              r"uses the profile .* could not be reached")
        self.assertTrue(first.alive(), "the first run ended")
        # (Its page's process, without a bus as well, warns of the accessibility bus.)
        self.wait_stderr(first, r"^TORVEL Launcher: the session bus named by "
                              r"DBUS_SESSION_BUS_ADDRESS \(unix:path=/nonexistent/torvel-bus\) "
                              r"is not there; it is ignored\.$")
        self.assertEqual(self.x.search(SERVICE_TITLE), [service])
        # Killed, it leaves nothing that would stop the next start.
        first.stop()
        third = self.launch(home=home, env=self.NOWHERE)
        _, (service,) = self.open_service(third, loaded=True)
        self.x.close(service)
        self.assert_exits_zero(third, "closing the service window")


class ClickFails(faults.FaultTestCase):
    """What every click that cannot open the service window must do: open
    nothing and run no page process, say why in one line of the program's
    own each time, and leave the launcher shown and its button usable."""

    def clicks_fail(self, prog, message, what):
        """Two clicks on the launcher, each failing with one line matching
        `message` that says `what` (a word of it)."""
        launcher = self.wait_launcher(prog)
        self.x.settled_shot(launcher)
        for click in (1, 2):
            with self.subTest(click=click):
                before = self.x.managed_windows()
                self.click_button(launcher)
                line = self.wait_stderr(prog, message, count=click)[-1]
                log("click %d: %s" % (click, line))
                self.assertIn(what, line, "the message does not say %s" % what)
                self.assert_no_new_window(before, what="a click")
                self.assertTrue(prog.alive(), "the program ended" + prog.tail())
                self.assertEqual(faults.web_processes(prog.proc.pid), [],
                                 "a page process runs")
                self.assertEqual(self.x.search(SERVICE_TITLE, visible=False), [])
                self.assertTrue((self.x.info(launcher) or {}).get("mapped"),
                                "the launcher is no longer shown")
        self.assert_said_once(prog, message, count=2)
        self.x.close(launcher)
        self.assert_exits_zero(prog, "closing the launcher")


class ModuleMissing(ClickFails):
    """A broken installation: the program without the module it loads the
    browser engine from."""

    def test_click_reports_and_keeps_the_launcher(self):
        folder = Path(tempfile.mkdtemp(prefix="torvel-e2e-bin-"))
        self.addCleanup(shutil.rmtree, folder, True)
        binary = folder / "torvel-launcher"
        shutil.copy2(harness.required_env("TORVEL_LAUNCHER"), binary)
        prog = self.launch(binary=str(binary))
        self.clicks_fail(prog, r"browser-engine module torvel-webkit\.so was not found",
                         "not found")


class SandboxBlocked(ClickFails):
    """Where user namespaces cannot be made (a security module's policy, a
    container, a chroot), the engine's sandbox cannot start: a click says on
    stderr what is blocked, and pages are never shown without it."""

    MESSAGE = r"^TORVEL Launcher: the browser engine's sandbox cannot start"
    # Inside: nobody's ids (mapped to the test's own user outside, so the
    # home and the X server stay reachable), and no user namespaces for
    # anything below.  A normal user where they are restricted is in the
    # same position.  The session bus is one of its own: a bus outside
    # would see a client that claims another user than it is.
    WRAPPER = ("bwrap", "--dev-bind", "/", "/", "--unshare-user", "--uid",
               "65534", "--gid", "65534", "--disable-userns", "--",
               "dbus-run-session", "--")

    def test_click_reports_and_keeps_the_launcher(self):
        probe = subprocess.run([*self.WRAPPER, "true"], capture_output=True,
                               text=True, timeout=WAIT_LIMIT)
        if probe.returncode != 0:
            self.skipTest("bubblewrap cannot set up a user namespace without "
                          "nested ones here: " + probe.stderr.strip())
        prog = self.launch(wrapper=self.WRAPPER)
        self.clicks_fail(prog, self.MESSAGE, "namespace")


class ManyActivations(faults.FaultTestCase):
    """Ten clicks before the launcher hides open one window each; closing
    any of them ends the program cleanly.  Run against the normal build and
    against the one with AddressSanitizer and UndefinedBehaviorSanitizer,
    whose report must be clean for the program's own code."""

    CLICKS = 10
    # The sanitized build is several times slower: its waits are longer,
    # and still bounded.
    SANITIZED_WAIT = 90.0

    def builds(self):
        yield "normal", harness.required_env("TORVEL_LAUNCHER"), {}
        sanitized = os.environ.get("TORVEL_LAUNCHER_SANITIZED")
        if sanitized:
            yield "sanitized", sanitized, faults.sanitizer_env()
        else:
            log("TORVEL_LAUNCHER_SANITIZED not set: the sanitized runs are "
                "skipped")

    def slow_wait(self, prog, predicate, what, limit):
        """_await for up to `limit` seconds, in steps of at most WAIT_LIMIT."""
        deadline = time.monotonic() + limit
        while True:
            try:
                return self._await(prog, predicate, what,
                                   min(WAIT_LIMIT, deadline - time.monotonic()))
            except self.failureException:
                if time.monotonic() >= deadline or not prog.alive():
                    raise

    def test_ten_activations(self):
        # Which window is closed, and when: right after the launcher has
        # hidden; after the windows have been open for a while, as a viewer
        # keeps them (the engine's deferred work, its garbage collection
        # among it, runs meanwhile); or as soon as the first window shows,
        # while the other hand-offs are still under way.
        # (name, which of the n windows, close after the launcher hid,
        # seconds the windows stay open first)
        cases = (("first", lambda n: 0, True, 0),
                 ("middle", lambda n: n // 2, True, 30),
                 ("last", lambda n: n - 1, True, 0),
                 ("first, before the launcher hides", lambda n: 0, False, 0))
        for build, binary, env in self.builds():
            limit = self.SANITIZED_WAIT if build == "sanitized" else WAIT_LIMIT
            for name, index, after_hiding, linger in cases:
                with self.subTest(build=build, close=name):
                    self.server.reset()
                    prog = self.launch(binary=binary, env=env)
                    problems = []
                    try:
                        self.run_case(prog, build, index, after_hiding, linger,
                                      limit)
                    finally:
                        prog.stop()
                        if build == "sanitized":
                            problems = self.sanitizer_problems(prog, binary)
                    if problems:
                        self.fail("%d problem(s) in the sanitizer report (full "
                                  "report: %s); the first:\n%s"
                                  % (len(problems), prog.stderr_path,
                                     "\n\n".join(problems[:3])))

    def run_case(self, prog, build, index, after_hiding, linger, limit):
        launcher = self.slow_wait(prog, lambda: self.x.search(LAUNCHER_TITLE),
                                  "the launcher", limit)[0]
        self.slow_wait(prog,
                       lambda: not harness.is_flat(self.x.window_shot(launcher)),
                       "the launcher's first frame", limit)
        self.x.keep_above(launcher)
        self.click_button(launcher, repeat=self.CLICKS)
        if not after_hiding:
            (first,) = self.slow_wait(prog, lambda: self.x.search(SERVICE_TITLE),
                                      "the first service window", limit)[:1]
            self.x.close(first)
        else:
            self.slow_wait(prog, lambda: not (self.x.info(launcher) or {})
                           .get("mapped", True), "the launcher to hide", limit)
            services = self.settled_windows(prog, limit)
            log("%s build: %d service windows from %d clicks"
                % (build, len(services), self.CLICKS))
            # Every click reached the launcher while it was shown (they all
            # take about a second, and it hides 2 s after the first window
            # appears); a slower machine or build may take longer to handle
            # them, but no click may get lost.  Counted on its own, so the
            # rest of the flow still runs with the windows there are.
            with self.subTest("one window per click"):
                self.assertEqual(len(services), self.CLICKS, prog.tail())
            self.assertGreaterEqual(len(services), 3, "too few windows to "
                                    "close a first, middle or last one")
            for wid in services:
                self.assertEqual(self.x.size_of(wid), (1280, 720))
            self.assertIsNotNone(self.x.info(launcher), "launcher destroyed")
            self.assertFalse(self.x.info(launcher)["mapped"], "launcher shown")
            if linger:
                time.sleep(linger)
                self.assertTrue(prog.alive(), "program ended while its windows "
                                "were open" + prog.tail())
            self.x.close(services[index(len(services))])
        status = None
        deadline = time.monotonic() + limit
        while status is None and time.monotonic() < deadline:
            status = prog.wait_exit(WAIT_LIMIT)
        self.assertIsNotNone(status, "still running after a service window "
                             "closed" + prog.tail())
        # A sanitized run that reported anything at exit ends with the
        # sanitizers' own status; the report is judged on its own.
        self.assertIn(status, (0, faults.SANITIZER_EXIT) if build == "sanitized"
                      else (0,), "exit status" + prog.tail())
        self.assertEqual(self.windows_left(), [], "windows left after exit")

    def settled_windows(self, prog, limit):
        previous = [None]

        def same_twice():
            time.sleep(1.0)
            current = self.x.search(SERVICE_TITLE)
            stable = current == previous[0]
            previous[0] = current
            return current if stable and current else None
        return self.slow_wait(prog, same_twice, "the service windows", limit)

    def sanitizer_problems(self, prog, binary):
        text = prog.stderr()
        own_modules = [binary] + [str(p) for p in
                                  Path(binary).parent.glob("torvel-webkit*.so")]
        problems = faults.judge_sanitizer_report(
            text, own_modules, faults.load_suppressions())
        log("%s: %s, %d problem(s)" % (prog.name, faults.leak_summary(text),
                                       len(problems)))
        return problems


if __name__ == "__main__":
    harness.main()
