#!/usr/bin/python3
"""Independent AES-GCM / AES-CCM / AES-EAX for the crypto tests.

usage: crypto_aead.py {gcm|ccm|eax} KEYHEX NONCEHEX   (plaintext on stdin,
       ciphertext with its 16-byte tag on stdout)
       crypto_aead.py batch                            one job per stdin line,
                                                       "MODE KEYHEX NONCEHEX PLAINHEX"; one
                                                       result (hex) per stdout line
       crypto_aead.py selftest                         (EAX against the
       published vectors of the EAX paper)

GCM and CCM come from python3-cryptography. EAX is written here from its
definition (OMAC = CMAC with a tweak block, CTR mode) over the CMAC and CTR
of python3-cryptography.
"""
import sys

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM, AESGCM


def omac(key, tweak, data):
    mac = cmac.CMAC(algorithms.AES(key))
    mac.update(bytes(15) + bytes([tweak]) + data)
    return mac.finalize()


def eax_encrypt(key, nonce, header, message):
    n = omac(key, 0, nonce)
    h = omac(key, 1, header)
    enc = Cipher(algorithms.AES(key), modes.CTR(n)).encryptor()
    c = enc.update(message) + enc.finalize()
    t = omac(key, 2, c)
    tag = bytes(a ^ b ^ d for a, b, d in zip(n, h, t))
    return c + tag


EAX_VECTORS = [
    # key, nonce, header, message, ciphertext with tag
    ("233952DEE4D5ED5F9B9C6D6FF80FF478", "62EC67F9C3A4A407FCB2A8C49031A8B3", "6BFB914FD07EAE6B", "",
     "E037830E8389F27B025A2D6527E79D01"),
    ("91945D3F4DCBEE0BF45EF52255F095A4", "BECAF043B0A23D843194BA972C66DEBD", "FA3BFD4806EB53FA", "F7FB",
     "19DD5C4C9331049D0BDAB0277408F67967E5"),
]


def selftest():
    for key, nonce, header, message, expected in EAX_VECTORS:
        got = eax_encrypt(bytes.fromhex(key), bytes.fromhex(nonce), bytes.fromhex(header), bytes.fromhex(message))
        if got.hex().upper() != expected:
            print("EAX vector mismatch", got.hex(), expected, file=sys.stderr)
            return 1
    return 0


def seal(mode, key, nonce, data):
    if mode == "gcm":
        return AESGCM(key).encrypt(nonce, data, None)
    if mode == "ccm":
        return AESCCM(key, tag_length=16).encrypt(nonce, data, None)
    if mode == "eax":
        return eax_encrypt(key, nonce, b"", data)
    raise SystemExit("unknown mode " + mode)


def main():
    if sys.argv[1] == "selftest":
        return selftest()
    if sys.argv[1] == "batch":
        for line in sys.stdin.read().splitlines():
            parts = line.split() + [""] * 4
            mode, key, nonce, data = parts[0], bytes.fromhex(parts[1]), bytes.fromhex(parts[2]), bytes.fromhex(parts[3])
            print(seal(mode, key, nonce, data).hex())
        return 0
    mode, key, nonce = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
    sys.stdout.buffer.write(seal(mode, key, nonce, sys.stdin.buffer.read()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
