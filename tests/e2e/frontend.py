"""The stand-in of the service front-end: a loopback HTTP server on the
address the program was built with, its test page and what the pages
report.

Environment read here:
  TORVEL_FRONTEND_URL  front-end address compiled into that build (required)
"""

import http.server
import json
import re
import secrets
import threading
import time
import urllib.parse
from pathlib import Path

from common import ARTIFACTS, WAIT_LIMIT, required_env, wait_for_entry


# What test pages call to tell the test something: a JSON POST to /report,
# which the stand-in records (FrontendServer.wait_report).
# Fields a page puts in REPORT_TAGS (its name, say) go with every report.
REPORT_SCRIPT = """const REPORT_TAGS = {};
function report(data) {
  return fetch("/report", {method: "POST",
                           headers: {"Content-Type": "application/json"},
                           body: JSON.stringify(Object.assign({}, REPORT_TAGS, data))})
      .catch(() => {});
}"""

TEST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8">
<meta name="color-scheme" content="light dark">
<title>front-end test page</title>
<style>
  html, body { margin: 0; height: 100%; }
  body { display: flex; flex-direction: column; align-items: center;
         justify-content: center; font: 32px sans-serif;
         background: #e6e6e6; color: #111; }
  @media (prefers-color-scheme: dark) {
    body { background: #1e2227; color: #eee; }
  }
</style></head>
<body>
<p>front-end test page</p>
<p>colour scheme: <b id="scheme">?</b></p>
<p>guard: <b id="guard">?</b></p>
<script>
"use strict";
@REPORT@
// A synthetic cancelable event ends up defaultPrevented only if a listener
// on the document or window cancelled it, which is what the guard does.
function prevented(event) {
  document.dispatchEvent(event);
  return event.defaultPrevented;
}
function keydown(init) {
  return new KeyboardEvent("keydown",
                           Object.assign({bubbles: true, cancelable: true}, init));
}
function guard() {
  return {
    f12: prevented(keydown({key: "F12", code: "F12", keyCode: 123})),
    ctrlShiftI: prevented(keydown({key: "I", code: "KeyI", keyCode: 73,
                                   ctrlKey: true, shiftKey: true})),
    contextmenu: prevented(new MouseEvent("contextmenu",
                           {bubbles: true, cancelable: true, button: 2})),
  };
}
addEventListener("load", () => {
  const dark = matchMedia("(prefers-color-scheme: dark)").matches;
  document.getElementById("scheme").textContent = dark ? "dark" : "light";
  report({event: "load", dark: dark, cookie: document.cookie});
  // One guard check a second, so a test sees it turn on after the hand-off.
  let second = 0;
  const timer = setInterval(() => {
    second += 1;
    const state = guard();
    document.getElementById("guard").textContent =
        state.f12 && state.contextmenu ? "on" : "off";
    report(Object.assign({event: "guard", second: second}, state));
    if (second >= 40) clearInterval(timer);
  }, 1000);
});
</script>
</body></html>
""".replace("@REPORT@", REPORT_SCRIPT)

COOKIE_NAME = "torvel_session"


class FrontendServer:
    """Loopback HTTP server on the address the program was built with.

    Serves HTML pages by path ("/" is the test page unless a test serves
    another one), hands out a persistent session cookie with any page to a
    request that carries none, serves files with byte ranges (a media
    player reads a video in pieces), and collects the JSON the pages POST
    to /report.  Every request is logged with its headers.  It can stop
    listening and start again, for a front-end that is down."""

    def __init__(self, url, tls=None):
        parsed = urllib.parse.urlsplit(url)
        # An ssl.SSLContext: the server answers https, with the context's certificate.
        self.tls = tls
        if parsed.hostname not in ("127.0.0.1", "localhost", "::1"):
            raise RuntimeError("front-end address %r is not loopback" % url)
        # Port 0: whichever the system finds free when it first listens, kept from then on.
        self.address = (parsed.hostname, 80 if parsed.port is None else parsed.port)
        self.requests = []
        self.reports = []
        self.pages = {}
        self.files = {}
        self.use_default_routes()
        self._seq = 0
        self._cond = threading.Condition()
        self._httpd = None
        self._thread = None
        self._log = open(ARTIFACTS / "frontend.log", "a", encoding="utf-8")

    # -- routes ------------------------------------------------------------

    def use_default_routes(self):
        """Only the test page, at "/"."""
        self.pages = {"/": TEST_PAGE}
        self.files = {}
        self.redirects = {}

    def redirect(self, path, location, host=None):
        """A 302 from `path` to `location`; with `host`, only for requests
        that name that host (and port) in their Host header."""
        self.redirects[(path, host)] = location

    def serve(self, path, html):
        """An HTML page at `path` (the query string is ignored)."""
        self.pages[path] = html

    def serve_file(self, path, file, ctype):
        self.files[path] = (Path(file), ctype)

    # -- listening ---------------------------------------------------------

    @property
    def listening(self):
        return self._httpd is not None

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass  # every request goes to our own log instead

            def _record(self, body=None, set_cookie=None):
                entry = {"time": time.monotonic(), "method": self.command,
                         "path": self.path, "headers": dict(self.headers),
                         "cookie": self.headers.get("Cookie", ""),
                         "set_cookie": set_cookie}
                if body is not None:
                    entry["body"] = body
                server._add("requests", entry)
                server._log.write("%s %s %s cookie=%r set=%r headers=%s%s\n" % (
                    time.strftime("%H:%M:%S"), self.command, self.path,
                    entry["cookie"], set_cookie, json.dumps(entry["headers"]),
                    "" if body is None else " body=" + json.dumps(body)))
                server._log.flush()

            def _send(self, code, body=b"", ctype="text/plain", headers=()):
                self.send_response(code)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    try:
                        self.wfile.write(body)
                    except ConnectionError:
                        # A media player drops a connection as soon as it
                        # has the bytes it wanted; nothing to report.
                        self.close_connection = True

            def do_GET(self):
                path = self.path.split("?")[0]
                location = (server.redirects.get((path, self.headers.get("Host")))
                            or server.redirects.get((path, None)))
                if location:
                    self._record()
                    self._send(302, headers=[("Location", location)])
                    return
                if path in server.files:
                    self._send_file(*server.files[path])
                    return
                page = server.pages.get(path)
                if page is None:
                    self._record()
                    self._send(404, b"not here\n")
                    return
                headers = []
                set_cookie = None
                if COOKIE_NAME + "=" not in self.headers.get("Cookie", ""):
                    set_cookie = secrets.token_hex(12)
                    headers.append(("Set-Cookie", "%s=%s; Max-Age=86400; Path=/"
                                    % (COOKIE_NAME, set_cookie)))
                self._record(set_cookie=set_cookie)
                self._send(200, page.encode(), "text/html; charset=utf-8",
                           headers)

            do_HEAD = do_GET

            def _send_file(self, file, ctype):
                self._record()
                data = file.read_bytes()
                size = len(data)
                wanted = self.headers.get("Range", "")
                m = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", wanted)
                if not wanted:
                    self._send(200, data, ctype, [("Accept-Ranges", "bytes")])
                    return
                if not m or not (m.group(1) or m.group(2)):
                    self._send(416, b"", ctype,
                               [("Content-Range", "bytes */%d" % size)])
                    return
                if m.group(1):
                    first = int(m.group(1))
                    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
                else:  # bytes=-N: the last N bytes
                    first = max(size - int(m.group(2)), 0)
                    last = size - 1
                if first >= size or first > last:
                    self._send(416, b"", ctype,
                               [("Content-Range", "bytes */%d" % size)])
                    return
                self._send(206, data[first:last + 1], ctype,
                           [("Accept-Ranges", "bytes"),
                            ("Content-Range", "bytes %d-%d/%d"
                             % (first, last, size))])

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                if self.path != "/report":
                    self._record()
                    self._send(404, b"not here\n")
                    return
                try:
                    data = json.loads(raw or b"null")
                except ValueError:
                    data = {"unparsed": raw.decode("utf-8", "replace")}
                self._record(body=data)
                if isinstance(data, dict):
                    data = dict(data, time=time.monotonic())
                    server._add("reports", data)
                self._send(204)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self._httpd = http.server.ThreadingHTTPServer(self.address, Handler)
        self.address = self._httpd.server_address[:2]
        if self.tls:
            self._httpd.socket = self.tls.wrap_socket(self._httpd.socket, server_side=True)
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self._log.write("---- listening %s\n" % time.strftime("%H:%M:%S"))

    def stop(self):
        """Stop listening: a connection attempt is refused from now on."""
        if self._httpd:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join(timeout=5)
            self._httpd = None
            self._log.write("---- stopped %s\n" % time.strftime("%H:%M:%S"))

    def close(self):
        self.stop()
        self._log.close()

    # -- what arrived ------------------------------------------------------

    def reset(self):
        with self._cond:
            self.requests.clear()
            self.reports.clear()
        self._log.write("---- %s\n" % time.strftime("%H:%M:%S"))

    def mark(self):
        """A point in time for since= below: entries after it have a
        larger "seq"."""
        with self._cond:
            return self._seq

    def _add(self, kind, entry):
        with self._cond:
            self._seq += 1
            entry["seq"] = self._seq
            getattr(self, kind).append(entry)
            self._cond.notify_all()

    def _wait(self, kind, predicate, timeout, since):
        return wait_for_entry(
            self._cond, lambda: getattr(self, kind),
            lambda entry: entry["seq"] > since and predicate(entry), timeout)

    def wait_request(self, predicate, timeout=WAIT_LIMIT, since=0):
        return self._wait("requests", predicate, timeout, since)

    def wait_report(self, predicate, timeout=WAIT_LIMIT, since=0):
        return self._wait("reports", predicate, timeout, since)

    def page_loads(self, path="/"):
        with self._cond:
            return [r for r in self.requests
                    if r["method"] == "GET" and r["path"].split("?")[0] == path]

    def requests_for(self, path):
        """Every request for `path`, whatever the method or query."""
        with self._cond:
            return [r for r in self.requests if r["path"].split("?")[0] == path]


def other_origin():
    """The front-end's server under the other loopback name: another origin
    for the engine, and still nothing leaves the machine."""
    front = urllib.parse.urlsplit(required_env("TORVEL_FRONTEND_URL"))
    return "http://%s:%d" % ("localhost" if front.hostname == "127.0.0.1"
                             else "127.0.0.1", front.port or 80)
