"""The loopback front-end for the benchmark: serves the generated site from memory and logs
every request, stamped on arrival with CLOCK_MONOTONIC in milliseconds (the clock of the
window watcher and of the benchmark itself).

    /usr/bin/python3 bench/serve.py SITE_DIR PORT

Log lines on stdout, one per request, flushed at once:
    <ms> <METHOD> <path> <status> <bytes> <peer port>
and for the page's load report (POST /loaded):
    <ms> LOADED <json body>
A line "<ms> LISTENING <port>" comes first. It runs until it is terminated.

POST /bench/front with body "plain" makes "/" the site's plain.html (a near-empty page that
still reports its load) until a POST with "full" puts the catalogue back: bench/profile.py
uses it to tell the launcher's own delays from the page's load. "progressive" and "mse" make
"/" a page that plays a film (play/progressive.html, play/mse.html) for the playback figures.

Files are read into memory at start-up so the disk never shows up in a load time, and each is
served with a length and keep-alive, as a CDN would, but uncompressed: on loopback a
compressor would only add time on both sides.
"""

import http.server
import mimetypes
import re
import sys
import threading
import time
from pathlib import Path

TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".jpg": "image/jpeg", ".png": "image/png"}

_out = threading.Lock()

# What "/" can be made to serve, by POST /bench/front.
FRONTS = {"full": "/index.html", "plain": "/plain.html",
          "progressive": "/play/progressive.html", "mse": "/play/mse.html"}


def emit(line):
    with _out:
        sys.stdout.write("%.3f %s\n" % (time.monotonic() * 1e3, line))
        sys.stdout.flush()


def load_site(root):
    files = {}
    for path in root.rglob("*"):
        if path.is_file():
            url = "/" + path.relative_to(root).as_posix()
            ctype = TYPES.get(path.suffix) or mimetypes.guess_type(path.name)[0] or \
                "application/octet-stream"
            files[url] = (path.read_bytes(), ctype)
    return files


def main():
    root = Path(sys.argv[1])
    port = int(sys.argv[2])
    files = load_site(root)
    front = {"page": "/index.html"}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "bench"
        sys_version = ""

        def log_message(self, *args):
            pass  # every request is logged once, by emit, when it arrives

        def _reply(self, status, body=b"", ctype="text/plain", cache=True):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "max-age=3600" if cache else "no-store")
            self.end_headers()
            self._write(body)

        def _write(self, body):
            if self.command == "HEAD":
                return
            try:
                self.wfile.write(body)
            except ConnectionError:
                # A player drops a connection once it has the bytes it wanted.
                self.close_connection = True

        def do_GET(self):
            arrived = time.monotonic() * 1e3
            path = self.path.split("?", 1)[0]
            entry = files.get(front["page"] if path == "/" else path)
            status = 200 if entry else 404
            with _out:
                sys.stdout.write("%.3f %s %s %d %d %d\n" % (
                    arrived, self.command, path, status, len(entry[0]) if entry else 0,
                    self.client_address[1]))
                sys.stdout.flush()
            if not entry:
                self._reply(404, b"not here\n")
                return
            # A media player reads a film in ranges.
            wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            body = entry[0]
            if wanted and int(wanted.group(1)) < len(body):
                first = int(wanted.group(1))
                last = min(int(wanted.group(2) or len(body) - 1), len(body) - 1)
                self.send_response(206)
                self.send_header("Content-Type", entry[1])
                self.send_header("Content-Length", str(last + 1 - first))
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                self._write(body[first:last + 1])
                return
            self._reply(200, body, entry[1], cache=path not in ("/", "/index.html"))

        do_HEAD = do_GET

        def do_POST(self):
            arrived = time.monotonic() * 1e3
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            text = body.decode("utf-8", "replace").replace("\n", " ")
            if self.path == "/bench/front" and text in FRONTS:
                front["page"] = FRONTS[text]
                emit("FRONT %s" % text)
                self._reply(204, cache=False)
                return
            with _out:
                if self.path == "/loaded":
                    sys.stdout.write("%.3f LOADED %s\n" % (arrived, text))
                else:
                    sys.stdout.write("%.3f POST %s 404 0 %d\n" % (arrived, self.path,
                                                                   self.client_address[1]))
                sys.stdout.flush()
            self._reply(204 if self.path == "/loaded" else 404, cache=False)

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    httpd.daemon_threads = True
    emit("LISTENING %d" % port)
    try:
        httpd.serve_forever(poll_interval=0.5)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
