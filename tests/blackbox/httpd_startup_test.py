#!/usr/bin/env python3
"""The built-in HTTP server's start-up and its options: the fatal start-up
errors with their texts and exit status 1, the dual-stack listener and its
IPv4 fallback, and the setters the web interface never uses (acl, uid,
threads, the logs, inetd), each through the test host.

Run inside tests/nsrun.sh with HTTPD_HOST naming the test host and
NO_IPV6_SHIM the preload library that takes IPv6 sockets away.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import (HOST, Host, body_of, connect, exchange, fields, get, is_closed, main,  # noqa: E402
                       run_host)

NO_IPV6_SHIM = os.environ.get("NO_IPV6_SHIM", "")


def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


class StartupTest(unittest.TestCase):
    def test_fatal_start_up_errors(self):
        cases = [
            ("an unknown option", ["-ports", "8447", "-nonsense", "1"], "no such option: [nonsense]\n"),
            ("a TLS port without a certificate", ["-ports", "8447s"],
             "cannot add SSL socket, please specify certificate file\n"),
            ("a port beyond 65535", ["-ports", "70000"], "cannot open port 70000\n"),
            ("an error log that cannot be opened", ["-ports", "8447", "-error_log", "/nonexistent/e.log"],
             "cannot open log file /nonexistent/e.log: No such file or directory\n"),
            ("an unknown user", ["-ports", "8447", "-uid", "no-such-user"], "set_uid: unknown user [no-such-user]\n"),
            ("an acl flag", ["-acl", "x1.2.3.4"], "flag must be + or -: [x1.2.3.4]\n"),
            ("an acl address of three parts", ["-acl", "+1.2.3"], "[+1.2.3]: subnet must be [+|-]x.x.x.x[/x]\n"),
            ("an acl address with trailing text", ["-acl", "+1.2.3.4x"],
             "[+1.2.3.4x]: subnet must be [+|-]x.x.x.x[/x]\n"),
            ("an acl octet above 255", ["-acl", "+1.2.3.400"], "bad ip address: [+1.2.3.400]\n"),
            ("an acl mask above 32", ["-acl", "+1.2.3.4/33"], "bad subnet mask: 33 [+1.2.3.4/33]\n"),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                rc, err = run_host(*args)
                self.assertEqual(rc, 1)
                self.assertEqual(err, expected)

    def test_arguments_that_are_not_pairs_print_the_usage(self):
        for args in (["-ports"], ["ports", "8447"]):
            with self.subTest(args):
                rc, err = run_host(*args)
                self.assertEqual(rc, 1)
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith("Usage: cadrelle"), lines[0])
                self.assertEqual(len(lines), 25)
                self.assertIn("  -root\t\tWeb root directory (default: .)", lines)
                self.assertIn("  -ports\tListening ports (default: 80)", lines)
                self.assertIn("  -ssl_cert\tSSL certificate file", lines)
                self.assertIn("  -acl\t\tAllow/deny IP addresses/subnets", lines)
                self.assertIn("  -auth_realm\tAuthentication domain name (default: localhost)", lines)

    def test_a_port_in_use_ends_start_up(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Earlier cases leave connections in TIME_WAIT on the port.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("0.0.0.0", 8447))
        taken.listen()
        try:
            rc, err = run_host("-ports", "8447")
        finally:
            taken.close()
        self.assertEqual(rc, 1)
        self.assertEqual(err, "open_listening_port(8447): Address already in use\ncannot open port 8447\n")

    def test_the_listener_falls_back_to_ipv4_without_ipv6(self):
        with Host("-ports", "8447", preload=NO_IPV6_SHIM):
            self.assertEqual(fields(get("/echo"))["remote_addr"], "127.0.0.1")
            with self.assertRaises(ConnectionRefusedError):
                connect(host="::1")
        with Host("-ports", "8447"):
            self.assertEqual(fields(get("/echo", host="::1"))["remote_addr"], "::1")

    def test_several_ports(self):
        with Host("-ports", "8447, 8448,,8449"):
            for port in (8447, 8448, 8449):
                self.assertEqual(body_of(get("/", port=port)), b"root\n")


class SettersTest(unittest.TestCase):
    def test_acl_refuses_and_allows_by_address(self):
        with Host("-ports", "8447", "-acl", "-0.0.0.0/0,+127.0.0.1") as host:
            self.assertEqual(body_of(get("/", source="127.0.0.1")), b"root\n")
            s = connect(source="127.0.0.2")
            self.assertTrue(is_closed(s))
            s.close()
            # The list names IPv4 networks: an IPv6 client passes no list that denies.
            s = connect(host="::1")
            self.assertTrue(is_closed(s))
            s.close()
            err = host.stop()
        self.assertIn("127.0.0.2 is not allowed to connect\n", err)
        self.assertIn("::1 is not allowed to connect\n", err)
        with Host("-ports", "8447", "-acl", "+10.0.0.0/8 -127.0.0.2"):
            self.assertEqual(body_of(get("/", source="127.0.0.3")), b"root\n")
            s = connect(source="127.0.0.2")
            self.assertTrue(is_closed(s))
            s.close()

    def test_uid_switches_user_and_groups(self):
        # A process that changed its user cannot be examined for leaks at exit.
        with Host("-ports", "8447", "-uid", "nobody", env={"ASAN_OPTIONS": "detect_leaks=0"}) as host:
            status = proc_status(host.proc.pid)
            self.assertEqual(status["Uid"].split(), ["65534"] * 4)
            self.assertEqual(status["Gid"].split(), ["65534"] * 4)
            self.assertNotIn("0", status["Groups"].split())
            self.assertEqual(body_of(get("/")), b"root\n")

    def test_threads_serve_blocking_handlers_side_by_side(self):
        def timed_requests(n, *options):
            with Host("-ports", "8447", *options) as host:
                threads_of_host = int(proc_status(host.proc.pid)["Threads"])
                replies = []
                start = time.time()
                workers = [threading.Thread(target=lambda: replies.append(get("/block?ms=1000")))
                           for _ in range(n)]
                for t in workers:
                    t.start()
                for t in workers:
                    t.join()
                elapsed = time.time() - start
            self.assertEqual([body_of(r) for r in replies], [b"blocked\n"] * n)
            return elapsed, threads_of_host

        one, one_threads = timed_requests(4)
        four, four_threads = timed_requests(4, "-threads", "4")
        self.assertEqual(one_threads, 1)
        self.assertEqual(four_threads, 5)
        # One after another takes 4 s at least; side by side leaves 2 s for
        # a loaded machine.
        self.assertGreater(one, 3.9, "one worker serves one handler call at a time")
        self.assertLess(four, 3.0, "four workers serve four handlers at once")
        with self.subTest("threads 1 and no threads option: one worker served by the polling thread"):
            with Host("-ports", "8447", "-threads", "1") as host:
                self.assertEqual(int(proc_status(host.proc.pid)["Threads"]), 1)
                self.assertEqual(body_of(get("/")), b"root\n")

    def test_access_log_lines(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "access.log")
            with Host("-ports", "8447", "-access_log", path):
                exchange(b"GET /echo?a=1 HTTP/1.1\r\nReferer: http://ref/x\r\nUser-Agent: ua/1\r\n"
                         b"Connection: close\r\n\r\n")
                exchange(b"GET /nowhere HTTP/1.0\r\n\r\n")
                exchange(b"BREW / HTTP/1.1\r\nHost: t\r\n\r\n")
            with open(path) as f:
                lines = f.read().splitlines()
        date = r"\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\]"
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[0], r'^127\.0\.0\.1 - - %s "GET /echo\?a=1 HTTP/1\.1" 200 \d+ "http://ref/x" "ua/1"$'
                         % date)
        self.assertRegex(lines[1], r'^127\.0\.0\.1 - - %s "GET /nowhere HTTP/1\.0" 404 84 "-" "-"$' % date)
        self.assertRegex(lines[2], r'^127\.0\.0\.1 - - %s "-" 501 97 "-" "-"$' % date)

    def test_inetd_serves_standard_input(self):
        ours, theirs = socket.socketpair()
        proc = subprocess.Popen([HOST, "-inetd", "yes", "-ports", "8447"], stdin=theirs,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        theirs.close()
        ours.sendall(b"GET /echo HTTP/1.0\r\n\r\n")
        ours.settimeout(10)
        reply = b""
        while True:
            b = ours.recv(65536)
            if not b:
                break
            reply += b
        ours.close()
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0, err)
        f = fields(reply)
        self.assertEqual(f["uri"], "/echo")
        self.assertEqual(f["remote_addr"], "-")
        with self.assertRaises(ConnectionRefusedError):
            connect()


if __name__ == "__main__":
    main()
