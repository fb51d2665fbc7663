#!/usr/bin/env python3
"""The built-in HTTP server on the wire: byte-exact error replies, the head's
limits, pipelining and keep-alive, path decoding and matching, and what a
handler sees of the request, over raw sockets against the test host.

Run inside tests/nsrun.sh with HTTPD_HOST naming the test host.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import (HostTestCase, body_of, connect, error_reply, exchange, fields, get, is_closed, main,  # noqa: E402
                       read_all, read_exactly, stats)

MIB = 1048576
ROOT_REPLY = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nroot\n"


class WireTest(HostTestCase):
    def test_error_replies_are_byte_exact_and_end_the_connection(self):
        long_path = b"/" + b"p" * 16381
        cases = [
            ("HTTP/2.0 is not supported",
             b"GET / HTTP/2.0\r\n\r\n", error_reply(505, "HTTP version not supported")),
            ("HTTP/1.2 is not supported",
             b"GET / HTTP/1.2\r\nHost: t\r\n\r\n", error_reply(505, "HTTP version not supported")),
            ("a request line without a version",
             b"GET /\r\nHost: localhost\r\n\r\n", error_reply(400, "Bad HTTP version")),
            ("a version followed by a blank",
             b"GET / HTTP/1.1 \r\nHost: t\r\n\r\n", error_reply(400, "Bad HTTP version")),
            ("a version without its minor number",
             b"GET / HTTP/1.\r\nHost: t\r\n\r\n", error_reply(400, "Bad HTTP version")),
            ("two line feeds alone", b"\n\n", error_reply(400, "Bad request")),
            ("a head of 14 bytes", b"GET / HTTP/1\n\n\n", error_reply(400, "Bad request")),
            ("a tab in a header", b"GET / HTTP/1.1\r\nX-A: a\tb\r\n\r\n", error_reply(400, "Bad request")),
            ("a NUL in the request line", b"GET /\0 HTTP/1.1\r\nHost: t\r\n\r\n", error_reply(400, "Bad request")),
            ("OPTIONS", b"OPTIONS / HTTP/1.1\r\nHost: t\r\n\r\n", error_reply(501, "Method Not Implemented")),
            ("a method in lower case", b"get / HTTP/1.1\r\nHost: t\r\n\r\n", error_reply(501, "Method Not Implemented")),
            ("a method that only begins like GET",
             b"GETX / HTTP/1.1\r\nHost: t\r\n\r\n", error_reply(501, "Method Not Implemented")),
            ("a path of 16,383 characters",
             b"GET " + long_path + b"x HTTP/1.1\r\nConnection: close\r\n\r\n", error_reply(400, "URI is too long")),
            ("a path of 16,382 characters is looked up",
             b"GET " + long_path + b" HTTP/1.1\r\nConnection: close\r\n\r\n", error_reply(404, "Not Found")),
            ("an unregistered path over HTTP/1.0",
             b"GET /nowhere HTTP/1.0\r\n\r\n", error_reply(404, "Not Found")),
            ("an unregistered path with Connection: close",
             b"GET /nowhere HTTP/1.1\r\nConnection: Close\r\n\r\n", error_reply(404, "Not Found")),
        ]
        for label, request, expected in cases:
            with self.subTest(label):
                self.assertEqual(exchange(request), expected)

    def test_head_limits(self):
        pad = MIB - len(b"GET / HTTP/1.1\r\nX: \r\n\r\n")
        exact = b"GET / HTTP/1.1\r\nX: " + b"a" * pad + b"\r\n\r\n"
        self.assertEqual(len(exact), MIB)
        with self.subTest("a head of exactly 1 MiB is served"):
            self.assertEqual(exchange(exact), ROOT_REPLY)
        with self.subTest("1 MiB without an empty line is too big"):
            self.assertEqual(exchange(exact[:-4] + b"aaaa"), error_reply(400, "Request is too big"))
        with self.subTest("a head that arrives a byte at a time"):
            s = connect()
            for b in b"GET / HTTP/1.1\r\nHost: t\r\n\r\n":
                s.sendall(bytes([b]))
            self.assertEqual(read_all(s), ROOT_REPLY)
            s.close()

    def test_an_error_reply_keeps_an_http11_connection_for_the_next_request(self):
        with self.subTest("one write of a 404 request and a good one"):
            reply = exchange(b"GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(reply, error_reply(404, "Not Found") + ROOT_REPLY)
        with self.subTest("the next request in a later write"):
            s = connect()
            s.sendall(b"GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n")
            first = error_reply(404, "Not Found")
            self.assertEqual(read_exactly(s, len(first)), first)
            self.assertFalse(is_closed(s, timeout=0.5))
            s.sendall(b"GET /js/x HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(body_of(read_all(s)), b"js-x\n")
            s.close()
        with self.subTest("three errors and a reply in one write"):
            reply = exchange(b"GET /a HTTP/1.1\r\n\r\n" * 3 + b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(reply, error_reply(404, "Not Found") * 3 + ROOT_REPLY)
        with self.subTest("a handler's reply ends the connection even with keep-alive asked"):
            reply = exchange(b"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /js/x HTTP/1.1\r\n\r\n")
            self.assertEqual(reply, ROOT_REPLY)
        with self.subTest("the body of a request answered with an error is not read as a request"):
            reply = exchange(b"POST /nowhere HTTP/1.1\r\nContent-Length: 25\r\n\r\n"
                             b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(reply, error_reply(404, "Not Found"))

    def test_paths_are_decoded_and_squeezed_before_matching(self):
        cases = [
            ("/js%2Fx", b"js-x\n"),
            ("/js%2fx", b"js-x\n"),
            ("//js/./x", b"js-x\n"),
            ("/js//x", b"js-x\n"),
            ("/%6As/x", b"js-x\n"),
            ("/js/x?query=1", b"js-x\n"),
            ("/wild/special", b"wild-any\n"),
            ("/wild/", b"wild-any\n"),
            ("/wild/a/b/c", b"wild-any\n"),
            ("/JS/x", None),
            ("/js/x/", None),
            ("/wildx", None),
            ("/js%2", None),
        ]
        for path, expected in cases:
            with self.subTest(path):
                reply = get(path)
                if expected is None:
                    self.assertEqual(reply, error_reply(404, "Not Found"))
                else:
                    self.assertEqual(body_of(reply), expected)

    def test_what_a_handler_sees(self):
        f = fields(get("/echo?vars=a,B,c,x&a=1&b=x%20y+z&x=c=3&hdrs=Cookie,User-Agent,X-Empty,Cookie2,Host"))
        self.assertEqual(f["method"], "GET")
        self.assertEqual(f["uri"], "/echo")
        self.assertEqual(f["query"], "vars=a,B,c,x&a=1&b=x%20y+z&x=c=3&hdrs=Cookie,User-Agent,X-Empty,Cookie2,Host")
        self.assertEqual(f["remote_addr"], "127.0.0.1")
        self.assertEqual(f["https"], "(null)")
        self.assertEqual(f["remote_user"], "(null)")
        self.assertEqual(f["version"], "1001")
        text = body_of(get("/echo?vars=a,B,c,x&a=1&b=x%20y+z&x=c=3")).decode()
        self.assertIn("var a=1 (1)\n", text)
        self.assertIn("var B=x y z (5)\n", text, "names are compared without letter case")
        self.assertIn("var c absent\n", text, "a name inside another value is no variable")
        self.assertIn("var x=c=3 (3)\n", text)

        request = (b"GET /echo?hdrs=Cookie,User-Agent,X-Empty,Cookie2,Host,Missing HTTP/1.0\r\n"
                   b"cookie: sessionID=abc\r\nUser-Agent:tight\r\nX-Empty:\r\nCookie2: other\r\n"
                   b"Host: h\r\n\r\n")
        text = body_of(exchange(request)).decode()
        self.assertIn("header Cookie=sessionID=abc\n", text)
        self.assertIn("header User-Agent=tight\n", text)
        self.assertIn("header X-Empty=\n", text)
        self.assertIn("header Cookie2=other\n", text)
        self.assertIn("header Host=h\n", text)
        self.assertIn("header Missing absent\n", text)

        with self.subTest("a variable cut to its buffer"):
            text = body_of(get("/echo?size=4&vars=a,b&a=abcdef&b=%41%42")).decode()
            self.assertIn("var a=abc (3)\n", text)
            self.assertIn("var b=AB (2)\n", text)
        with self.subTest("an empty query"):
            self.assertEqual(fields(get("/echo?"))["query"], "")
            self.assertEqual(fields(get("/echo"))["query"], "(null)")
        with self.subTest("a path whose decoded form holds a question mark"):
            self.assertEqual(get("/echo%3Fa=1"), error_reply(404, "Not Found"))
        with self.subTest("methods other than GET reach the handler"):
            for method in (b"HEAD", b"PUT", b"DELETE"):
                reply = exchange(method + b" /echo HTTP/1.1\r\nHost: t\r\n\r\n")
                self.assertEqual(fields(reply)["method"], method.decode())

    def test_the_listener_takes_both_address_families(self):
        self.assertEqual(fields(get("/echo", host="::1"))["remote_addr"], "::1")
        self.assertEqual(fields(get("/echo", host="127.0.0.1"))["remote_addr"], "127.0.0.1")

    def test_large_replies_arrive_whole(self):
        size = 3 * 1048576 + 17
        reply = get("/large?n=%d" % size)
        head, body = reply.split(b"\r\n\r\n", 1)
        self.assertIn(b"Content-Length: %d" % size, head)
        self.assertEqual(len(body), size)
        self.assertEqual(body[:12], b"012345678901")
        self.assertEqual(stats()["states"], 0)


if __name__ == "__main__":
    main()
