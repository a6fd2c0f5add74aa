#!/usr/bin/env python3
"""Independent writer and reader of the length-prefixed list layout: elements
one after another, each a u32 little-endian length followed by that many
bytes, with no count and no terminator (an empty input is an empty list).
Lists of serialized commands use it, e.g. the page list of the web console
configuration. Standard library only; the command codec is bcommand_wire.py.

  write SEED COUNT       JSON lines: random command lists {"list": hex, "commands": [wire hex, ...]}
  read                   hex lines on stdin -> JSON lines: {"consumed": n, "entries": [decoded command, ...]}
                         or the failure: {"error": "length", "bytesLeft": n},
                         {"error": "overrun", "length": n, "bytesLeft": m},
                         {"error": "entry", "index": i, "reason": text}
  pages KEY URL [...]    hex of a page list: class-52 / type-1 commands {0 = key, 1 = URL}

Importable: write_list(elements), read_list(data), page_entry(key, url) (UTF-16 texts),
utf8_page_entry(key, url) (raw UTF-8, as the web console configuration carries them).
"""
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bcommand_wire  # noqa: E402

CLASS_PARAM = 254


class ListError(Exception):
    def __init__(self, kind, **figures):
        super().__init__(kind, figures)
        self.kind = kind
        self.figures = figures


def write_list(elements):
    return b''.join(struct.pack('<I', len(e)) + e for e in elements)


def read_list(data, entry=lambda element: element):
    """entry(element bytes) for each element in order; ListError when a length
    field is cut off or an element runs past the end. Elements are handed to
    entry as they are reached, so an entry that fails stops the walk before a
    later broken length is seen."""
    elements, pos = [], 0
    while pos < len(data):
        left = len(data) - pos
        if left < 4:
            raise ListError('length', bytesLeft=left)
        (length,) = struct.unpack_from('<I', data, pos)
        if length > left - 4:
            raise ListError('overrun', length=length, bytesLeft=left - 4)
        elements.append(entry(bytes(data[pos + 4:pos + 4 + length])))
        pos += 4 + length
    return elements


def page_entry(key, url):
    params = {0: bcommand_wire.utf16([ord(c) for c in key], True),
              1: bcommand_wire.utf16([ord(c) for c in url], True),
              CLASS_PARAM: bytes([52])}
    return bcommand_wire.encode(1, params)


def utf8_page_entry(key, url):
    """A page entry of the web console configuration: 0 = key, 1 = URL as raw UTF-8 bytes."""
    return bcommand_wire.encode(1, {0: key.encode('utf-8'), 1: url.encode('utf-8'), CLASS_PARAM: bytes([52])})


def cmd_write(seed, count):
    rng = random.Random(seed)
    for n in range(count):
        size = 0 if n == 0 else rng.randint(1, 6)
        commands = [bcommand_wire.random_command(rng)['wire'] for _ in range(size)]
        data = write_list([bytes.fromhex(c) for c in commands])
        print(json.dumps({'list': data.hex(), 'commands': commands}))


def cmd_read():
    for line in sys.stdin:
        line = line.strip()
        entries = []

        def decode_entry(element):
            try:
                ctype, params, used = bcommand_wire.decode(element)
            except bcommand_wire.WireError as e:
                raise ListError('entry', index=len(entries), reason=str(e))
            entries.append({'type': ctype, 'used': used, 'wire': bcommand_wire.encode(ctype, params).hex()})

        try:
            read_list(bytes.fromhex(line), decode_entry)
            print(json.dumps({'consumed': len(line) // 2, 'entries': entries}))
        except ListError as e:
            out = {'error': e.kind}
            out.update(e.figures)
            print(json.dumps(out))
        sys.stdout.flush()


def cmd_pages(pairs):
    if len(pairs) % 2:
        raise SystemExit('pages takes KEY URL pairs')
    print(write_list([page_entry(pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2)]).hex())


def main(argv):
    mode = argv[1] if len(argv) > 1 else ''
    if mode == 'write':
        cmd_write(int(argv[2]), int(argv[3]))
    elif mode == 'read':
        cmd_read()
    elif mode == 'pages':
        cmd_pages(argv[2:])
    else:
        raise SystemExit('usage: length_prefixed_list.py write SEED COUNT | read | pages KEY URL ...')


if __name__ == '__main__':
    main(sys.argv)
