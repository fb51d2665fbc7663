"""Helpers of the built-in HTTP server's black-box tests: the test host
(tests/servers/httpd_host.cpp) started with server options, raw sockets, and
the host's own view of its handler calls.

Run inside tests/nsrun.sh (its own loopback, port 8447 free). The host's
path comes from HTTPD_HOST; FAKETIME_LIB names libfaketime for the cases
that move the host's clock.
"""
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

HOST = os.environ.get("HTTPD_HOST", "")
FAKETIME_LIB = os.environ.get("FAKETIME_LIB", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")
PORT = 8447
SANITIZER = re.compile(r"(AddressSanitizer|LeakSanitizer|runtime error|UndefinedBehaviorSanitizer)")


class Host:
    """One test host; a context manager that stops it and checks that it
    ended cleanly (exit status 0, no sanitizer report)."""

    def __init__(self, *options, env=None, preload=None, wait=True, stdin=None):
        self.stderr_file = tempfile.TemporaryFile()
        self.stopped = None
        full_env = dict(os.environ)
        full_env.update(env or {})
        if preload:
            full_env["LD_PRELOAD"] = preload
            # A preloaded library comes before the sanitizer runtime.
            full_env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
        self.proc = subprocess.Popen([HOST] + list(options), stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, env=full_env)
        if wait:
            line = self.proc.stdout.readline()
            if line != b"httpd_host: ready\n":
                self.proc.wait(10)
                err = self.stderr()
                self.proc.stdout.close()
                self.stderr_file.close()
                raise AssertionError("the host did not start: %r %s" % (line, err))

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode("utf-8", "replace")

    def stop(self):
        if self.stopped is not None:
            return self.stopped
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(30)
        err = self.stderr()
        self.proc.stdout.close()
        self.stderr_file.close()
        if rc != 0 or SANITIZER.search(err):
            raise AssertionError("the host ended with %d:\n%s" % (rc, err))
        self.stopped = err
        return err

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            self.stop()
        elif self.stopped is None:
            try:
                self.proc.kill()
                self.proc.wait(10)
            except OSError:
                pass
            self.proc.stdout.close()
            self.stderr_file.close()


class HostTestCase(unittest.TestCase):
    """Test cases that share one host, started with OPTIONS."""
    OPTIONS = ("-ports", str(PORT))

    @classmethod
    def setUpClass(cls):
        cls.host = Host(*cls.OPTIONS)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()


def run_host(*options, env=None, preload=None, timeout=20):
    """Runs a host that is expected to end by itself: (status, stderr)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    if preload:
        full_env["LD_PRELOAD"] = preload
        full_env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    p = subprocess.run([HOST] + list(options), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=full_env, timeout=timeout)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def connect(host="127.0.0.1", port=PORT, source=None, timeout=10):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        if source:
            s.bind((source, 0))
        s.connect((host, port))
    except OSError:
        s.close()
        raise
    return s


def read_all(s):
    """Everything up to the server's close."""
    chunks = []
    while True:
        b = s.recv(65536)
        if not b:
            return b"".join(chunks)
        chunks.append(b)


def exchange(data, **kw):
    """Sends data on a fresh connection and reads until the server closes."""
    s = connect(**kw)
    try:
        s.sendall(data)
        return read_all(s)
    finally:
        s.close()


def read_exactly(s, n):
    out = b""
    while len(out) < n:
        b = s.recv(n - len(out))
        if not b:
            break
        out += b
    return out


def is_closed(s, timeout=5):
    """True when the server has closed the connection (EOF or reset)."""
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def get(path, **kw):
    return exchange(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", **kw)


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def fields(reply):
    """The "key=value" lines of a test handler's reply, as a dict."""
    out = {}
    for line in body_of(reply).decode().splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            out[k] = v
    return out


def stats():
    return {k: int(v) for k, v in fields(get("/stats")).items()}


def error_reply(status, reason):
    return ("HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: %03d\r\n"
            % (status, reason, status)).encode()


def cpu_seconds(pid):
    """User and system time of a process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(predicate, timeout=10, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def main():
    if not HOST:
        raise SystemExit("HTTPD_HOST must name the test host")
    unittest.main(verbosity=2)
