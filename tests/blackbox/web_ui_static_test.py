#!/usr/bin/env python3
"""The web interface's static files and pages over HTTPS, through its test
host (tests/servers/webui_host.cpp): every one of the 49 static files with
curl (status, type, length, no cookie), the images decoded as PNG and GIF,
the style sheet's image references, Prototype as Debian carries it, a page
larger than the reply buffer, and the redirect with the session cookie.

Run inside tests/nsrun.sh with WEBUI_HOST naming the test host and
PROTOTYPE_JS the Prototype file the build embedded.
"""
import os
import re
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httpd_lib  # noqa: E402
from httpd_lib import PORT, Host, connect  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST = os.path.join(ROOT, "web_ui", "data", "static_files.txt")
PROTOTYPE_JS = os.environ.get("PROTOTYPE_JS", "/usr/share/javascript/prototype/prototype.js")
TYPES = {"gif": "image/gif", "png": "image/png", "css": "text/css", "js": "text/javascript"}
WORK = tempfile.mkdtemp(prefix="web_ui_static_")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_cert():
    key, crt = os.path.join(WORK, "k.pem"), os.path.join(WORK, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days",
                    "2", "-subj", "/CN=localhost"], check=True, capture_output=True)
    path = os.path.join(WORK, "cert.pem")
    with open(path, "wb") as f:
        f.write(read(key) + read(crt))
    return path


CERT = make_cert()


def manifest():
    out = []
    with open(MANIFEST) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                url, kind, _ = line.split()
                out.append((url, kind))
    return out


def curl(url):
    """(status line, headers as a list of (name, value), body) of one GET."""
    head = os.path.join(WORK, "head")
    body = os.path.join(WORK, "body")
    p = subprocess.run(["curl", "-sk", "--max-time", "30", "-D", head, "-o", body,
                        "https://127.0.0.1:%d%s" % (PORT, url)], capture_output=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError("curl %s: %d %s" % (url, p.returncode, p.stderr))
    lines = read(head).decode("latin-1").split("\r\n")
    headers = [tuple(x.strip() for x in l.split(":", 1)) for l in lines[1:] if ":" in l]
    return lines[0], headers, read(body)


def tls_get(path):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(connect(), suppress_ragged_eofs=False)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n\r\n")
        return httpd_lib.read_all(s)
    finally:
        s.close()


def decode_png(data):
    """(width, height) after checking the chunks' CRCs and the pixel data."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + chunk) & 0xffffffff == crc, "bad CRC in %s" % kind
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
        if kind == b"IEND":
            break
    assert pos == len(data), "bytes after IEND"
    width, height, depth, color, _, _, interlace = ihdr
    assert (depth, color, interlace) == (8, 6, 0), ihdr
    raw = zlib.decompress(idat)
    assert len(raw) == height * (1 + 4 * width), "pixel data of the wrong size"
    assert all(raw[y * (1 + 4 * width)] <= 4 for y in range(height)), "unknown row filter"
    return width, height


def decode_gif(data):
    """(width, height, frames) after decoding every frame's LZW data."""
    assert data[:6] == b"GIF89a"
    width, height, flags, _, _ = struct.unpack("<HHBBB", data[6:13])
    pos = 13
    if flags & 0x80:
        pos += 3 * (2 << (flags & 7))
    frames = 0
    while True:
        block = data[pos]
        if block == 0x3b:
            assert pos + 1 == len(data), "bytes after the trailer"
            return width, height, frames
        if block == 0x21:
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        assert block == 0x2c, "unknown block %#x" % block
        _, _, w, h, iflags = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
        assert iflags & 0x80 == 0
        pos += 10
        min_size = data[pos]
        pos += 1
        lzw = b""
        while data[pos]:
            lzw += data[pos + 1:pos + 1 + data[pos]]
            pos += data[pos] + 1
        pos += 1
        assert len(lzw_decode(lzw, min_size)) == w * h, "a frame of the wrong size"
        frames += 1


def lzw_decode(data, min_size):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    size, table, prev, out = min_size + 1, None, None, []
    bits, nbits, pos = 0, 0, 0
    while True:
        while nbits < size:
            if pos >= len(data):
                raise AssertionError("LZW data ends without its end code")
            bits |= data[pos] << nbits
            nbits += 8
            pos += 1
        code = bits & ((1 << size) - 1)
        bits >>= size
        nbits -= size
        if code == clear:
            table = [bytes([i]) for i in range(clear)] + [b"", b""]
            size, prev = min_size + 1, None
            continue
        if code == eoi:
            return b"".join(out)
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else prev + prev[:1]
            if len(table) < 4096:
                table.append(prev + entry[:1])
                if len(table) == (1 << size) and size < 12:
                    size += 1
        out.append(entry)
        prev = entry


class StaticFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host("-ports", "%ds" % PORT, "-ssl_cert", CERT)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def test_every_static_file(self):
        files = manifest()
        self.assertEqual(len(files), 49)
        served = {}
        for url, kind in files:
            with self.subTest(url):
                status, headers, body = curl(url)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual(headers, [("Content-Type", TYPES[kind]), ("Content-length", str(len(body)))])
                self.assertNotIn("set-cookie", [h[0].lower() for h in headers])
                served[url] = body
                if kind == "png":
                    w, h = decode_png(body)
                    self.assertTrue(0 < w <= 760 and 0 < h <= 80, (w, h))
                elif kind == "gif":
                    w, h, frames = decode_gif(body)
                    self.assertTrue(0 < w <= 16 and 0 < h <= 16 and frames >= 1, (w, h, frames))
        self.assertEqual(served["/js/prototype.js"], read(PROTOTYPE_JS))
        self.assertEqual(decode_gif(served["/images/indicator.gif"])[2], 8)
        # Every image the style sheet refers to is served.
        css = served["/css/style.css"].decode()
        refs = set(re.findall(r"url\(\.\./(images/[^)]+)\)", css))
        self.assertGreater(len(refs), 10)
        for ref in sorted(refs):
            self.assertIn("/" + ref, served, ref)

    def test_a_page_larger_than_the_reply_buffer_arrives_whole(self):
        reply = tls_get("/page?bytes=1572864")
        head, body = reply.split(b"\r\n\r\n", 1)
        self.assertIn(b"X-Frame-Options: DENY\r\n", head)
        self.assertTrue(body.startswith(b"<!DOCTYPE html>\n<html>\n<head><title>Orvik Installer</title>"))
        self.assertTrue(body.endswith(b"\n</body>\n</html>\n"))
        text = body[body.index(b"<body>\n") + 7:body.index(b"\n</body>")]
        # "<b>a" repeated to 1.5 MiB, escaped: 3.75 MiB of page.
        self.assertEqual(len(text), 1572864 // 4 * 10)
        self.assertTrue(text == b"&lt;b&gt;a" * (1572864 // 4))

    def test_the_redirect_with_the_session_cookie(self):
        self.assertEqual(tls_get("/redirect"),
                         b"HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n"
                         b"Set-Cookie: sessionID=abcdefghijklmnopqrstuvwx; secure; HttpOnly; SameSite=Strict\r\n\r\n")

    def test_the_benchmark_page_has_its_length(self):
        status, headers, body = curl("/bench.html")
        self.assertEqual(dict(headers)["Content-Length"], str(len(body)))
        self.assertIn(b"LoomSite &amp; Friends", body)
        self.assertIn(b'<a href="https://mirror.example/orvik/" target="_blank">', body)
        self.assertIn(b"See https://orvik.example/?a=1&amp;b=2</p>", body)


if __name__ == "__main__":
    if not os.environ.get("WEBUI_HOST"):
        raise SystemExit("WEBUI_HOST must name the test host")
    httpd_lib.HOST = os.environ["WEBUI_HOST"]
    unittest.main(verbosity=2)
