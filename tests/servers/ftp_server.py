#!/usr/bin/python3
"""Loopback FTP server for the download tests: --root read-only for the
anonymous user and for --user U:P; the port goes to --port-file."""
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--user", default="ftpuser:ftppass")
    args = p.parse_args()
    logging.basicConfig(level=logging.WARNING)
    auth = DummyAuthorizer()
    user, password = args.user.split(":", 1)
    auth.add_user(user, password, args.root, perm="elr")
    auth.add_anonymous(args.root, perm="elr")
    handler = FTPHandler
    handler.authorizer = auth
    handler.masquerade_address = "127.0.0.1"
    server = FTPServer(("127.0.0.1", 0), handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
