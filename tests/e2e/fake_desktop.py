"""Stand-ins for the desktop services a player asks to keep the screen awake,
on the test's private session bus: org.freedesktop.ScreenSaver,
org.gnome.SessionManager and the inhibit portal
(org.freedesktop.portal.Desktop, org.freedesktop.portal.Inhibit).  Its
portal also answers the proxy lookups GLib makes through it where it takes
the process for sandboxed, as a /.flatpak-info file makes it
(org.freedesktop.portal.ProxyResolver: a direct connection, as the desktop's
portal answers without a proxy set): a portal that could not answer them
left the engine loading nothing on a machine where such a file had been left
at the root.

Each call is appended to the file named by the first argument as one JSON
line: {"t" (time.monotonic(), the same clock as the tests'), "service",
"method", "args", "sender", "pid" (of the caller, from the bus)}; the
answers are what the real services answer (cookies from 1 up, a request
object per portal inhibition, whose Close ends it).  Prints "ready" once
every name is owned; ends on SIGTERM.

Run with the system interpreter, which has GLib's bindings (python3-gi).
"""

import json
import signal
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SCREENSAVER_XML = """<node>
<interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

SESSION_XML = """<node>
<interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
  <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/></method>
</interface></node>"""

PORTAL_XML = """<node>
<interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>"""

PROXY_XML = """<node>
<interface name="org.freedesktop.portal.ProxyResolver">
  <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>"""

REQUEST_XML = """<node>
<interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
  <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
</interface></node>"""


class Recorder:
    def __init__(self, bus, path):
        self.bus = bus
        self.out = open(path, "a", buffering=1)
        self.cookie = 0
        self.requests = {}

    def pid(self, sender):
        try:
            reply = self.bus.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    def record(self, service, method, args, sender, result=None):
        self.out.write(json.dumps({
            "t": time.monotonic(), "service": service, "method": method,
            "args": args, "result": result, "sender": sender,
            "pid": self.pid(sender)}) + "\n")

    def answer(self, service, method, params, sender, call):
        """Inhibit answers a new cookie; UnInhibit and Uninhibit nothing."""
        if method == "Inhibit":
            self.cookie += 1
            self.record(service, method, list(params.unpack()), sender,
                        self.cookie)
            call.return_value(GLib.Variant("(u)", (self.cookie,)))
        else:
            self.record(service, method, list(params.unpack()), sender)
            call.return_value(None)

    # -- the three services -------------------------------------------------

    def screensaver(self, conn, sender, path, iface, method, params, call):
        self.answer("screensaver", method, params, sender, call)

    def session(self, conn, sender, path, iface, method, params, call):
        if method == "IsInhibited":
            call.return_value(GLib.Variant("(b)", (False,)))
        elif method == "RegisterClient":
            # The accessibility bus registers itself; it needs no client.
            call.return_value(GLib.Variant("(o)", ("/org/gnome/SessionManager/Client1",)))
        else:
            self.answer("session", method, params, sender, call)

    def portal(self, conn, sender, path, iface, method, params, call):
        window, flags, options = params.unpack()
        self.cookie += 1
        token = options.get("handle_token") or "t%d" % self.cookie
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), token)
        self.record("portal", method, [window, flags, options], sender, handle)
        if handle not in self.requests:
            self.requests[handle] = conn.register_object(
                handle, Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0],
                self.request, None, None)
        call.return_value(GLib.Variant("(o)", (handle,)))
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request",
                         "Response", GLib.Variant("(ua{sv})", (0, {})))

    def request(self, conn, sender, path, iface, method, params, call):
        self.record("portal", "Close", [path], sender)
        registration = self.requests.pop(path, None)
        if registration is not None:
            conn.unregister_object(registration)
        call.return_value(None)

    def portal_property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 3)

    def proxy(self, conn, sender, path, iface, method, params, call):
        call.return_value(GLib.Variant("(as)", (["direct://"],)))

    def proxy_property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 1)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    rec = Recorder(bus, sys.argv[1])
    objects = [
        ("org.freedesktop.ScreenSaver", SCREENSAVER_XML, rec.screensaver, None,
         ["/org/freedesktop/ScreenSaver", "/ScreenSaver"]),
        ("org.gnome.SessionManager", SESSION_XML, rec.session, None,
         ["/org/gnome/SessionManager"]),
        ("org.freedesktop.portal.Desktop", PORTAL_XML, rec.portal,
         rec.portal_property, ["/org/freedesktop/portal/desktop"]),
    ]
    for _, xml, method, prop, paths in objects:
        iface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        for path in paths:
            bus.register_object(path, iface, method, prop, None)
    bus.register_object("/org/freedesktop/portal/desktop",
                        Gio.DBusNodeInfo.new_for_xml(PROXY_XML).interfaces[0],
                        rec.proxy, rec.proxy_property, None)
    pending = {name for name, *_ in objects}

    def acquired(_conn, name):
        pending.discard(name)
        if not pending:
            print("ready", flush=True)

    def lost(_conn, name):
        print("could not own %s" % name, file=sys.stderr, flush=True)
        loop.quit()

    for name, *_ in objects:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                       acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
