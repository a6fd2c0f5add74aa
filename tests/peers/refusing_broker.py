#!/usr/bin/python3
"""An MQTT broker stand-in that refuses every connection in its CONNACK.

usage: refusing_broker.py --port N --pki DIR --dir DIR --client-id ID --code C

Listens on 127.0.0.1:N (bound with SO_REUSEADDR, as mosquitto binds, so that
a port the test holds can be listened on) with TLS: the certificate
PKI/broker.crt, client certificates issued by PKI/ca.crt required, as the
broker's authenticated listener asks. Every connection whose first packet is
an MQTT 3.1.1 CONNECT of client ID with a clean session is answered with a
CONNACK of return code C and closed, as a broker closes a refused one; each
is recorded as a line "refused ID C" in DIR/connects.log. Anything else (a
wrong version, another client id, another packet, nothing within 10 s, a
handshake without a certificate) gets no CONNACK and is recorded as "bad
<what>". DIR/ready appears once the port listens. Runs until it is killed.
"""
import argparse
import os
import socket
import ssl


def read_exactly(tls, count):
    data = b""
    while len(data) < count:
        chunk = tls.recv(count - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def read_packet(tls):
    """(first byte of the fixed header, body) of one MQTT packet."""
    first = read_exactly(tls, 1)[0]
    length, shift = 0, 0
    for _ in range(4):
        byte = read_exactly(tls, 1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    else:
        raise ValueError("remaining length longer than 4 bytes")
    return first, read_exactly(tls, length)


def text_at(body, at):
    size = int.from_bytes(body[at:at + 2], "big")
    return body[at + 2:at + 2 + size].decode("utf-8"), at + 2 + size


def judge_connect(first, body, client_id):
    """None for the CONNECT the device must send, otherwise what is wrong."""
    if first != 0x10:
        return "packet 0x%02x" % first
    name, at = text_at(body, 0)
    if name != "MQTT" or body[at] != 4:
        return "protocol %s level %d" % (name, body[at])
    flags = body[at + 1]
    if not flags & 0x02:
        return "no clean session"
    got, _ = text_at(body, at + 4)
    if got != client_id:
        return "client id " + got
    return None


def serve_one(raw, context, args, log):
    raw.settimeout(10)
    try:
        with context.wrap_socket(raw, server_side=True) as tls:
            first, body = read_packet(tls)
            wrong = judge_connect(first, body, args.client_id)
            if wrong is not None:
                log("bad " + wrong)
                return
            tls.sendall(bytes([0x20, 0x02, 0x00, args.code]))
            log("refused %s %d" % (args.client_id, args.code))
    except (OSError, ssl.SSLError, EOFError, ValueError, IndexError, UnicodeDecodeError) as error:
        log("bad %s" % type(error).__name__)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--code", type=int, required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "broker.crt"), os.path.join(args.pki, "broker.key"))
    context.load_verify_locations(os.path.join(args.pki, "ca.crt"))
    context.verify_mode = ssl.CERT_REQUIRED
    # A resumed session would carry no client certificate to check.
    context.num_tickets = 0

    def log(line):
        with open(os.path.join(args.dir, "connects.log"), "a", encoding="utf-8") as out:
            out.write(line + "\n")

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    open(os.path.join(args.dir, "ready"), "w").close()
    while True:
        raw, _ = listener.accept()
        serve_one(raw, context, args, log)


if __name__ == "__main__":
    main()
