"""What every part of the end-to-end harness shares: the program's names,
the artifacts folder, progress notes, bounded waits and the ending of the
processes a test starts.

Environment read here:
  TORVEL_E2E_SESSION    "x11" (the default) or "wayland": the kind of session
  TORVEL_E2E_ARTIFACTS  where screenshots and logs go (a fresh /tmp folder
                        unless set)
"""

import atexit
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# No single wait may hold a run longer than this: a hung program must show up
# as a failed test, never as a stuck CI job.
WAIT_LIMIT = 30.0

LAUNCHER_TITLE = "TORVEL Launcher"
SERVICE_TITLE = "TORVEL"
APP_DIR_NAME = "tv.torvel.Launcher"
PROFILE_DIR_NAME = "webview_window_WebView2"

SESSION_KIND = os.environ.get("TORVEL_E2E_SESSION") or "x11"

ARTIFACTS = Path(os.environ.get("TORVEL_E2E_ARTIFACTS") or
                 tempfile.mkdtemp(prefix="torvel-e2e-"))
ARTIFACTS.mkdir(parents=True, exist_ok=True)


def _drop_empty_artifacts():
    try:
        ARTIFACTS.rmdir()  # only succeeds when nothing was written
    except OSError:
        pass


atexit.register(_drop_empty_artifacts)


# --------------------------------------------------------------------------
# Notes and waits


def log(*parts):
    """Progress notes on stderr, next to unittest's verbose output."""
    print("   [e2e %s]" % time.strftime("%H:%M:%S"), *parts, file=sys.stderr,
          flush=True)


def required_env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; see tests/e2e/README.md" % name)
    return value


def wait_until(predicate, timeout=WAIT_LIMIT, interval=0.1):
    """Poll until predicate() is truthy; returns that value, or None on timeout."""
    deadline = time.monotonic() + min(timeout, WAIT_LIMIT)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def wait_for_entry(cond, entries, predicate, timeout=WAIT_LIMIT):
    """The first of entries() that satisfies predicate, now or as others
    arrive (whoever adds them notifies `cond`, which guards the list) within
    `timeout` s; None otherwise."""
    deadline = time.monotonic() + min(timeout, WAIT_LIMIT)
    with cond:
        while True:
            for entry in entries():
                if predicate(entry):
                    return entry
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            cond.wait(left)


# --------------------------------------------------------------------------
# Processes the harness starts


def stop_process(proc, ask=None):
    """End `proc` (a Popen, or None): ask it to go, by SIGTERM unless `ask`
    does it another way (closing its input, say), give it 5 s, then kill it.

    A test's cleanup must not hang on a helper that ignores the request, nor
    leave one running for the next test to trip over."""
    if proc is None:
        return
    # terminate() is a no-op for a process that has ended already.
    (ask or proc.terminate)()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


def built_helper(target, variable):
    """A helper program CMake builds beside the tests as `target`, and
    passes the path of in `variable`; by hand, without it, it is looked for
    in tests/e2e/ of the build folder TORVEL_BUILD_DIR, else of the folder
    that holds TORVEL_LAUNCHER."""
    path = os.environ.get(variable)
    if not path:
        build = os.environ.get("TORVEL_BUILD_DIR") or os.path.dirname(
            os.path.abspath(required_env("TORVEL_LAUNCHER")))
        path = os.path.join(build, "tests", "e2e", target)
    if not os.access(path, os.X_OK):
        raise RuntimeError("%s is missing: build the %s target (or set %s)"
                           % (path, target, variable))
    return path
