#!/usr/bin/env python3
"""The device's and the provider's side of the managed-device commands,
written from the protocol alone (standard library; the command codec is
tests/peers/bcommand_wire.py). Plain text lines, hex for bytes:

  srp-server A SALT USER PASSWORD   "B K": the device's answer to step 1 and the
                                    session key it expects in step 3 (USER and
                                    PASSWORD as hex of their UTF-8 bytes)
  lists SEED COUNT                  per list size 0..COUNT one block:
                                    "list <hex> <entries>", then per entry
                                    "<management id hex> <value 2> ... <value 10>"

The password protocol: N and g = 2 of the 2048-bit group of RFC 5054, H = SHA-512,
x = int(H(salt | H(user ":" password))[:20]), v = g^x, B = v + g^b (no
multiplier), u = int(H(B as sent)[:4]), S = (A v^u)^b, K = H(H(S))[:32];
integers travel as minimal big-endian bytes.
"""
import hashlib
import os
import random
import secrets
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'peers'))
import bcommand_wire  # noqa: E402

N = int('AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03'
        '310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740A'
        'DBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F877485445'
        '23B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C382'
        '71AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73', 16)
G = 2


def minimal(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), 'big')


def sha(data):
    return hashlib.sha512(data).digest()


def srp_server(a_bytes, salt, user, password):
    x = int.from_bytes(sha(salt + sha(user + b':' + password))[:20], 'big')
    v = pow(G, x, N)
    A = int.from_bytes(a_bytes, 'big')
    if A % N == 0:
        raise SystemExit('A is a multiple of N')
    while True:
        b = secrets.randbelow(N - 2) + 2
        B = (v + pow(G, b, N)) % N
        b_bytes = minimal(B)
        u = int.from_bytes(sha(b_bytes)[:4], 'big')
        if B != 0 and u != 0:
            break
    S = pow(A * pow(v, u, N) % N, b, N)
    return b_bytes, sha(sha(minimal(S)))[:32]


def lists(seed, count):
    rng = random.Random(seed)
    for size in range(count + 1):
        entries, expected = [], []
        for _ in range(size):
            mid = bytes(rng.randrange(256) for _ in range(16))
            params, values = {}, []
            # Most entries are full (104 bytes); some lack parameters or the
            # management id, which then read as zero.
            full = rng.random() < 0.7
            if full or rng.random() < 0.5:
                params[1] = mid
            else:
                mid = bytes(16)
            for n in range(2, 11):
                value = rng.choice([0, 1, 0xFFFFFFFF, rng.randrange(1 << 32)])
                if full or rng.random() < 0.6:
                    params[n] = struct.pack('<I', value)
                else:
                    value = 0
                values.append(value)
            entry = bcommand_wire.encode(rng.choice([0, 0, 9, 200]), params)
            if full:
                assert len(entry) == 104
            entries.append(entry)
            expected.append((mid, values))
        data = b''.join(struct.pack('<I', len(e)) + e for e in entries)
        print('list', data.hex() or '-', len(expected))
        for mid, values in expected:
            print(mid.hex(), ' '.join(str(v) for v in values))


def main(argv):
    if argv[1] == 'srp-server':
        b_bytes, key = srp_server(*(bytes.fromhex(a) for a in argv[2:6]))
        print(b_bytes.hex(), key.hex())
    elif argv[1] == 'lists':
        lists(int(argv[2]), int(argv[3]))
    else:
        raise SystemExit('unknown mode ' + argv[1])


if __name__ == '__main__':
    main(sys.argv)
