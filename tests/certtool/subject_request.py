#!/usr/bin/python3
"""Writes a certificate signing request over a new RSA key whose subject holds
exactly the attributes given, each of the string type given, the way a
requester that means harm can make them (Debian's python3-cryptography).

usage: subject_request.py OUT.csr ATTRIBUTE...
ATTRIBUTE is NAME[:TYPE]=VALUE: NAME one of C, O, OU, L, ST, CN, emailAddress,
title; TYPE one of utf8 (the default), printable, bmp, ia5, teletex; VALUE
with \\xNN for any byte. A value whose bytes are no UTF-8 is put into the
encoded request as it is (its signature then no longer verifies: the CA must
refuse it for its subject before it gets that far).
"""
import base64
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

NAMES = {
    "C": NameOID.COUNTRY_NAME,
    "O": NameOID.ORGANIZATION_NAME,
    "OU": NameOID.ORGANIZATIONAL_UNIT_NAME,
    "L": NameOID.LOCALITY_NAME,
    "ST": NameOID.STATE_OR_PROVINCE_NAME,
    "CN": NameOID.COMMON_NAME,
    "emailAddress": NameOID.EMAIL_ADDRESS,
    "title": NameOID.TITLE,
}
TYPES = {
    "utf8": _ASN1Type.UTF8String,
    "printable": _ASN1Type.PrintableString,
    "bmp": _ASN1Type.BMPString,
    "ia5": _ASN1Type.IA5String,
    "teletex": _ASN1Type.T61String,
}


def main():
    out = sys.argv[1]
    attributes = []
    raw = []
    for argument in sys.argv[2:]:
        name, _, value = argument.partition("=")
        name, _, kind = name.partition(":")
        data = value.encode("latin-1").decode("unicode_escape").encode("latin-1")
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            # A stand-in of the same length, replaced in the encoding below.
            text = "Z" * len(data)
            raw.append((text.encode(), data))
        attributes.append(x509.NameAttribute(NAMES[name], text, TYPES[kind or "utf8"]))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    request = x509.CertificateSigningRequestBuilder().subject_name(x509.Name(attributes)).sign(key, hashes.SHA256())
    der = request.public_bytes(serialization.Encoding.DER)
    for stand_in, data in raw:
        der = der.replace(stand_in, data, 1)
    body = base64.b64encode(der).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    with open(out, "w", encoding="ascii") as f:
        f.write("-----BEGIN CERTIFICATE REQUEST-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE REQUEST-----\n")


if __name__ == "__main__":
    main()
