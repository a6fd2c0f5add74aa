#!/usr/bin/env python3
"""Independent encoder/decoder of the command wire form, written from the byte
layout alone (standard library only). The C++ tests drive it:

  generate SEED COUNT      JSON lines: random typed commands with their wire form
  decode                   hex lines on stdin -> JSON lines (type, params, re-encoded form, or the error)
  texts SEED COUNT         JSON lines: random valid text with its UTF-8 and UTF-16LE bytes
  serve SEED COUNT MODE    send the generated commands as IPC frames to one client on
                           127.0.0.1 (MODE bytewise or bursts); prints "port N" and the JSON lines first
  managementinfo           hex of a management information record
"""
import json
import random
import socket
import struct
import sys

DESCRIPTORS = {
    1: 0x200000000, 2: 0x800000000, 3: 0x1000000000, 4: 0x2000000000, 5: 0x4200000000,
    6: 0x4800000000, 7: 0x5000000000, 8: 0x400000000, 9: 0x6000000000, 10: 0x4400000000,
    11: 0x100000000,
}


class WireError(Exception):
    pass


def encode(ctype, params):
    """params: dict id -> bytes. Records in ascending id order."""
    out = bytearray([ctype, len(params)])
    for pid in sorted(params):
        value = params[pid]
        out += bytes([pid]) + struct.pack('<I', len(value)) + value
    return bytes(out)


def decode(data):
    if len(data) < 1:
        raise WireError('not enough data commandtype')
    ctype = data[0]
    if len(data) < 2:
        raise WireError('not enough data paramcount')
    count, pos, params = data[1], 2, {}
    for _ in range(count):
        if len(data) - pos < 1:
            raise WireError('not enough data paramtype')
        pid = data[pos]
        if len(data) - pos < 5:
            raise WireError('not enough data paramLen')
        (length,) = struct.unpack_from('<I', data, pos + 1)
        if length > 0 and length > len(data) - pos - 5:
            raise WireError('not enough data paramptr')
        if pid in params:
            raise WireError('more than one parameter of the same type')
        params[pid] = bytes(data[pos + 5:pos + 5 + length])
        pos += 5 + length
    return ctype, params, pos


def utf16(cps, terminator):
    text = ''.join(chr(c) for c in cps).encode('utf-16-le')
    return text + (b'\x00\x00' if terminator else b'')


def prefixed(elements):
    return b''.join(struct.pack('<I', len(e)) + e for e in elements)


def random_text(rng, longest=12):
    cps = []
    for _ in range(rng.randint(0, longest)):
        pick = rng.random()
        if pick < 0.4:
            cps.append(rng.randint(0x20, 0x7E))
        elif pick < 0.6:
            cps.append(rng.randint(0x80, 0x7FF))
        elif pick < 0.75:
            cp = rng.randint(0x800, 0xFFFF)
            cps.append(cp if not 0xD800 <= cp <= 0xDFFF else 0xE000)
        elif pick < 0.95:
            cps.append(rng.randint(0x10000, 0x10FFFF))
        else:
            cps.append(0)
    return cps


# The whole-number kinds: little-endian format and the range drawn from.
INTEGERS = {
    'u8': ('<B', 0, 2**8 - 1), 'i32': ('<i', -2**31, 2**31 - 1), 'u32': ('<I', 0, 2**32 - 1),
    'i64': ('<q', -2**63, 2**63 - 1), 'u64': ('<Q', 0, 2**64 - 1),
}


def random_value(rng, kind):
    """Returns (json value, encoded bytes or None when nothing is stored)."""
    if kind in INTEGERS:
        form, low, high = INTEGERS[kind]
        v = rng.randint(low, high)
        return v, struct.pack(form, v)
    if kind == 'bool':
        v = rng.random() < 0.5
        return v, bytes([1 if v else 0])
    if kind == 'double':
        v = rng.uniform(-1e6, 1e6)
        return v, struct.pack('<d', v)
    if kind == 'uuid':
        v = bytes(rng.getrandbits(8) for _ in range(16))
        return v.hex(), v
    if kind == 'string':
        cps = random_text(rng)
        return cps, utf16(cps, True)
    if kind == 'bytes':
        v = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))
        return v.hex(), v
    if kind == 'vec_i32':
        form, low, high = INTEGERS['i32']
        v = [rng.randint(low, high) for _ in range(rng.randint(1, 6))]
        return v, prefixed([struct.pack(form, x) for x in v])
    if kind == 'vec_string':
        v = [random_text(rng, 6) for _ in range(rng.randint(1, 5))]
        return v, prefixed([utf16(s, False) for s in v])
    if kind == 'vec_bytes':
        v = [bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 9))) for _ in range(rng.randint(1, 5))]
        return [x.hex() for x in v], prefixed(v)
    raise ValueError(kind)


ANY_KINDS = {1: 'i32', 2: 'string', 3: 'bool', 4: 'bytes', 5: 'vec_i32', 6: 'vec_string', 8: 'i64',
             9: 'vec_bytes', 11: 'double'}


def random_any(rng, alt):
    if alt == 7:
        v = [rng.random() < 0.5 for _ in range(rng.randint(0, 6))]
        return v, prefixed([bytes([1 if b else 0]) for b in v])
    if alt == 10:
        v = [rng.randint(-2**63, 2**63 - 1) for _ in range(rng.randint(0, 6))]
        return v, b''.join(struct.pack('<q', x) for x in v)
    if alt in (5, 6, 9) and rng.random() < 0.2:
        return [], b''
    return random_value(rng, ANY_KINDS[alt])


def random_command(rng):
    ctype = rng.randint(0, 255)
    free = list(range(256))
    rng.shuffle(free)
    entries, params = [], {}
    for _ in range(rng.randint(0, 10)):
        if rng.random() < 0.25:
            alt = rng.choice(list(range(1, 12)))
            pid, did = free.pop(), free.pop()
            value, encoded = random_any(rng, alt)
            if encoded:
                params[pid] = encoded
            params[did] = struct.pack('<Q', DESCRIPTORS[alt])
            entries.append({'id': pid, 'kind': 'any', 'alt': alt, 'descid': did, 'value': value})
        else:
            kind = rng.choice(['u8', 'bool', 'i32', 'u32', 'i64', 'u64', 'double', 'uuid', 'string', 'bytes',
                               'vec_i32', 'vec_string', 'vec_bytes'])
            pid = free.pop()
            value, encoded = random_value(rng, kind)
            params[pid] = encoded
            entries.append({'id': pid, 'kind': kind, 'value': value})
    return {'type': ctype, 'params': entries, 'wire': encode(ctype, params).hex()}


def frame(body):
    return struct.pack('<HHI', 8, 1, len(body)) + body


def cmd_generate(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        print(json.dumps(random_command(rng)))


def cmd_decode():
    for line in sys.stdin:
        line = line.strip()
        try:
            data = bytes.fromhex(line)
            ctype, params, used = decode(data)
            print(json.dumps({'type': ctype, 'used': used,
                              'params': {str(k): v.hex() for k, v in params.items()},
                              'reencoded': encode(ctype, params).hex()}))
        except WireError as e:
            print(json.dumps({'error': str(e)}))
        sys.stdout.flush()


def cmd_texts(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        cps = random_text(rng, 40)
        text = ''.join(chr(c) for c in cps)
        print(json.dumps({'cps': cps, 'utf8': text.encode('utf-8').hex(), 'utf16': text.encode('utf-16-le').hex()}))


def cmd_serve(seed, count, mode):
    rng = random.Random(seed)
    commands = [random_command(rng) for _ in range(count)]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    server.settimeout(30)
    print('port %d' % server.getsockname()[1])
    for c in commands:
        print(json.dumps(c))
    sys.stdout.flush()
    conn, _ = server.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    stream = b''.join(frame(bytes.fromhex(c['wire'])) for c in commands)
    pos = 0
    while pos < len(stream):
        step = 1 if mode == 'bytewise' else rng.randint(1, 4096)
        conn.sendall(stream[pos:pos + step])
        pos += step
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(30)
    while conn.recv(4096):
        pass
    conn.close()
    server.close()


def cmd_managementinfo():
    params = {1: bytes(range(0x10, 0x20))}
    for n in range(2, 11):
        params[n] = struct.pack('<I', 0x1000 * n + n)
    params[3] = b'\x01\x02'
    print(encode(0x42, params).hex())


def main(argv):
    mode = argv[1]
    if mode == 'generate':
        cmd_generate(int(argv[2]), int(argv[3]))
    elif mode == 'decode':
        cmd_decode()
    elif mode == 'texts':
        cmd_texts(int(argv[2]), int(argv[3]))
    elif mode == 'serve':
        cmd_serve(int(argv[2]), int(argv[3]), argv[4])
    elif mode == 'managementinfo':
        cmd_managementinfo()
    else:
        raise SystemExit('unknown mode ' + mode)


if __name__ == '__main__':
    main(sys.argv)
