#!/usr/bin/python3
"""Independent reader of the command wire form, for the login-token tests.

usage: crypto_token.py parse     serialized command on stdin; prints
                                 "type=<t>" then one "<id>=<hex>" line per parameter
       crypto_token.py check ACCOUNT SALT VERIFIER BLOB MODULUS
                                 login token text (UTF-8) on stdin; prints "verifier ok|bad"
                                 and "key ok|bad": whether VERIFIER is the token's verifier
                                 (identity = ACCOUNT in decimal) and whether BLOB, the account
                                 key wrapped with the token text, opens to the RSA key whose
                                 modulus is MODULUS; exits 0 only when both hold (all hex)

Wire form: type u8, parameter count u8, then per parameter id u8, length u32
little-endian and the bytes; nothing but zero bytes may follow.

Wrapped key: u16 LE header length (8), PBKDF2 iterations, key length, salt
length; salt; IV (16); AES-CBC with PKCS#7 under PBKDF2-HMAC-SHA512(SHA-512(UTF-8
text), salt, iterations, key length). Inside, an RSA key blob: u16 LE header
length, payload length, flags, key type 1; payload u16 LE (8, n, e, d lengths)
then n, e, d big-endian.
"""
import hashlib
import hmac
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crypto_srp as srp  # noqa: E402


def open_wrapped_key(text, sealed):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if len(sealed) < 8:
        return None
    header, iterations, key_length, salt_length = struct.unpack_from("<4H", sealed)
    salt = sealed[header:header + salt_length]
    iv = sealed[header + salt_length:header + salt_length + 16]
    body = sealed[header + salt_length + 16:]
    if len(iv) != 16 or not body or len(body) % 16:
        return None
    key = hashlib.pbkdf2_hmac("sha512", hashlib.sha512(text).digest(), salt, iterations, key_length)
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    try:
        unpadder = padding.PKCS7(128).unpadder()
        return unpadder.update(decryptor.update(body) + decryptor.finalize()) + unpadder.finalize()
    except ValueError:
        return None


def rsa_modulus(blob):
    if blob is None or len(blob) < 16:
        return None
    header, length, _, key_type = struct.unpack_from("<4H", blob)
    if key_type != 1 or len(blob) != header + length:
        return None
    inner, n_length, _, _ = struct.unpack_from("<4H", blob, header)
    return int.from_bytes(blob[header + inner:header + inner + n_length], "big")


def check(args):
    account, salt, verifier, blob, modulus = args
    text = sys.stdin.buffer.read()
    salt = bytes.fromhex(salt)
    expected = srp.to_bytes(pow(srp.G, srp.password_value(salt, str(int(account)).encode(), text), srp.N))
    verifier_ok = hmac.compare_digest(expected, bytes.fromhex(verifier))
    key_ok = rsa_modulus(open_wrapped_key(text, bytes.fromhex(blob))) == int(modulus, 16)
    print("verifier %s" % ("ok" if verifier_ok else "bad"))
    print("key %s" % ("ok" if key_ok else "bad"))
    return 0 if verifier_ok and key_ok else 1


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "check":
        return check(sys.argv[2:])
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
