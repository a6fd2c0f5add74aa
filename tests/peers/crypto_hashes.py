#!/usr/bin/python3
"""Independent hashes for the crypto tests (hashlib / hmac of python3).

usage: crypto_hashes.py hmac512 KEYHEX                 data on stdin, digest hex
       crypto_hashes.py hmac512batch                   one "KEYHEX DATAHEX" per stdin line,
                                                       one digest (hex) per stdout line
       crypto_hashes.py sha512                         data on stdin, digest hex
       crypto_hashes.py pbkdf2 PASSHEX SALTHEX ITER LEN   PBKDF2-HMAC-SHA512, hex
"""
import hashlib
import hmac
import sys


def main():
    command = sys.argv[1]
    if command == "hmac512":
        print(hmac.new(bytes.fromhex(sys.argv[2]), sys.stdin.buffer.read(), hashlib.sha512).hexdigest())
    elif command == "hmac512batch":
        for line in sys.stdin.read().splitlines():
            parts = line.split() + ["", ""]
            print(hmac.new(bytes.fromhex(parts[0]), bytes.fromhex(parts[1]), hashlib.sha512).hexdigest())
    elif command == "sha512":
        print(hashlib.sha512(sys.stdin.buffer.read()).hexdigest())
    elif command == "pbkdf2":
        print(hashlib.pbkdf2_hmac("sha512", bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4]),
                                  int(sys.argv[5])).hex())
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
