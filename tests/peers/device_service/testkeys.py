#!/usr/bin/env python3
"""RSA-2048 key pairs for the accounts the stand-in makes, made once and kept in rsa2048_keys.txt.

Making a 2048-bit key takes OpenSSL 3 from half a second to several seconds on a loaded machine, and the
stand-in answers one control line at a time: a test's script that adds an account would wait for it, and a
test that adds several in a row for all of them. The keys are therefore made ahead, once; a run of the
stand-in hands them out in order from a random place in the file, so the accounts of one run have keys of
their own (up to the number of keys in the file; past that they repeat) and runs side by side differ.

  python3 testkeys.py --write N     makes the file anew with N keys (one line each: n e d p q in hex)"""
import os
import random
import sys
import threading

FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'rsa2048_keys.txt')

_lock = threading.Lock()
_keys = None
_next = None


def _load():
    global _keys, _next
    with open(FILE, encoding='ascii') as f:
        _keys = [tuple(int(v, 16) for v in line.split()) for line in f if line.strip()]
    _next = random.randrange(len(_keys))


def next_numbers():
    """The next key pair of this run as its numbers (n, e, d, p, q), at once."""
    global _next
    with _lock:
        if _keys is None:
            _load()
        numbers = _keys[_next]
        _next = (_next + 1) % len(_keys)
    return numbers


def primes_of(n, d):
    """(p, q) of a key pair of the file, None for any other."""
    with _lock:
        if _keys is None:
            _load()
        for kn, _, kd, p, q in _keys:
            if kn == n and kd == d:
                return p, q
    return None


def next_key():
    """The next key pair of this run as a python3-cryptography private key. Making the key object checks
    the pair (a tenth of a second or more): where the numbers do, next_numbers() costs nothing."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    n, e, d, p, q = next_numbers()
    return rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                 rsa.RSAPublicNumbers(e, n)).private_key()


def write(count):
    from cryptography.hazmat.primitives.asymmetric import rsa
    lines = []
    for _ in range(count):
        numbers = rsa.generate_private_key(public_exponent=65537, key_size=2048).private_numbers()
        lines.append(' '.join(format(v, 'x') for v in (numbers.public_numbers.n, numbers.public_numbers.e,
                                                       numbers.d, numbers.p, numbers.q)))
    with open(FILE + '.tmp', 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(FILE + '.tmp', FILE)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--write':
        write(int(sys.argv[2]))
    else:
        sys.exit(__doc__)
