#!/usr/bin/env python3
"""Framed client of the web backend's local socket: sends one request and
prints the answer, as a page of the web server child would.

usage:
  web_backend_client.py [--socket PATH] [--timeout S] REQUEST
  web_backend_client.py [--socket PATH] [--timeout S] --command NAME [ATTR=VALUE ...]

REQUEST is the request document's text; "@FILE" reads it from a file and
"-" from standard input. --command sends the fixed text of a command
without body:
  <?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
  <request>  <command value="NAME" ATTR="VALUE" /></request>
(values XML-escaped). The request goes out framed (its length in decimal
digits, a newline, the bytes); the client then shuts its sending direction,
reads the answer frame to the end of the stream and prints the answer's
payload on standard output, without a newline of its own.

Raw modes, for tests of the transport itself:
  --raw BYTES        send BYTES as they stand instead of a frame; Python
                     escapes are decoded ("0\\n" is the digit zero and a newline)
  --byte-delay S     write one byte at a time, S seconds apart
  --close-after N    write only the first N bytes, then close without
                     reading anything (exit status 0)
  --frame            print the whole answer frame, length line included

--timeout S (default 60) bounds the wait for the answer.
Exit status: 0 an answer was printed; 1 the connection failed, or the
backend closed without an answer (the reason on standard error); 2 usage.
"""
import argparse
import socket
import sys
import time
from xml.sax.saxutils import quoteattr

DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'


def command_request(name, attributes):
    attrs = ""
    for item in attributes:
        key, sep, value = item.partition("=")
        if not sep or not key:
            raise SystemExit("web_backend_client: attribute %r is not ATTR=VALUE" % item)
        attrs += " %s=%s" % (key, quoteattr(value))
    return DECLARATION + "\n<request>  <command value=%s%s /></request>" % (quoteattr(name), attrs)


def request_text(arg):
    if arg == "-":
        return sys.stdin.buffer.read()
    if arg.startswith("@"):
        with open(arg[1:], "rb") as f:
            return f.read()
    return arg.encode("utf-8")


def main():
    ap = argparse.ArgumentParser(description="one framed exchange with the web backend")
    ap.add_argument("--socket", default="/tmp/cadrelle_webui_socket")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--command")
    ap.add_argument("--raw")
    ap.add_argument("--byte-delay", type=float, default=0.0)
    ap.add_argument("--close-after", type=int)
    ap.add_argument("--frame", action="store_true")
    ap.add_argument("request", nargs="*")
    args = ap.parse_args()

    if args.raw is not None:
        data = args.raw.encode("latin-1").decode("unicode_escape").encode("latin-1")
    else:
        if args.command is not None:
            payload = command_request(args.command, args.request).encode("utf-8")
        elif len(args.request) == 1:
            payload = request_text(args.request[0])
        else:
            ap.print_usage(sys.stderr)
            return 2
        data = str(len(payload)).encode() + b"\n" + payload
    if args.close_after is not None:
        data = data[: args.close_after]

    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(args.timeout)
    try:
        s.connect(args.socket)
        if args.byte_delay > 0:
            for i in range(len(data)):
                s.sendall(data[i : i + 1])
                time.sleep(args.byte_delay)
        else:
            s.sendall(data)
        if args.close_after is not None:
            s.close()
            return 0
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            answer += piece
    except OSError as e:
        print("web_backend_client: %s" % e, file=sys.stderr)
        return 1
    finally:
        s.close()
    if not answer:
        print("web_backend_client: the backend closed the connection without an answer", file=sys.stderr)
        return 1
    if not args.frame:
        head, _, answer = answer.partition(b"\n")
    sys.stdout.buffer.write(answer)
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
