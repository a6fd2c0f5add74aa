#!/usr/bin/python3
"""Independent reader of the command wire form, for the login-token tests.

usage: crypto_token.py parse     serialized command on stdin; prints
                                 "type=<t>" then one "<id>=<hex>" line per parameter

Wire form: type u8, parameter count u8, then per parameter id u8, length u32
little-endian and the bytes; nothing but zero bytes may follow.
"""
import struct
import sys


def main():
    data = sys.stdin.buffer.read()
    ctype, count = data[0], data[1]
    pos = 2
    print("type=%d" % ctype)
    for _ in range(count):
        pid = data[pos]
        (length,) = struct.unpack_from("<I", data, pos + 1)
        value = data[pos + 5:pos + 5 + length]
        if len(value) != length:
            raise SystemExit("truncated")
        print("%d=%s" % (pid, value.hex()))
        pos += 5 + length
    if any(data[pos:]):
        raise SystemExit("trailing bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
