#!/usr/bin/python3
"""Independent writer and reader of the single sign-on token blob, written from
its byte layout (python3-cryptography for AES, hashlib for PBKDF2).

  sso_token_blob.py write KEYTEXT TOKEN [SALT_HEX IV_HEX]   prints the blob as hex
  sso_token_blob.py read KEYTEXT                            blob as hex on stdin; prints the
                                                            token (UTF-8), or exits 1 with the reason
  sso_token_blob.py key KEYTEXT SALT_HEX                    prints the derived key as hex

Blob: salt (16) || IV (16) || AES-256-CBC with PKCS #7 padding of the token
record; key = PBKDF2-HMAC-SHA1(UTF-8 key text, salt, 1000 iterations, 32
bytes). The record is a command of class 66 (1-byte parameter 254), type 204,
parameter 1 = the token in UTF-16LE with a two-byte zero."""
import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SALT = 16
IV = 16
ITERATIONS = 1000
RECORD_CLASS = 66
RECORD_TYPE = 204


class BlobError(Exception):
    pass


def derive_key(key_text, salt):
    return hashlib.pbkdf2_hmac('sha1', key_text.encode('utf-8'), salt, ITERATIONS, 32)


def encode_record(token):
    params = {1: token.encode('utf-16-le') + b'\0\0', 254: bytes([RECORD_CLASS])}
    out = bytearray([RECORD_TYPE, len(params)])
    for pid in sorted(params):
        out += bytes([pid]) + struct.pack('<I', len(params[pid])) + params[pid]
    return bytes(out)


def decode_record(data):
    if len(data) < 2:
        raise BlobError('record too short')
    ctype, count = data[0], data[1]
    pos = 2
    params = {}
    for _ in range(count):
        if pos + 5 > len(data):
            raise BlobError('record truncated')
        pid = data[pos]
        (length,) = struct.unpack_from('<I', data, pos + 1)
        pos += 5
        if pos + length > len(data):
            raise BlobError('record parameter truncated')
        params[pid] = data[pos:pos + length]
        pos += length
    if pos != len(data):
        raise BlobError('bytes behind the record')
    if ctype != RECORD_TYPE or params.get(254) != bytes([RECORD_CLASS]):
        raise BlobError('not a token record')
    text = params.get(1)
    if text is None or len(text) < 2 or len(text) % 2 or text[-2:] != b'\0\0':
        raise BlobError('no token in the record')
    return text[:-2].decode('utf-16-le')


def write(key_text, token, salt=None, iv=None):
    salt = os.urandom(SALT) if salt is None else salt
    iv = os.urandom(IV) if iv is None else iv
    padder = padding.PKCS7(128).padder()
    plain = padder.update(encode_record(token)) + padder.finalize()
    encryptor = Cipher(algorithms.AES(derive_key(key_text, salt)), modes.CBC(iv)).encryptor()
    return salt + iv + encryptor.update(plain) + encryptor.finalize()


def read(key_text, blob):
    body = blob[SALT:]
    if len(blob) < SALT + IV + 16 or len(body) % 16:
        raise BlobError('blob of %d bytes' % len(blob))
    decryptor = Cipher(algorithms.AES(derive_key(key_text, blob[:SALT])), modes.CBC(body[:IV])).decryptor()
    padded = decryptor.update(body[IV:]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        plain = unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        raise BlobError('bad padding')
    return decode_record(plain)


def main(argv):
    if len(argv) >= 3 and argv[0] == 'write':
        salt = bytes.fromhex(argv[3]) if len(argv) > 3 else None
        iv = bytes.fromhex(argv[4]) if len(argv) > 4 else None
        print(write(argv[1], argv[2], salt, iv).hex())
        return 0
    if len(argv) == 2 and argv[0] == 'read':
        try:
            token = read(argv[1], bytes.fromhex(sys.stdin.read().strip()))
        except (BlobError, ValueError) as e:
            print(str(e), file=sys.stderr)
            return 1
        sys.stdout.buffer.write(token.encode('utf-8') + b'\n')
        return 0
    if len(argv) == 3 and argv[0] == 'key':
        print(derive_key(argv[1], bytes.fromhex(argv[2])).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
