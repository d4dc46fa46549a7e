"""Shared pieces of the end-to-end tests, as the test modules use them.

The tests drive the real launcher binary under a private display server, an
X server (Xvfb) with a real window manager (openbox) or a headless Wayland
compositor (sway), against a loopback HTTP server that stands in for the
service front-end.  Everything here is stdlib plus Pillow,
so the modules run with the system interpreter (/usr/bin/python3), which is
the one that has python3-pil.

The pieces live in modules of their own, gathered here so that a test
module needs one import:
  common.py           names, the artifacts folder, log, waits, stop_process
  session.py          what both kinds of session share
  x_session.py        XSession, XEvents (the X server's reports)
  wayland_session.py  WaylandSession, SwayEvents, SwayIpc
  frontend.py         FrontendServer, its test page and REPORT_SCRIPT
  program.py          Program, its home and environment, process trees
  pixels.py           screenshot comparisons, the launcher's picture
  testcase.py         LauncherTestCase and main()

Environment read by them:
  TORVEL_LAUNCHER      path of the program under test (required)
  TORVEL_FRONTEND_URL  front-end address compiled into that build (required)
  TORVEL_SPLASH        launcher picture, for the pixel comparison (optional)
  TORVEL_E2E_SESSION   "x11" (the default) or "wayland": the kind of session
  TORVEL_E2E_KEEP=1    keep screenshots and logs even when everything passed
"""

from common import (  # noqa: F401
    APP_DIR_NAME, ARTIFACTS, LAUNCHER_TITLE, PROFILE_DIR_NAME, SERVICE_TITLE,
    SESSION_KIND, WAIT_LIMIT, built_helper, log, required_env, stop_process,
    wait_for_entry, wait_until)
from frontend import (  # noqa: F401
    COOKIE_NAME, REPORT_SCRIPT, TEST_PAGE, FrontendServer, other_origin)
from pixels import (  # noqa: F401
    DARK_LUMINANCE, contain, cover, is_flat, luminance, masked_diff,
    mean_abs_diff, splash_picture, stretch, white_bbox)
from program import (  # noqa: F401
    Program, descendants, handler_calls, install_handler_stub, language_env,
    make_home, program_env, tree_pss_mb)
from session import Session  # noqa: F401
from testcase import LauncherTestCase, chosen_session, main  # noqa: F401
from wayland_session import (  # noqa: F401
    SWAY_CONFIG, SwayEvents, SwayIpc, WaylandSession)
from x_session import XEvents, XSession, xwatch_path  # noqa: F401
