#!/usr/bin/python3
"""Second process for the runtime-file tests.

Arguments: PATH=CONTENT ... Each file is created (or emptied), given CONTENT
and locked with a whole-file write lock (fcntl.lockf). Then commands are read
from stdin, one per line, each answered with one line on stdout:
  release        unlock every file               -> "released"
  getlk PATH     who holds a conflicting lock     -> pid or 0
  cat PATH       the file's content as Python repr (so a line end shows)
  quit           exit
The first line written is "locked <own pid>".
"""
import fcntl
import os
import struct
import sys


def conflicting_pid(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        query = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        answer = fcntl.fcntl(fd, fcntl.F_GETLK, query)
        l_type, _, _, _, l_pid = struct.unpack("hhqqi", answer[: struct.calcsize("hhqqi")])
        return 0 if l_type == fcntl.F_UNLCK else l_pid
    finally:
        os.close(fd)


def main():
    held = []
    for item in sys.argv[1:]:
        path, _, content = item.partition("=")
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, content.encode())
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(fd)
    print("locked %d" % os.getpid(), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "release":
            for fd in held:
                fcntl.lockf(fd, fcntl.LOCK_UN)
            print("released", flush=True)
        elif words[0] == "getlk":
            print(conflicting_pid(words[1]), flush=True)
        elif words[0] == "cat":
            with open(words[1], "rb") as f:
                print(repr(f.read().decode()), flush=True)
        elif words[0] == "quit":
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
