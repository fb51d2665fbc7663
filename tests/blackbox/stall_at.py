#!/usr/bin/python3
"""Holds a command still at a chosen point of its console output, for races.

    stall_at.py [--log FILE] TEXT HOOK -- COMMAND...

Runs COMMAND with its standard error on a pipe that this script reads. After
TEXT has gone by (and 0.3 s more, for the rest of that line), the script
stops reading and fills the pipe, so that the command's next write to its
standard error blocks; once the command sits in
that write, HOOK runs (through /bin/sh), and then the pipe is drained and the
command goes on. Whatever the command does between the output of TEXT and
its next console write thus sees the system as it was; what it does after
that write sees what HOOK changed. A stall that never comes (the command ends
first, or writes no more) runs no hook and exits with status 3.

The command's standard error (without the filler) is copied to FILE (or this
script's standard error); its exit status is this script's.
"""
import errno
import os
import platform
import select
import subprocess
import sys
import time

FILLER = b"\0"


# The number of write(2) where the test machines run.
WRITE = {"x86_64": "1", "aarch64": "64"}[platform.machine()]


def blocked_in_console_write(pid):
    # /proc/PID/syscall: the number of the call the main thread sits in and
    # its arguments, the first of which is the descriptor.
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == WRITE and int(fields[1], 16) == 2


def main():
    args = sys.argv[1:]
    log = None
    if args[:1] == ["--log"]:
        log, args = args[1], args[2:]
    if len(args) < 4 or args[2] != "--":
        sys.exit(__doc__)
    text, hook, command = args[0].encode(), args[1], args[3:]

    read_end, write_end = os.pipe()
    child = subprocess.Popen(command, stderr=write_end)
    # A second description of the pipe's write end, non-blocking, to fill it
    # without touching the command's own (blocking) one.
    filler = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK)
    os.close(write_end)

    seen = b""
    out = bytearray()
    stalled = False
    while True:
        chunk = os.read(read_end, 1)
        if not chunk:
            break
        out += chunk
        seen = (seen + chunk)[-len(text):]
        if seen == text:
            stalled = True
            break
    if stalled:
        # A console line comes in several writes (the text, then what clears
        # the rest of the line): the command is let finish the line at TEXT
        # before the pipe is filled, so that it blocks at its next line.
        settle = time.time() + 0.3
        while time.time() < settle:
            ready, _, _ = select.select([read_end], [], [], max(0, settle - time.time()))
            if ready:
                chunk = os.read(read_end, 65536)
                if not chunk:
                    break
                out += chunk
        # Up to the pipe's capacity: the next write of the command blocks.
        while True:
            try:
                os.write(filler, FILLER * 4096)
            except OSError as e:
                if e.errno != errno.EAGAIN:
                    raise
                try:
                    os.write(filler, FILLER)
                    continue
                except OSError:
                    break
        deadline = time.time() + 120
        while child.poll() is None and not blocked_in_console_write(child.pid) and time.time() < deadline:
            time.sleep(0.01)
        stalled = child.poll() is None and blocked_in_console_write(child.pid)
        if stalled:
            subprocess.run(["/bin/sh", "-c", hook], check=False)
    os.close(filler)
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        out += chunk
    rc = child.wait()
    data = bytes(out).replace(FILLER, b"")
    if log:
        with open(log, "wb") as f:
            f.write(data)
    else:
        sys.stderr.buffer.write(data)
    if not stalled:
        print("stall_at.py: the command never stalled after %r" % text.decode(), file=sys.stderr)
        sys.exit(3)
    sys.exit(rc)


if __name__ == "__main__":
    main()
