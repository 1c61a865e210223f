#!/usr/bin/python3
"""A FUSE file system whose daemon answers INIT and nothing after.

Usage: fuse_silent_daemon.py MOUNT-POINT UID GID PID-FILE PROGRAM [ARGS...]

Run as root in a private mount namespace: mounts a FUSE file system over
MOUNT-POINT with user_id=UID, group_id=GID and allow_other, as fusermount3
does for that user; serves it from a process of its own with UID's and
GID's ids alone (its pid written to PID-FILE), which answers INIT, then
reads every request and answers none, as a user's daemon that means to hold
whoever asks; then runs PROGRAM in its place. The daemon ends when killed,
or after a minute.

Exits with status 77 and a line on standard error where this system allows
no FUSE mount here.
"""

import ctypes
import os
import select
import struct
import sys
import time

FUSE_INIT = 26
IN_HEADER = struct.Struct("<IIQQIIII")  # len, opcode, unique, nodeid, uid, gid, pid, padding
OUT_HEADER = struct.Struct("<IiQ")  # len, error, unique


def cannot(why):
    sys.stderr.write("no FUSE here: %s\n" % why)
    sys.exit(77)


def answer_init(fd):
    request = os.read(fd, 1 << 20)
    _, opcode, unique, *_ = IN_HEADER.unpack_from(request)
    if opcode != FUSE_INIT:
        raise SystemExit("the first request is not INIT")
    major, minor, max_readahead, _ = struct.unpack_from("<IIII", request, IN_HEADER.size)
    # fuse_init_out: major, minor, max_readahead, flags, max_background,
    # congestion_threshold, max_write, time_gran, max_pages, map_alignment,
    # flags2, then unused words to 64 bytes.
    body = struct.pack("<IIIIHHIIHHI", major, min(minor, 31), max_readahead, 0, 0, 0, 4096, 1,
                       0, 0, 0).ljust(64, b"\0")
    os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), 0, unique) + body)


def serve(fd, started):
    answer_init(fd)
    os.write(started, b"i")
    os.close(started)
    until = time.monotonic() + 60
    while (left := until - time.monotonic()) > 0:
        readable, _, _ = select.select([fd], [], [], left)
        if readable:
            try:
                os.read(fd, 1 << 20)  # taken, and never answered
            except OSError:
                return


def main():
    mount_point, uid, gid, pid_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    program = sys.argv[5:]
    try:
        fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
    except OSError as e:
        cannot("/dev/fuse: " + e.strerror)
    libc = ctypes.CDLL(None, use_errno=True)
    options = "fd=%d,rootmode=40000,user_id=%d,group_id=%d,allow_other" % (fd, uid, gid)
    if libc.mount(b"teqfuse", mount_point.encode(), b"fuse", 0, options.encode()) != 0:
        cannot("mount: " + os.strerror(ctypes.get_errno()))
    started, told = os.pipe()
    child = os.fork()
    if child == 0:
        # The daemon is no child of PROGRAM's: its parent ends here.
        if os.fork() != 0:
            os._exit(0)
        os.close(started)
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
        os.setgroups([])
        os.setresgid(gid, gid, gid)
        os.setresuid(uid, uid, uid)
        serve(fd, told)
        os._exit(0)
    os.waitpid(child, 0)
    os.close(told)
    os.close(fd)
    if os.read(started, 1) != b"i":
        cannot("the daemon did not answer INIT")
    os.close(started)
    os.execv(program[0], program)


main()
