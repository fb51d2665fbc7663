#!/usr/bin/env python3
"""The built-in HTTP server under clients that hold on: request bodies in
pieces and the flags a handler sees, clients that leave mid-reply, a body
that never completes (no busy loop), the 413 for a body beyond the buffer,
the time bounds on heads, bodies and idle connections (the host's clock
moved by libfaketime), and more connections than the server keeps.

Run inside tests/nsrun.sh with HTTPD_HOST naming the test host and
FAKETIME_LIB libfaketime.
"""
import os
import resource
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import (HostTestCase, FAKETIME_LIB, Host, body_of, connect, cpu_seconds, error_reply, exchange, fields,  # noqa: E402
                       get, is_closed, main, read_all, read_exactly, stats, wait_for)

MIB = 1048576


def post_head(path, length):
    return b"POST " + path.encode() + b" HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % length


class BodyTest(HostTestCase):
    def send_in_pieces(self, path, pieces):
        s = connect()
        s.sendall(post_head(path, sum(len(p) for p in pieces)) + pieces[0])
        for piece in pieces[1:]:
            time.sleep(0.3)
            s.sendall(piece)
        reply = read_all(s)
        s.close()
        return fields(reply)

    def test_a_body_in_pieces_shows_more_post_data_until_its_last_byte(self):
        with self.subTest("the handler leaves the body in the buffer"):
            f = self.send_in_pieces("/body", [b"abc", b"defg", b"hij"])
            self.assertEqual(f["seen"], "3:4 7:4 10:0")
            self.assertEqual(f["length"], "10")
        with self.subTest("the handler consumes every piece"):
            f = self.send_in_pieces("/body?consume=1", [b"abc", b"defg", b"hij"])
            self.assertEqual(f["seen"], "3:4 4:4 3:0")
            self.assertEqual((f["length"], f["sum"]), ("10", str(sum(b"abcdefghij"))))
        with self.subTest("form variables from the body"):
            form = b"login=root&password=a%26b+c&x"
            reply = exchange(post_head("/body?vars=login,password,none", len(form)) + form)
            f = fields(reply)
            self.assertEqual((f["var login"], f["var password"]), ("root", "a&b c"))
            self.assertIn(b"var none absent\n", reply)

    def test_bodies_up_to_the_buffer_size_and_beyond(self):
        with self.subTest("a body of exactly 1 MiB fits whole"):
            body = bytes(i % 251 for i in range(MIB))
            f = fields(exchange(post_head("/body", MIB) + body))
            self.assertEqual((f["length"], f["sum"]), (str(MIB), str(sum(body))))
            self.assertTrue(f["seen"].endswith("%d:8" % MIB), "a full buffer says so: " + f["seen"][-40:])
        with self.subTest("a declared 2 MiB body gets 413 and the connection ends"):
            s = connect()
            s.sendall(post_head("/body", 2 * MIB))
            self.assertEqual(read_all(s), error_reply(413, "Request Entity Too Large"))
            s.close()
        with self.subTest("the body of 1 MiB after a long head"):
            head = (b"POST /body?consume=1 HTTP/1.1\r\nX-Pad: " + b"p" * 500000 +
                    b"\r\nContent-Length: %d\r\n\r\n" % MIB)
            f = fields(exchange(head + b"z" * MIB))
            self.assertEqual(f["length"], str(MIB))

    def test_a_client_that_leaves_mid_reply(self):
        before = stats()
        for path in ("/slow?n=100&ms=50", "/large?n=200000000"):
            with self.subTest(path):
                s = connect()
                s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n")
                self.assertTrue(read_exactly(s, 60).startswith(b"HTTP/1.1 200 OK"))
                s.close()
        self.assertTrue(wait_for(lambda: stats()["connection_errors"] == before["connection_errors"] + 2))
        time.sleep(0.5)
        after = stats()
        self.assertEqual(after["connection_errors"], before["connection_errors"] + 2, "exactly once each")
        self.assertEqual(after["states"], 0)

    def test_a_client_that_leaves_mid_body(self):
        before = stats()["connection_errors"]
        s = connect()
        s.sendall(post_head("/body", 100) + b"x" * 10)
        time.sleep(0.3)
        s.close()
        self.assertTrue(wait_for(lambda: stats()["connection_errors"] == before + 1))
        self.assertEqual(stats()["states"], 0)

    def test_an_incomplete_body_costs_no_cpu_and_blocks_nobody(self):
        s = connect()
        s.sendall(post_head("/body", 100) + b"x" * 10)
        time.sleep(0.3)
        start = cpu_seconds(self.host.proc.pid)
        time.sleep(5)
        used = cpu_seconds(self.host.proc.pid) - start
        self.assertLess(used, 0.1, "the server spins while a body is incomplete")
        self.assertEqual(body_of(get("/")), b"root\n")
        s.sendall(b"y" * 90)
        f = fields(read_all(s))
        s.close()
        self.assertEqual(f["length"], "100")
        self.assertEqual(f["seen"], "10:4 100:0")


class ClockTest(unittest.TestCase):
    """The host's clock runs through libfaketime with an offset read from a
    file, so a test moves it forward without waiting."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.clock = os.path.join(self.dir.name, "offset")
        self.set_offset(0)
        self.host = Host("-ports", "8447", preload=FAKETIME_LIB,
                         env={"FAKETIME_TIMESTAMP_FILE": self.clock, "FAKETIME_NO_CACHE": "1",
                              "FAKETIME_DONT_FAKE_MONOTONIC": "1"})

    def tearDown(self):
        self.host.stop()
        self.dir.cleanup()

    def set_offset(self, seconds):
        with open(self.clock + ".new", "w") as f:
            f.write("%+d\n" % seconds)
        os.rename(self.clock + ".new", self.clock)

    def test_a_head_must_complete_within_30_seconds(self):
        fresh = connect()
        partial = connect()
        partial.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n")
        time.sleep(0.3)
        self.set_offset(29)
        self.assertFalse(is_closed(partial, timeout=1.5))
        self.set_offset(31)
        self.assertTrue(is_closed(partial, timeout=10))
        self.assertTrue(is_closed(fresh, timeout=10), "a connection that sends nothing is closed too")
        partial.close()
        fresh.close()
        self.assertEqual(body_of(get("/")), b"root\n")

    def test_a_body_must_progress_every_30_seconds(self):
        before = stats()["connection_errors"]
        moving = connect()
        moving.sendall(post_head("/body?consume=1", 30) + b"a" * 10)
        stalled = connect()
        stalled.sendall(post_head("/body", 30) + b"a" * 10)
        time.sleep(0.3)
        self.set_offset(20)
        time.sleep(1.5)
        moving.sendall(b"b" * 10)
        time.sleep(0.3)
        self.set_offset(40)
        self.assertTrue(is_closed(stalled, timeout=10))
        self.assertFalse(is_closed(moving, timeout=0.5), "a body that moves is not cut")
        moving.sendall(b"c" * 10)
        self.assertEqual(fields(read_all(moving))["length"], "30")
        moving.close()
        stalled.close()
        self.assertEqual(stats()["connection_errors"], before + 1)

    def test_an_idle_connection_is_closed_after_an_hour(self):
        s = connect()
        s.sendall(b"GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n")
        read_exactly(s, len(error_reply(404, "Not Found")))
        self.set_offset(1800)
        self.assertFalse(is_closed(s, timeout=1.5), "between requests the 30 s head bound does not apply")
        self.set_offset(3602)
        self.assertTrue(is_closed(s, timeout=10))
        s.close()


class BusyTest(unittest.TestCase):
    def test_more_connections_than_the_server_keeps(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4096), max(hard, 4096)))
        with Host("-ports", "8447") as host:
            idle = [connect() for _ in range(1030)]
            self.assertTrue(wait_for(lambda: len(os.listdir("/proc/%d/fd" % host.proc.pid)) < 300, timeout=60))
            self.assertEqual(body_of(get("/")), b"root\n")
            busy = connect()
            busy.sendall(post_head("/body", 10) + b"12345")
            self.assertEqual(body_of(get("/")), b"root\n")
            busy.sendall(b"67890")
            self.assertEqual(fields(read_all(busy))["length"], "10", "a request under way is kept")
            busy.close()
            for s in idle:
                s.close()
            err = host.stop()
        self.assertIn("too busy\n", err)
        self.assertGreaterEqual(err.count("too busy"), 1030 - 256)


if __name__ == "__main__":
    main()
