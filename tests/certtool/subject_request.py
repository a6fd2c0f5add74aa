#!/usr/bin/python3
"""Writes a certificate signing request over a new RSA key whose subject holds
exactly the attributes given, each of the string type given, the way a
requester that means harm can make them (Debian's python3-cryptography).

usage: subject_request.py OUT.csr ATTRIBUTE...
ATTRIBUTE is NAME[:TYPE][*N]=VALUE: NAME one of the names below or a dotted
OID; TYPE one of utf8 (the default), printable, bmp, ia5, teletex; N copies
of the attribute (one by default); VALUE with \\xNN for any byte. A value whose bytes are no UTF-8 is put into the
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
    "DC": x509.ObjectIdentifier("0.9.2342.19200300.100.1.25"),
    "serialNumber": x509.ObjectIdentifier("2.5.4.5"),
    "GN": x509.ObjectIdentifier("2.5.4.42"),
    "SN": x509.ObjectIdentifier("2.5.4.4"),
    "initials": x509.ObjectIdentifier("2.5.4.43"),
    "pseudonym": x509.ObjectIdentifier("2.5.4.65"),
    "UID": x509.ObjectIdentifier("0.9.2342.19200300.100.1.1"),
    "street": x509.ObjectIdentifier("2.5.4.9"),
    "postalCode": x509.ObjectIdentifier("2.5.4.17"),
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
        name, _, count = name.partition("*")
        copies = int(count or 1)
        name, _, kind = name.partition(":")
        data = value.encode("latin-1").decode("unicode_escape").encode("latin-1")
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            # A stand-in of the same length, replaced in the encoding below.
            text = "Z" * len(data)
            raw.append((text.encode(), data))
        oid = NAMES[name] if name in NAMES else x509.ObjectIdentifier(name)
        attributes.extend([x509.NameAttribute(oid, text, TYPES[kind or "utf8"])] * copies)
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
