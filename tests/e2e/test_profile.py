"""The browser profile: where it lives, who may read it, and that a login
(a cookie) outlives the program."""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import APP_DIR_NAME, COOKIE_NAME, PROFILE_DIR_NAME  # noqa: E402


class Profile(harness.LauncherTestCase):

    def open_page(self, prog):
        """Hand off and wait until the page has run its script; returns the
        service window id and the first GET / the server saw."""
        _, (service,) = self.open_service(prog, loaded=True)
        load = self.server.wait_request(
            lambda r: r["method"] == "GET" and r["path"] == "/")
        self.assertIsNotNone(load, "front-end never received GET /" + prog.tail())
        return service, load

    def test_cookie_survives_restart(self):
        home = self.new_home()

        first = self.launch(home=home)
        service, load = self.open_page(first)
        cookie = load["set_cookie"]
        self.assertIsNotNone(cookie, "a fresh profile already sent a cookie: %r"
                             % load["cookie"])
        # The page's own report request shows the engine took the cookie.
        self.assertIsNotNone(self.server.wait_request(
            lambda r: "%s=%s" % (COOKIE_NAME, cookie) in r["cookie"]),
            "the engine did not keep the cookie even within the first run")
        self.x.close(service)
        self.assert_exits_zero(first, "closing the service window")

        self.server.reset()
        second = self.launch(home=home)
        service, load = self.open_page(second)
        self.assertIn("%s=%s" % (COOKIE_NAME, cookie), load["cookie"],
                      "cookie from the first run not sent on the second")
        self.x.close(service)
        self.assert_exits_zero(second, "closing the service window")

    def test_profile_folders(self):
        # With XDG folders set they are honoured; without, the XDG defaults
        # under HOME apply.
        cases = {
            "XDG folders set": {"XDG_DATA_HOME": "xdg-data",
                                "XDG_CACHE_HOME": "xdg-cache"},
            "XDG folders unset": {"XDG_DATA_HOME": None,
                                  "XDG_CACHE_HOME": None},
        }
        for name, xdg in cases.items():
            with self.subTest(name):
                home = self.new_home()
                env = {key: value and str(home / value)
                       for key, value in xdg.items()}
                data = home / (xdg["XDG_DATA_HOME"] or ".local/share")
                cache = home / (xdg["XDG_CACHE_HOME"] or ".cache")
                prog = self.launch(home=home, env=env)
                try:
                    self.open_page(prog)
                    profile = data / APP_DIR_NAME / PROFILE_DIR_NAME
                    self.assertTrue(profile.is_dir(), "no profile folder %s; "
                                    "home holds %s" % (profile, tree(home)))
                    self.assertEqual(oct(stat.S_IMODE(profile.stat().st_mode)),
                                     oct(0o700), "profile folder mode")
                    engine_cache = cache / APP_DIR_NAME / PROFILE_DIR_NAME
                    self.assertTrue(engine_cache.is_dir(), "no engine cache %s; "
                                    "home holds %s" % (engine_cache, tree(home)))
                finally:
                    prog.stop()
                    self.server.reset()


def tree(root, depth=4):
    """Folders under root, for failure messages."""
    found = []
    for path, dirs, _ in os.walk(root):
        rel = os.path.relpath(path, root)
        if rel.count(os.sep) >= depth:
            dirs.clear()
        found.append(rel)
    return sorted(found)


if __name__ == "__main__":
    harness.main()
