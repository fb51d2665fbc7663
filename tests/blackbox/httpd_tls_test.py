#!/usr/bin/env python3
"""The built-in HTTP server over TLS, through the test host: the protocol
versions that ssl_protocols lets through, the Diffie-Hellman group from the
certificate file or the built-in one, ECDHE on P-256, the start-up fatals,
replies and bodies through encrypted streams, a plain-HTTP client on the TLS
port, and a client stalled halfway through its handshake.

Real components: certificates and DH parameters made by `openssl req` and
`openssl genpkey`, handshakes by `openssl s_client`, requests by curl and by
Python's ssl module. TLS 1.0 and 1.1 need @SECLEVEL=0 on both sides with
OpenSSL 3. Run inside tests/nsrun.sh with HTTPD_HOST naming the test host.
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import (FAKETIME_LIB, PORT, Host, body_of, connect, fields, is_closed, main, read_all,  # noqa: E402
                       run_host)

WORK = tempfile.mkdtemp(prefix="httpd_tls_")


def openssl(*args, stdin=None):
    p = subprocess.run(["openssl"] + list(args), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def make_files():
    """cert.pem: key and certificate in one file (as the installer writes
    it); cert_dh3072.pem: the same with 3072-bit DH parameters after them;
    cert_only.pem: the certificate without its key."""
    key, crt = os.path.join(WORK, "key.pem"), os.path.join(WORK, "crt.pem")
    rc, out = openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days", "2",
                      "-subj", "/CN=localhost")
    assert rc == 0, out
    dh = os.path.join(WORK, "dh3072.pem")
    rc, out = openssl("genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe3072", "-out", dh)
    assert rc == 0, out
    parts = {name: open(path).read() for name, path in (("key", key), ("crt", crt), ("dh", dh))}
    files = {
        "cert.pem": parts["key"] + parts["crt"],
        "cert_dh3072.pem": parts["key"] + parts["crt"] + parts["dh"],
        "cert_only.pem": parts["crt"],
    }
    for name, text in files.items():
        with open(os.path.join(WORK, name), "w") as f:
            f.write(text)


make_files()
CERT = os.path.join(WORK, "cert.pem")
CERT_DH = os.path.join(WORK, "cert_dh3072.pem")
CERT_ONLY = os.path.join(WORK, "cert_only.pem")
SECLEVEL0 = "DEFAULT:@SECLEVEL=0"


def tls_host(*options, cert=CERT):
    return Host("-ports", "%ds" % PORT, "-ssl_cert", cert, *options)


def handshake(*client_args):
    """(completed, output) of one s_client handshake with the host."""
    rc, out = openssl("s_client", "-connect", "127.0.0.1:%d" % PORT, "-servername", "localhost", *client_args,
                      stdin=b"")
    return rc == 0 and "Cipher is (NONE)" not in out and "Cipher    : 0000" not in out, out


def temp_key(out):
    for line in out.splitlines():
        if line.startswith("Server Temp Key: "):
            return line[len("Server Temp Key: "):]
    return None


def client_context(minimum=None, maximum=None, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if minimum:
        ctx.minimum_version = minimum
    if maximum:
        ctx.maximum_version = maximum
    if ciphers:
        ctx.set_ciphers(ciphers)
    return ctx


def tls_exchange(data, ctx=None):
    """Sends data over TLS and reads to the end. A reply that ends without
    the server's close alert raises ssl.SSLEOFError (ragged ends are not
    suppressed): the close alert is what tells a page without a length
    came whole."""
    ctx = ctx or client_context()
    s = ctx.wrap_socket(connect(), suppress_ragged_eofs=False)
    try:
        s.sendall(data)
        return read_all(s)
    finally:
        s.close()


def tls_get(path, **kw):
    return tls_exchange(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n", **kw)


class ProtocolTest(unittest.TestCase):
    def check_versions(self, host_options, expected, note=""):
        with tls_host(*host_options) as host:
            for flag, client_ciphers, ok in expected:
                args = [flag] + (["-cipher", client_ciphers] if client_ciphers else [])
                with self.subTest(protocols=host_options, client=flag):
                    completed, out = handshake(*args)
                    self.assertEqual(completed, ok, out[-2000:])
            return host.stop()

    def test_default_offers_tls_1_2_and_1_3_only(self):
        # The client's own floor is lowered, so a refusal is the server's.
        self.check_versions([], [("-tls1_3", None, True), ("-tls1_2", None, True), ("-tls1_1", SECLEVEL0, False),
                                 ("-tls1", SECLEVEL0, False)])
        # Not only the security level: the floor holds where the level would allow.
        self.check_versions(["-ssl_ciphers", SECLEVEL0], [("-tls1_2", None, True), ("-tls1_1", SECLEVEL0, False)])

    def test_an_explicit_list_offers_exactly_its_versions(self):
        self.check_versions(["-ssl_protocols", "TLSv1.2"], [("-tls1_2", None, True), ("-tls1_3", None, False),
                                                          ("-tls1_1", SECLEVEL0, False)])
        self.check_versions(["-ssl_protocols", "TLSv1.3"], [("-tls1_3", None, True), ("-tls1_2", None, False)])

    def test_old_versions_when_listed_and_the_security_level_allows(self):
        err = self.check_versions(
            ["-ssl_protocols", "TLSv1.1  bogus\tTLSv1.2", "-ssl_ciphers", SECLEVEL0],
            [("-tls1_1", SECLEVEL0, True), ("-tls1_2", None, True), ("-tls1_3", None, False),
             ("-tls1", SECLEVEL0, False)])
        self.assertIn("Unknown protocol bogus\n", err)

    def test_the_security_level_still_decides(self):
        # Listed, but refused at the default security level.
        self.check_versions(["-ssl_protocols", "TLSv1.1 TLSv1.2"], [("-tls1_1", SECLEVEL0, False),
                                                                   ("-tls1_2", None, True)])

    def test_key_exchanges(self):
        dhe = ["-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"]
        cases = [
            ("the file's 3072-bit group", CERT_DH, dhe, "DH, 3072 bits"),
            ("the built-in 2048-bit group", CERT, dhe, "DH, 2048 bits"),
            ("ECDHE on P-256", CERT, ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"],
             "ECDH, prime256v1, 256 bits"),
            ("TLS 1.3 on P-256", CERT, ["-tls1_3"], "ECDH, prime256v1, 256 bits"),
        ]
        for label, cert, args, expected in cases:
            with self.subTest(label), tls_host(cert=cert):
                completed, out = handshake(*args)
                self.assertTrue(completed, out[-2000:])
                self.assertEqual(temp_key(out), expected)

    def test_the_cipher_list_is_the_servers(self):
        with tls_host("-ssl_protocols", "TLSv1.2", "-ssl_ciphers", "ECDHE-RSA-AES128-GCM-SHA256"):
            completed, out = handshake("-cipher", "ECDHE-RSA-AES256-GCM-SHA384")
            self.assertFalse(completed)
            completed, out = handshake("-cipher", "ECDHE-RSA-AES128-GCM-SHA256")
            self.assertTrue(completed, out[-2000:])


class StartupTest(unittest.TestCase):
    def test_fatal_start_up_errors(self):
        missing = os.path.join(WORK, "missing.pem")
        cases = [
            ("a TLS port without a certificate", ["-ports", "8447s"],
             "cannot add SSL socket, please specify certificate file\n"),
            ("a protocol name in the wrong case", ["-ports", "8447s", "-ssl_cert", CERT, "-ssl_protocols", "tlsv1.2"],
             "Unknown protocol tlsv1.2\nNone of the requested SSL protocols (tlsv1.2) are supported.\n"),
            ("only unknown protocols", ["-ports", "8447s", "-ssl_cert", CERT, "-ssl_protocols", "SSLv4  x"],
             "Unknown protocol SSLv4\nUnknown protocol x\n"
             "None of the requested SSL protocols (SSLv4  x) are supported.\n"),
            ("a certificate file that is not there", ["-ports", "8447s", "-ssl_cert", missing],
             "cannot open %s\n" % missing),
            ("a certificate file without its key", ["-ports", "8447s", "-ssl_cert", CERT_ONLY],
             "cannot open %s\n" % CERT_ONLY),
            ("a cipher list that names nothing", ["-ports", "8447s", "-ssl_cert", CERT, "-ssl_ciphers", "NOSUCH"],
             "SSL_CTX_set_cipher_list error\n"),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                rc, err = run_host(*args)
                self.assertEqual(rc, 1)
                self.assertEqual(err, expected)

    def test_a_certificate_with_a_plain_port(self):
        # The context is made; the port stays plain HTTP, as it says.
        with Host("-ports", "8447", "-ssl_cert", CERT):
            s = connect()
            s.sendall(b"GET /echo HTTP/1.0\r\n\r\n")
            self.assertIn(b"https=(null)", s.recv(65536))
            s.close()


class StreamTest(unittest.TestCase):
    def test_replies_through_the_encrypted_stream(self):
        with tls_host() as host:
            self.assertEqual(fields(tls_get("/echo?a=1"))["https"], "1")
            # Larger than the reply buffer: many partial writes from a
            # buffer that moves.
            reply = tls_get("/large?n=3000000")
            body = body_of(reply)
            self.assertEqual(len(body), 3000000)
            self.assertEqual(body[:20], b"01234567890123456789")
            self.assertEqual(body[-3:], b"789")
            # A body of many records.
            data = bytes(range(256)) * 2000
            reply = tls_exchange(b"POST /body?consume=1 HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n"
                                 % len(data) + data)
            self.assertEqual(fields(reply)["length"], str(len(data)))
            self.assertEqual(fields(reply)["sum"], str(sum(data)))
            # curl reads the page to the server's close.
            p = subprocess.run(["curl", "-sk", "--max-time", "20", "https://127.0.0.1:%d/" % PORT],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            self.assertEqual((p.returncode, p.stdout), (0, b"root\n"), p.stderr)
            host.stop()

    def test_an_error_reply_keeps_the_tls_connection(self):
        with tls_host():
            raw = connect()
            s = client_context().wrap_socket(raw)
            s.sendall(b"GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            first = b""
            while not first.endswith(b"Error: 404\r\n"):
                first += s.recv(4096)
            self.assertTrue(first.startswith(b"HTTP/1.1 404 Not Found\r\n"))
            s.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(body_of(read_all(s)), b"root\n")
            s.close()

    def test_plain_http_to_the_tls_port_gets_no_http_reply(self):
        with tls_host() as host:
            s = connect()
            s.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
            got = b""
            s.settimeout(5)
            try:
                while True:
                    b = s.recv(4096)
                    if not b:
                        break
                    got += b
            except ConnectionResetError:
                pass
            s.close()
            self.assertNotIn(b"HTTP/", got)
            # Nothing is left behind: the next client is served.
            self.assertEqual(body_of(tls_get("/")), b"root\n")
            host.stop()

    def test_a_stalled_handshake_delays_no_one(self):
        with tls_host():
            # The start of a ClientHello record, and then nothing.
            stalled = connect()
            stalled.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
            silent = connect()  # connects and sends nothing at all
            start = time.time()
            replies = []

            def one():
                replies.append(body_of(tls_get("/")))

            threads = [threading.Thread(target=one) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            self.assertEqual(replies, [b"root\n"] * 4)
            self.assertLess(time.time() - start, 5)
            self.assertFalse(is_closed(stalled, timeout=0.5))
            stalled.close()
            silent.close()

    def test_a_stalled_handshake_ends_with_the_head_bound(self):
        # The 30 s bound on a request head covers the handshake before it;
        # the host's clock is moved by libfaketime instead of waiting.
        with tempfile.TemporaryDirectory() as d:
            clock = os.path.join(d, "offset")

            def set_offset(seconds):
                with open(clock + ".new", "w") as f:
                    f.write("%+d\n" % seconds)
                os.rename(clock + ".new", clock)

            set_offset(0)
            with Host("-ports", "%ds" % PORT, "-ssl_cert", CERT, preload=FAKETIME_LIB,
                      env={"FAKETIME_TIMESTAMP_FILE": clock, "FAKETIME_NO_CACHE": "1",
                           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}):
                stalled = connect()
                stalled.sendall(b"\x16\x03\x01\x02\x00\x01")
                time.sleep(0.3)
                set_offset(29)
                self.assertFalse(is_closed(stalled, timeout=1.5))
                set_offset(31)
                self.assertTrue(is_closed(stalled, timeout=3))
                stalled.close()
                self.assertEqual(body_of(tls_get("/")), b"root\n")

if __name__ == "__main__":
    main()
