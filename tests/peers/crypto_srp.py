#!/usr/bin/python3
"""Reference of the login's password protocol, written from its formulas,
for the crypto tests. Texts are passed as hex of their UTF-8 bytes; integers
as hex of their minimal big-endian bytes.

usage: crypto_srp.py group                                  N and g (hex) from OpenSSL's table
       crypto_srp.py verifier SALT ID PW                    v
       crypto_srp.py client A_PRIVATE B SALT ID PW          "A K" (client side)
       crypto_srp.py server B_PRIVATE A SALT ID PW          "B K" (server side)
       crypto_srp.py batch                                  one of the above per stdin line,
                                                            one answer line each ("-" = empty argument)

x = int(sha512(salt | sha512(id ":" pw))[:20]); v = g^x mod N;
client: A = g^a, u = int(sha512(B bytes)[:4]), S = (B - g^x)^(a + u x), K = sha512(sha512(S))[:32]
server: B = v + g^b mod N, S = (A v^u)^b.
"""
import ctypes
import ctypes.util
import hashlib
import sys

N = int("AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03"
        "310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740A"
        "DBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F877485445"
        "23B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C382"
        "71AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73", 16)
G = 2


def openssl_group():
    lib = ctypes.CDLL(ctypes.util.find_library("crypto"))

    class GN(ctypes.Structure):
        _fields_ = [("id", ctypes.c_char_p), ("g", ctypes.c_void_p), ("N", ctypes.c_void_p)]

    lib.SRP_get_default_gN.restype = ctypes.POINTER(GN)
    lib.SRP_get_default_gN.argtypes = [ctypes.c_char_p]
    lib.BN_bn2hex.restype = ctypes.c_void_p
    lib.BN_bn2hex.argtypes = [ctypes.c_void_p]
    entry = lib.SRP_get_default_gN(b"2048").contents
    return ctypes.string_at(lib.BN_bn2hex(entry.N)).decode(), ctypes.string_at(lib.BN_bn2hex(entry.g)).decode()


def to_bytes(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def h(data):
    return hashlib.sha512(data).digest()


def password_value(salt, identity, password):
    return int.from_bytes(h(salt + h(identity + b":" + password))[:20], "big")


def session_key(s):
    return h(h(to_bytes(s)))[:32]


def main():
    if sys.argv[1] == "batch":
        for line in sys.stdin.read().splitlines():
            # "-" stands for an empty argument in a batch line.
            if run(["" if w == "-" else w for w in line.split()]) != 0:
                return 1
        return 0
    return run(sys.argv[1:])


def run(args):
    if args[0] == "group":
        n, g = openssl_group()
        print(n, g)
        return 0
    if args[0] == "verifier":
        salt, identity, password = (bytes.fromhex(a) for a in args[1:4])
        print(to_bytes(pow(G, password_value(salt, identity, password), N)).hex())
        return 0
    secret, other, salt, identity, password = (bytes.fromhex(a) for a in args[1:6])
    x = password_value(salt, identity, password)
    v = pow(G, x, N)
    own_private = int.from_bytes(secret, "big")
    if args[0] == "client":
        a, b_bytes = own_private, other
        big_a = pow(G, a, N)
        u = int.from_bytes(h(b_bytes)[:4], "big")
        b_value = int.from_bytes(b_bytes, "big") % N
        s = pow((b_value - pow(G, x, N)) % N, a + u * x, N)
        print(to_bytes(big_a).hex(), session_key(s).hex())
    elif args[0] == "server":
        b, a_value = own_private, int.from_bytes(other, "big")
        big_b = (v + pow(G, b, N)) % N
        u = int.from_bytes(h(to_bytes(big_b))[:4], "big")
        s = pow(a_value * pow(v, u, N) % N, b, N)
        print(to_bytes(big_b).hex(), session_key(s).hex())
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
