#!/usr/bin/python3
"""Independent reader of our key blobs, for the crypto tests.

usage: crypto_keyblob.py parse        blob on stdin; prints one line
                                      "hdr len flags type nlen elen dlen n e d" (decimal)
       crypto_keyblob.py pem PATH     RSA blob with private part on stdin; writes
                                      a PKCS#8 PEM private key to PATH
       crypto_keyblob.py genmaster PATH  new 1024-bit RSA key (e = 65537); writes
                                      its PEM to PATH and prints the modulus

Blob: u16 LE header length, payload length, flags, key type; RSA payload: four
u16 LE (8, n length, e length, d length), then n, e, d big-endian.
"""
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


def parse(blob):
    hdr, length, flags, keytype = struct.unpack_from("<4H", blob, 0)
    if len(blob) != hdr + length:
        raise SystemExit("length mismatch")
    payload = blob[hdr:]
    fields = [hdr, length, flags, keytype]
    if keytype == 1:
        ihdr, nlen, elen, dlen = struct.unpack_from("<4H", payload, 0)
        pos = ihdr
        n = int.from_bytes(payload[pos:pos + nlen], "big")
        e = int.from_bytes(payload[pos + nlen:pos + nlen + elen], "big")
        d = int.from_bytes(payload[pos + nlen + elen:pos + nlen + elen + dlen], "big") if dlen else 0
        fields += [nlen, elen, dlen, n, e, d]
    return fields


def private_key(n, e, d):
    p, q = rsa.rsa_recover_prime_factors(n, e, d)
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                    rsa.RSAPublicNumbers(e, n))
    return numbers.private_key()


def write_pem(key, path):
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def main():
    command = sys.argv[1]
    if command == "parse":
        print(" ".join(str(x) for x in parse(sys.stdin.buffer.read())))
    elif command == "pem":
        fields = parse(sys.stdin.buffer.read())
        n, e, d = fields[7:10]
        write_pem(private_key(n, e, d), sys.argv[2])
    elif command == "genmaster":
        key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        write_pem(key, sys.argv[2])
        print(key.public_key().public_numbers().n)
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
