#!/usr/bin/python3
"""Loopback HTTP/HTTPS server for the download tests and benchmarks.

Serves the files under --root and a few routes that misbehave on purpose.
Every request is appended to --log as "METHOD PATH STATUS AUTH" (AUTH is
the user of a Basic Authorization header, "-" without one), so tests can
count what reached the server. The listening port is written to
--port-file once the server accepts connections.

Routes (NAME is a file under the root):
  /_/status/CODE/...        answers CODE with a short body
  /_/interrupt/NAME         announces NAME's size, sends half, closes
  /_/interrupt-once/NAME    like interrupt on the first request, then serves
  /_/slow/NAME              sends NAME in 4 KiB pieces, 20 ms apart
  /_/redirect?to=URL        302 to URL
  /_/auth/NAME              NAME behind Basic authentication (--auth U:P)
  /_/zeros/N                N zero bytes
  /_/drip/N                 N bytes at about 1,000 bytes a second
  /_/endless                a body without a length that never ends

With --hold REGEX --hold-file FILE, a GET whose path matches REGEX waits
while FILE exists (at most 120 s), after logging "HOLD PATH": a client can
be caught in the middle of a transfer.
"""
import argparse
import base64
import http.server
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse

ARGS = None
LOG_LOCK = threading.Lock()
SEEN = {}


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *a, **kw):
        super().__init__(*a, directory=ARGS.root, **kw)

    def log_message(self, fmt, *args):
        pass

    def log_request(self, code="-", size="-"):
        user = "-"
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            try:
                user = base64.b64decode(auth[6:]).decode().split(":", 1)[0]
            except Exception:
                user = "?"
        code = getattr(code, "value", code)
        with LOG_LOCK, open(ARGS.log, "a") as f:
            f.write(f"{self.command} {self.path} {code} {user}\n")

    def file_path(self, name):
        path = os.path.join(ARGS.root, urllib.parse.unquote(name))
        return path if os.path.isfile(path) else None

    def simple(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if ARGS.hold and re.search(ARGS.hold, self.path):
            with LOG_LOCK, open(ARGS.log, "a") as f:
                f.write(f"HOLD {self.path}\n")
            deadline = time.time() + 120
            while os.path.exists(ARGS.hold_file) and time.time() < deadline:
                time.sleep(0.05)
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.split("/", 3)
        if len(parts) < 3 or parts[1] != "_":
            return self.serve_file(self.translate_path(self.path))
        route = parts[2]
        rest = parts[3] if len(parts) > 3 else ""
        if route == "status":
            code = int(rest.split("/", 1)[0])
            return self.simple(code, b"status page\n")
        if route == "redirect":
            to = urllib.parse.parse_qs(parsed.query).get("to", [""])[0]
            return self.simple(302, b"", [("Location", to)])
        if route == "zeros":
            n = int(rest)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"\0" * 65536
            while n > 0:
                self.wfile.write(chunk[:min(n, len(chunk))])
                n -= min(n, len(chunk))
            return None
        if route == "drip":
            # N bytes at about 1,000 bytes a second: fast enough for the
            # low-speed limit, so only a time limit ends the transfer.
            n = int(rest)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                while n > 0:
                    k = min(n, 100)
                    self.wfile.write(b" " * k)
                    self.wfile.flush()
                    n -= k
                    time.sleep(0.1)
            except OSError:
                self.close_connection = True
            return None
        if route == "endless":
            # A body without a length that never ends: the client has to
            # hang up.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"[" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
            return None
        path = self.file_path(rest)
        if path is None:
            return self.simple(404, b"no such file\n")
        if route == "interrupt" or route == "interrupt-once":
            with LOG_LOCK:
                first = self.path not in SEEN
                SEEN[self.path] = True
            if route == "interrupt" or first:
                data = open(path, "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return None
            return self.serve_file(path)
        if route == "slow":
            data = open(path, "rb").read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(0, len(data), 4096):
                    self.wfile.write(data[i:i + 4096])
                    self.wfile.flush()
                    time.sleep(0.02)
            except OSError:
                self.close_connection = True
            return None
        if route == "auth":
            want = "Basic " + base64.b64encode(ARGS.auth.encode()).decode()
            if self.headers.get("Authorization", "") != want:
                return self.simple(401, b"login required\n",
                                   [("WWW-Authenticate", 'Basic realm="test"')])
            return self.serve_file(path)
        return self.simple(404, b"no such route\n")

    def serve_file(self, path):
        if not os.path.isfile(path):
            return self.simple(404, b"no such file\n")
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            if ARGS.tls:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    self.wfile.write(block)
            else:
                self.wfile.flush()
                self.connection.sendfile(f)
        return None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (cancelled or failed downloads) are
        # part of the tests, not server failures.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--auth", default="user:secret")
    p.add_argument("--hold", help="regular expression of the paths to hold")
    p.add_argument("--hold-file", help="requests are held while this file exists")
    ARGS = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, ARGS.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
