#!/usr/bin/python3
"""A TLS client that verifies as strictly as Python's ssl module can: the
chain against a CA file with VERIFY_X509_STRICT (RFC 5280 rules: key
identifiers, no explicit curves, ...) and the host name.

usage: strict_tls_client.py HOST PORT CAFILE [CERT KEY]
Prints "ok <protocol>" and exits 0 after a completed handshake; otherwise
prints the verification error and exits 1.
"""
import socket
import ssl
import sys


def main():
    host, port, cafile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    context = ssl.create_default_context(cafile=cafile)
    context.verify_flags |= ssl.VERIFY_X509_STRICT
    if len(sys.argv) > 5:
        context.load_cert_chain(sys.argv[4], sys.argv[5])
    try:
        with socket.create_connection((host, port), timeout=20) as raw:
            with context.wrap_socket(raw, server_hostname=host) as tls:
                print("ok", tls.version())
    except (ssl.SSLError, OSError) as error:
        print(error)
        sys.exit(1)


if __name__ == "__main__":
    main()
