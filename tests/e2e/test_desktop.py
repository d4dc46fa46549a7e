"""The launcher as a desktop application: one instance, one application id at run time, and
the Debian package's round trip (install, start from the installed files, remove)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import faults  # noqa: E402
import harness  # noqa: E402
from harness import SERVICE_TITLE  # noqa: E402

APP_ID = "tv.torvel.Launcher"
PACKAGE = "torvel-launcher"
# Where the package's AppArmor profile is shipped, and where its postinst puts it when AppArmor
# restricts unprivileged user namespaces (which this sysctl exists for).
APPARMOR_SHIPPED = "/usr/share/torvel-launcher/apparmor/torvel-launcher"
APPARMOR_PROFILE = "/etc/apparmor.d/torvel-launcher"
USERNS_RESTRICTION = "/proc/sys/kernel/apparmor_restrict_unprivileged_userns"


def active_window(x):
    """The window that has the keyboard."""
    if x.kind == "wayland":
        return x.focused()
    out = x.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False).stdout
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


def user_time(x, wid):
    """The time of the window's latest user interaction, as the window manager reads it to
    keep focus from being stolen (X11's _NET_WM_USER_TIME)."""
    out = x.run(["xprop", "-id", str(wid), "_NET_WM_USER_TIME"], check=False).stdout
    match = re.search(r"= (\d+)", out)
    return int(match.group(1)) if match else None


def accessible_name(pid):
    """The name screen readers announce the program by: its application's name on the
    accessibility bus, the one of the process `pid`; None while it has not registered."""
    from gi.repository import Gio, GLib
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    (address,) = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                   "GetAddress", None, None, 0, 5000).unpack()
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    try:
        (children,) = bus.call_sync(
            "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
            "org.a11y.atspi.Accessible", "GetChildren", None, None, 0, 5000).unpack()
        for name, path in children:
            try:
                (owner,) = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         GLib.Variant("(s)", (name,)), None, 0, 5000).unpack()
                if owner != pid:
                    continue
                (value,) = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                         GLib.Variant("(ss)", ("org.a11y.atspi.Accessible",
                                                               "Name")),
                                         None, 0, 5000).unpack()
                return value
            except GLib.Error:
                continue
    finally:
        bus.close_sync(None)
    return None


def window_class(x, wid):
    """The names the desktop knows the window's program by: WM_CLASS's two
    on X11, the application id on Wayland."""
    if x.kind == "wayland":
        return {x.views()[wid].get("app_id")}
    out = x.run(["xprop", "-id", str(wid), "WM_CLASS"], check=False).stdout
    return set(re.findall(r'"([^"]*)"', out))


def put_away(x, wid):
    """Takes the window out of the viewer's sight and the keyboard from it:
    minimised on X11; on Wayland, where sway has no minimising, by going to
    another, empty workspace."""
    if x.kind == "wayland":
        x.command("workspace torvel-e2e-away")
        harness.wait_until(lambda: active_window(x) != wid, timeout=5)
    else:
        x.run(["xdotool", "windowminimize", "--sync", str(wid)])


class SingleInstance(harness.LauncherTestCase):
    """Starting the launcher again brings the running one forward instead of a second one."""

    def start_again(self, home, token=True, fronted=None):
        """A second start in the same desktop session: same D-Bus bus, same display, same
        home. The desktop's launcher hands it what lets a window come to the front, unless
        `token` is false: on Wayland a token, on X11 a startup id with the time of the
        viewer's click, which must reach `fronted`, the window the start brings forward."""
        env = {}
        if self.x.kind == "wayland" and token:
            env["XDG_ACTIVATION_TOKEN"] = self.x.activation_token()
        elif token:
            self.startups = getattr(self, "startups", 0) + 1
            clicked = 4000000 + self.startups
            env["DESKTOP_STARTUP_ID"] = "torvel-e2e-%d_TIME%d" % (self.startups, clicked)
        second = self.launch(home=home, env=env)
        self.assert_exits_zero(second, "a second start while the first runs")
        if self.x.kind == "x11" and token and fronted is not None:
            self.assertTrue(harness.wait_until(lambda: user_time(self.x, fronted) == clicked),
                            "the start's time of click did not reach the window it brings "
                            "forward: _NET_WM_USER_TIME %s, not %d"
                            % (user_time(self.x, fronted), clicked))
        return second

    def test_second_start_fronts_the_visible_window(self):
        home = self.new_home()
        first = self.launch(home=home)
        launcher = self.wait_launcher(first)
        self.x.settled_shot(launcher)

        # The running instance is known to the desktop by the one id.
        names = self.x.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.ListNames"]).stdout
        self.assertIn("'%s'" % APP_ID, names)
        self.assertEqual(window_class(self.x, launcher), {APP_ID})
        # Screen readers announce it as viewers know it.
        self.assertEqual(harness.wait_until(lambda: accessible_name(first.proc.pid)), "TORVEL",
                         "the name screen readers announce")

        # Launcher shown: it is what comes forward, and nothing new opens.
        put_away(self.x, launcher)
        before = set(self.x.managed_windows())
        if self.x.kind == "wayland":
            # The compositor brings a window forward only with a launcher's token: without
            # one the start changes nothing, or the check below would prove nothing.
            self.start_again(home, token=False)
            time.sleep(1.0)
            self.assertNotEqual(active_window(self.x), launcher,
                                "the compositor fronted a window without a token")
        self.start_again(home, fronted=launcher)
        self._await(first, lambda: (self.x.info(launcher) or {}).get("mapped"),
                    "the launcher to come back")
        self._await(first, lambda: active_window(self.x) == launcher,
                    "the launcher to be the active window")
        self.assertEqual(set(self.x.managed_windows()), before, "a second start opened windows")

        # Launcher hidden: the newest service window comes forward instead.
        self.x.settled_shot(launcher)
        self.click_button_times(first, launcher, 2)
        services = self.wait_windows(first, SERVICE_TITLE, count=2)
        self.wait_unmapped(first, launcher)
        # X hands one client its window ids in increasing order, as sway numbers its
        # windows: the largest is the newest.
        newest = max(services)
        for wid in services:
            self.assertEqual(window_class(self.x, wid), {APP_ID})
        put_away(self.x, newest)
        self.start_again(home, fronted=newest)
        self._await(first, lambda: active_window(self.x) == newest,
                    "the newest service window to be the active window")
        self.assertTrue(self.x.hidden(launcher), "a second start showed the hidden launcher again")

        self.x.close(services[0])
        self.assert_exits_zero(first, "closing a service window")


class Package(harness.LauncherTestCase):
    """cpack builds a package that installs, runs from the installed files, and removes clean."""

    @classmethod
    def setUpClass(cls):
        if harness.SESSION_KIND != "x11":
            # Installing and removing are the same whatever the display; run once, under X11.
            raise unittest.SkipTest("the package round trip runs under X11 only")
        build = os.environ.get("TORVEL_BUILD_DIR")
        if not build:
            raise unittest.SkipTest("TORVEL_BUILD_DIR not set")
        cls.root = faults.root_command()
        if cls.root is None:
            raise unittest.SkipTest("installing a package needs root, or sudo without "
                                    "a password")
        installed = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE],
                                   capture_output=True, text=True)
        if installed.stdout.strip() == "installed":
            # Somebody's real launcher: the test must not replace or remove it.
            raise unittest.SkipTest("a %s package is installed here already" % PACKAGE)
        cls.build = Path(build)
        super().setUpClass()

    def test_install_run_remove(self):
        out = Path(tempfile.mkdtemp(prefix="torvel-deb-"))
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run(["cpack", "-G", "DEB", "-B", str(out), "--config",
                        str(self.build / "CPackConfig.cmake")],
                       check=True, capture_output=True, timeout=300)
        (deb,) = out.glob("%s_*_amd64.deb" % PACKAGE)
        self.check_maintainer_scripts(deb, out / "control")

        self.addCleanup(subprocess.run, [*self.root, "apt-get", "remove", "-y", "-q", PACKAGE],
                        capture_output=True)
        subprocess.run([*self.root, "apt-get", "install", "-y", "-q", "--no-install-recommends",
                        str(deb)], check=True, capture_output=True, timeout=300,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        files = subprocess.run(["dpkg", "-L", PACKAGE], check=True, capture_output=True,
                               text=True).stdout.split()
        for wanted in ("/usr/bin/torvel-launcher",
                       "/usr/lib/torvel-launcher/torvel-webkit.so",
                       "/usr/share/applications/%s.desktop" % APP_ID,
                       "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                       "/usr/share/icons/hicolor/256x256/apps/%s.png" % APP_ID,
                       "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
                       "/usr/share/doc/torvel-launcher/copyright",
                       APPARMOR_SHIPPED):
            self.assertIn(wanted, files)
        # The profile is put in place only where AppArmor restricts user namespaces: elsewhere
        # (Debian 12 among them) its parser would reject it.
        restricted = os.path.exists(USERNS_RESTRICTION) and shutil.which("apparmor_parser")
        self.assertEqual(os.path.exists(APPARMOR_PROFILE), bool(restricted),
                         "AppArmor profile in /etc/apparmor.d (restriction here: %s)"
                         % bool(restricted))

        # The installed program, as the menu entry starts it.
        prog = self._launch_installed()
        launcher = self.wait_launcher(prog)
        shot = self.x.settled_shot(launcher)
        self.assertFalse(harness.is_flat(shot), "the installed launcher shows no picture")
        # The engine module is found in the installed library folder.
        self.click_button(launcher)
        (service,) = self.wait_windows(prog, SERVICE_TITLE)
        self.assertIsNotNone(self.server.wait_request(lambda r: r["path"] == "/"))
        self.x.close(service)
        self.assert_exits_zero(prog, "closing the installed launcher's service window")

        subprocess.run([*self.root, "apt-get", "remove", "-y", "-q", PACKAGE], check=True,
                       capture_output=True, timeout=300,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        listed = subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True)
        # dpkg may still know the package's name ("does not contain any files"), but no file.
        paths = [line for line in listed.stdout.splitlines() if line.startswith("/")]
        self.assertEqual(paths, [], "files still listed after removal")
        for gone in ("/usr/bin/torvel-launcher", "/usr/lib/torvel-launcher", APPARMOR_PROFILE):
            self.assertFalse(os.path.exists(gone), gone + " left behind")

    def check_maintainer_scripts(self, deb, control):
        """The package carries its AppArmor profile, for the launcher's own path and allowing
        user namespaces, and maintainer scripts that are executable and parse."""
        tarball = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                                 capture_output=True).stdout
        shipped = subprocess.run(["tar", "-xOf", "-", "." + APPARMOR_SHIPPED], input=tarball,
                                 capture_output=True)
        self.assertEqual(shipped.returncode, 0, "no %s in the package" % APPARMOR_SHIPPED)
        text = shipped.stdout.decode()
        self.assertRegex(text, r"(?m)^profile torvel-launcher /usr/bin/torvel-launcher ")
        self.assertRegex(text, r"(?m)^\s*userns,$")
        subprocess.run(["dpkg-deb", "-e", str(deb), str(control)], check=True,
                       capture_output=True)
        for script in ("postinst", "postrm"):
            with self.subTest(script):
                path = control / script
                self.assertTrue(path.exists(), script + " not in the package")
                self.assertEqual(path.stat().st_mode & 0o777, 0o755)
                checked = subprocess.run(["sh", "-n", str(path)], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stderr)

    def _launch_installed(self):
        # The harness starts whatever TORVEL_LAUNCHER names when the run starts.
        saved = os.environ["TORVEL_LAUNCHER"]
        os.environ["TORVEL_LAUNCHER"] = "/usr/bin/torvel-launcher"
        try:
            return self.launch()
        finally:
            os.environ["TORVEL_LAUNCHER"] = saved


if __name__ == "__main__":
    harness.main()
