#!/usr/bin/env python3
"""Reads the installer's shared progress record the way another process
(the status server, a status query) does: attach by key, read-only, and
decode the fields at their fixed offsets. Prints one field per line."""
import ctypes
import struct
import sys

KEY = 321456
SIZE = 20564
SHM_RDONLY = 0o10000

libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmdt.argtypes = [ctypes.c_void_p]

shmid = libc.shmget(KEY, 0, 0)
if shmid < 0:
    print("no segment: errno %d" % ctypes.get_errno())
    sys.exit(2)
addr = libc.shmat(shmid, None, SHM_RDONLY)
if addr is None or addr == ctypes.c_void_p(-1).value:
    print("attach failed: errno %d" % ctypes.get_errno())
    sys.exit(3)
data = ctypes.string_at(addr, SIZE)
libc.shmdt(addr)


def text(off, width):
    field = data[off:off + width]
    return field.split(b"\0", 1)[0].decode("latin-1")


def i32(off):
    return struct.unpack_from("=i", data, off)[0]


print("stage=%d" % i32(0))
print("stage_n=%d" % i32(4))
print("stage_id=%s" % text(8, 80))
print("stage_title=%s" % text(88, 4096))
print("step=%d" % i32(4184))
print("step_n=%d" % i32(4188))
print("step_id=%s" % text(4192, 80))
print("step_title=%s" % text(4272, 4096))
print("finished=%d" % data[8368])
print("failed=%d" % data[8369])
print("fail_len=%d" % len(text(8370, 8096)))
print("fail_text=%s" % text(8370, 8096)[:64])
print("cookie=%s" % text(16466, 4096))
