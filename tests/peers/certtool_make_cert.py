#!/usr/bin/python3
"""Makes certificates and requests with exact contents that the openssl
command line cannot easily produce (chosen GeneralizedTime/UTCTime bounds,
over-long or missing common names), as an independent second implementation.

usage: certtool_make_cert.py cert OUT.crt OUT.key NOT_BEFORE NOT_AFTER [CN]
       certtool_make_cert.py csr OUT.csr [CN]
Times are YYYYMMDDHHMMSS (UTC). A CN of "-" means none.
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID


def name(cn):
    attributes = [x509.NameAttribute(NameOID.ORGANIZATION_NAME, "X")]
    if cn != "-":
        # _validate=False lets a common name exceed the usual 64 characters.
        attributes.append(x509.NameAttribute(NameOID.COMMON_NAME, cn, _validate=False))
    return x509.Name(attributes)


def when(text):
    return datetime.datetime.strptime(text, "%Y%m%d%H%M%S")


def main():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    if sys.argv[1] == "cert":
        out_cert, out_key, not_before, not_after = sys.argv[2:6]
        cn = sys.argv[6] if len(sys.argv) > 6 else "peer"
        subject = name(cn)
        cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(when(not_before)).not_valid_after(when(not_after))
                .sign(key, hashes.SHA256()))
        with open(out_cert, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(out_key, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))
    else:
        out_csr = sys.argv[2]
        cn = sys.argv[3] if len(sys.argv) > 3 else "peer"
        csr = (x509.CertificateSigningRequestBuilder().subject_name(name(cn))
               .sign(key, hashes.SHA256()))
        with open(out_csr, "wb") as f:
            f.write(csr.public_bytes(serialization.Encoding.PEM))


main()
