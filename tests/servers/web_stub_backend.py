#!/usr/bin/env python3
"""Stand-in for the web backend on its local socket: records every request
and answers it from canned XML files, so that the web server child and its
pages can be tested without an installer behind them.

usage:
  web_stub_backend.py [--socket PATH] [--answers DIR] [--record FILE]
                      [--idle-exit S] [--max-requests N]

It binds PATH (default /tmp/cadrelle_webui_socket; a stale file there is
replaced) owner-only (srw-------), takes connections of its own user only
(SO_PEERCRED; others are closed unanswered), and serves one framed exchange
per connection, one connection at a time, as the backend does. Once it
listens it prints "listening PATH" on standard output.

The answer to a request whose command (request > command, attribute value)
is NAME and which is the N-th request of that name (counted from 1) is the
first of these files in DIR that exists, sent as it stands:
  NAME.N.xml    scripted answers: NAME.1.xml, NAME.2.xml, ...
  NAME.xml      the answer to every other request of that name
  default.xml   the answer to any command
Without any, the answer is status "error" with error_message
"stub: no answer for 'NAME'" and error_class "internal". When DIR holds
NAME.delay, a decimal number of seconds, the answer to NAME is sent that long
after its request (as the backend's cancel waits for the installation): the
child waits for it, and the requests behind it queue. A request that is
not XML (or has no root) gets the backend's own "no XML root node in request
package" error; one whose root is not `request` gets "XML root node in
request must have named 'request'." (both of class "internal"), and one
without `command` the missing-child error of class "user". A connection that ends before its
frame is complete, or declares more than 16 MiB, is dropped unanswered.

"exit" is recorded and ends the stub without an answer, as the backend ends
without one. --record FILE appends one JSON line per request, written as it
arrives: {"n": 1, "command": "ping", "request": "<?xml ..."}.
--idle-exit S ends the stub after S seconds without a request,
--max-requests N after N requests. SIGTERM and SIGINT end it at once; the
socket file is removed whenever it ends. Exit status 0, 2 for usage.
"""
import argparse
import json
import os
import signal
import socket
import stat
import struct
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
MAX_FRAME = 16 * 1024 * 1024


def error_answer(message, error_class="internal"):
    return (DECLARATION + '<cadrelle status="error" error_message=%s error_class=%s />'
            % (quoteattr(message), quoteattr(error_class))).encode("utf-8")


def read_frame(conn):
    """The payload of one complete frame, or None when the connection ends
    before, or the frame is malformed or too large."""
    buf = b""
    while True:
        piece = conn.recv(65536)
        if not piece:
            return None
        buf += piece
        digits = 0
        while digits < len(buf) and 48 <= buf[digits] <= 57:
            digits += 1
        if digits == 0 or digits > 8:
            return None
        length = int(buf[:digits])
        if length > MAX_FRAME:
            return None
        if digits == len(buf):
            continue
        payload = buf[digits + 1:]
        if len(payload) == length:
            return payload
        if len(payload) > length:
            return None


def command_of(payload):
    """(command name, None) or (None, (error text, error class))."""
    try:
        root = ET.fromstring(payload)
    except ET.ParseError:
        return None, ("no XML root node in request package", "internal")
    if root.tag != "request":
        return None, ("XML root node in request must have named 'request'.", "internal")
    command = root.find("command")
    if command is None:
        return None, ("There is no child element 'command' in tag 'request'", "user")
    return command.get("value", ""), None


def answer_for(answers, name, n):
    if answers:
        for f in ("%s.%d.xml" % (name, n), "%s.xml" % name, "default.xml"):
            path = os.path.join(answers, f)
            if os.path.isfile(path):
                with open(path, "rb") as fh:
                    return fh.read()
    return error_answer("stub: no answer for '%s'" % name)


def delay_for(answers, name):
    try:
        with open(os.path.join(answers, name + ".delay")) as fh:
            return float(fh.read())
    except (TypeError, OSError, ValueError):
        return 0.0


def main():
    ap = argparse.ArgumentParser(description="canned answers on the web backend's socket")
    ap.add_argument("--socket", default="/tmp/cadrelle_webui_socket")
    ap.add_argument("--answers")
    ap.add_argument("--record")
    ap.add_argument("--idle-exit", type=float)
    ap.add_argument("--max-requests", type=int)
    args = ap.parse_args()

    try:
        st = os.lstat(args.socket)
        if not stat.S_ISDIR(st.st_mode):
            os.unlink(args.socket)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old = os.umask(0o177)
    try:
        server.bind(args.socket)
    finally:
        os.umask(old)
    server.listen(2)

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.settimeout(args.idle_exit)
    print("listening %s" % args.socket, flush=True)

    counts = {}
    total = 0
    try:
        while args.max_requests is None or total < args.max_requests:
            try:
                conn, _ = server.accept()
            except socket.timeout:
                break
            with conn:
                conn.settimeout(None)
                cred = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
                _, uid, _ = struct.unpack("3i", cred)
                if uid != os.geteuid():
                    continue
                payload = read_frame(conn)
                if payload is None:
                    continue
                total += 1
                name, problem = command_of(payload)
                if args.record:
                    with open(args.record, "a", encoding="utf-8") as rec:
                        rec.write(json.dumps({"n": total, "command": name,
                                              "request": payload.decode("utf-8", "replace")}) + "\n")
                if name == "exit":
                    break
                if problem is not None:
                    answer = error_answer(*problem)
                else:
                    counts[name] = counts.get(name, 0) + 1
                    answer = answer_for(args.answers, name, counts[name])
                    time.sleep(delay_for(args.answers, name))
                try:
                    conn.sendall(str(len(answer)).encode() + b"\n" + answer)
                    conn.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
    finally:
        server.close()
        try:
            os.unlink(args.socket)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
