#!/usr/bin/env python3
"""Independent writer and reader of the buddy list: the account's partner list
as the server sends it, split over parameters 15 and 94 of a command. Written
from the layout alone (standard library only):

  a record marker is one byte: 19 buddy, 20 group, 21 contact computer;
  every other item is tag(1) | u32 little-endian length | value;
  a record takes the fields after its marker up to the first tag it does not
  know, which is then read as a top-level item; top-level fields of unknown
  tags are passed over (one that runs past the end ends the list).

Records are JSON: {"groups": [...], "computers": [...], "contacts": [...],
"contactComputers": [...]}, each record a dict of every field (byte arrays as
hex, connection data as "conn": {"57": n, ...}).

  write SEED COUNT       JSON lines {"hex": list, "records": ..., "split": n, "command": wire hex}
                         of random lists built from records; "command" is a
                         type-8 class-3 command carrying the list as 15 (the
                         first n bytes) and 94 (the rest)
  mutate SEED COUNT      JSON lines {"hex": list, "result": records or {"error": text}}:
                         random lists cut short or with changed bytes, read by read_list
  read                   hex lines on stdin -> JSON lines: records or {"error": text}
  encode                 JSON records on stdin (one document per line) -> hex lines
  command HEX SPLIT      wire hex of the type-8 command carrying HEX split at SPLIT
  seeds DIR SEED COUNT   seed inputs of the fuzz target buddy_list_fuzz: a split
                         byte, then a random list (files list-NN in DIR)

Importable: write_records(records), read_list(data), ListError.
"""
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bcommand_wire  # noqa: E402

BUDDY, GROUP, CONTACT_COMPUTER = 19, 20, 21
MARKERS = (BUDDY, GROUP, CONTACT_COMPUTER)

# Connection data: inside group and buddy records only, all ints.
CONNECTION_TAGS = (57, 58, 59, 60, 61, 62, 63, 64, 68, 69, 70)

GROUP_FIELDS = {
    17: ('int', 'groupId'), 10: ('wide', 'name'), 65: ('int', 'expandedState'),
    79: ('bool', 'shared'), 80: ('bool', 'ownGroup'), 82: ('wide', 'value82'),
    111: ('int', 'value111'), 76: ('int', 'sharedPermissions'), 81: ('int', 'value81'),
    89: ('buffer', 'keyBlob'), 112: ('int', 'ownerAccountId'),
}
BUDDY_FIELDS = {
    18: ('int', 'buddyId'), 24: ('int', 'accountId'), 7: ('int', 'marrockId'),
    17: ('int', 'groupId'), 9: ('wide', 'alias'), 33: ('wide', 'value33'),
    8: ('wide', 'identifier'), 40: ('int', 'value40'), 113: ('int', 'value113'),
    25: ('int', 'onlineState'), 35: ('buffer', 'encryptedPassword'),
    36: ('buffer', 'encryptedNote'), 117: ('buffer', 'value117'), 28: ('int', 'value28'),
    27: ('int', 'value27'), 45: ('int', 'value45'), 50: ('bool', 'hadConnection'),
    52: ('int', 'value52'), 102: ('bool', 'flag102'), 114: ('narrow', 'value114'),
    104: ('int', 'value104'), 106: ('skip', None),
}
CONTACT_COMPUTER_FIELDS = {
    18: ('int', 'contactId'), 26: ('int', 'number'), 7: ('int', 'marrockId'),
    40: ('int', 'value40'), 113: ('int', 'value113'), 45: ('int', 'value45'),
    39: ('int', 'onlineState'),
}
for _tag in CONNECTION_TAGS:
    GROUP_FIELDS[_tag] = ('int', 'conn:%d' % _tag)
    BUDDY_FIELDS[_tag] = ('int', 'conn:%d' % _tag)

TABLES = {GROUP: GROUP_FIELDS, BUDDY: BUDDY_FIELDS, CONTACT_COMPUTER: CONTACT_COMPUTER_FIELDS}
DEFAULTS = {'int': 0, 'bool': False, 'wide': '', 'narrow': '', 'buffer': ''}


class ListError(Exception):
    """A malformed list; the text is the reader's message."""


def empty_record(marker):
    record = {}
    for kind, name in TABLES[marker].values():
        if name is None:
            continue
        if name.startswith('conn:'):
            record.setdefault('conn', {})[name[5:]] = 0
        else:
            record[name] = DEFAULTS[kind]
    if marker == GROUP:
        record['expandedState'] = 2  # collapsed unless the list says otherwise
    return record


def store(record, name, value):
    if name.startswith('conn:'):
        record['conn'][name[5:]] = value
    else:
        record[name] = value


def empty_result():
    return {'groups': [], 'computers': [], 'contacts': [], 'contactComputers': []}


def append(result, marker, record):
    if marker == GROUP:
        result['groups'].append(record)
    elif marker == CONTACT_COMPUTER:
        result['contactComputers'].append(record)
    elif record['accountId'] == 0:
        result['computers'].append(record)
    else:
        result['contacts'].append(record)


# ---- reading ---------------------------------------------------------------

def wide_text(value):
    """UTF-16LE; the last whole unit is the terminator, whatever it holds, and
    an odd trailing byte does not count. Lone surrogates are dropped."""
    units = [value[i] | value[i + 1] << 8 for i in range(0, len(value) - 1, 2)][:-1]
    out, i = [], 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out.append(chr(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)))
            i += 2
            continue
        if not 0xD800 <= u <= 0xDFFF:
            out.append(chr(u))
        i += 1
    return ''.join(out)


# Values of one size: (size, what the length error names, reader); the others are texts and buffers, whose
# length only has to fit what is left (the error says which was too large).
FIXED_SIZE = {'int': (4, 'an int', lambda b: struct.unpack('<I', b)[0]), 'bool': (1, 'a bool', lambda b: b[0] != 0)}
TOO_LARGE = {'wide': 'string size too large', 'narrow': 'string size too large',
             'buffer': 'extracted buffer size too large'}


def read_list(data):
    data = bytes(data)
    pos = 0
    result = empty_result()

    def length():
        nonlocal pos
        if len(data) - pos < 4:
            raise ListError('not enough data')
        (n,) = struct.unpack_from('<I', data, pos)
        pos += 4
        return n

    def value(kind):
        nonlocal pos
        n = length()
        left = len(data) - pos
        if kind in FIXED_SIZE:
            size, what, read = FIXED_SIZE[kind]
            if n != size:
                raise ListError("parameter length doesn't match " + what)
            if left < size:
                raise ListError('not enough data')
            pos += size
            return read(data[pos - size:pos])
        if n > left:
            raise ListError(TOO_LARGE.get(kind, 'not enough data'))
        raw = data[pos:pos + n]
        pos += n
        return wide_text(raw) if kind == 'wide' else raw.hex()

    def take():
        nonlocal pos
        if pos >= len(data):
            return None
        pos += 1
        return data[pos - 1]

    tag = take()
    while tag is not None:
        if tag in MARKERS:
            marker, table = tag, TABLES[tag]
            record = empty_record(marker)
            while True:
                tag = take()
                if tag is None or tag not in table:
                    break
                kind, name = table[tag]
                got = value(kind)
                if name is not None:
                    store(record, name, got)
            append(result, marker, record)
            continue
        n = length()
        pos = min(len(data), pos + n)
        tag = take()
    return result


# ---- writing ---------------------------------------------------------------

def field(tag, raw):
    return bytes([tag]) + struct.pack('<I', len(raw)) + raw


def encode_value(kind, value, terminator=b'\0\0'):
    if kind == 'int':
        return struct.pack('<I', value)
    if kind == 'bool':
        return bytes([1 if value is True else (value or 0)])
    if kind == 'wide':
        return value.encode('utf-16-le') + terminator
    return bytes.fromhex(value)  # narrow (hex of the bytes) and buffer


def write_record(marker, record):
    """Every field of the record, in table order."""
    out = bytearray([marker])
    for tag, (kind, name) in TABLES[marker].items():
        if name is None:
            continue
        v = record['conn'][name[5:]] if name.startswith('conn:') else record[name]
        out += field(tag, encode_value(kind, v))
    return bytes(out)


def write_records(records):
    out = bytearray()
    for key, marker in (('groups', GROUP), ('computers', BUDDY), ('contacts', BUDDY),
                        ('contactComputers', CONTACT_COMPUTER)):
        for record in records.get(key, []):
            out += write_record(marker, record)
    return bytes(out)


def random_text(rng):
    pool = 'AbZ09 _-.' + '\u00e4\u00df\u20ac\u4e2d\uffee' + '\U0001F600\U00010348'
    return ''.join(rng.choice(pool) for _ in range(rng.randint(0, 12)))


def random_value(rng, kind):
    if kind == 'int':
        return rng.choice([0, 1, 2, 5, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, rng.getrandbits(32)])
    if kind == 'bool':
        return rng.random() < 0.5
    if kind == 'wide':
        return random_text(rng)
    return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40))).hex()


def random_list(rng):
    """(bytes, expected records): records with a random subset of their fields
    in random order (some twice, the later one counting), wide strings with odd
    trailing bytes or non-zero terminators, buddies with skipped 106 fields,
    and unknown top-level fields between records."""
    out = bytearray()
    result = empty_result()
    for _ in range(rng.randint(0, 12)):
        if rng.random() < 0.2:
            out += field(rng.choice([1, 2, 3, 5, 90, 200, 254]),
                         bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 9))))
        marker = rng.choice(MARKERS)
        table = TABLES[marker]
        record = empty_record(marker)
        out.append(marker)
        tags = [t for t in table if rng.random() < 0.6]
        tags += rng.sample(list(table), k=min(2, len(table)))  # repeats
        rng.shuffle(tags)
        for tag in tags:
            kind, name = table[tag]
            if kind == 'skip':
                out += field(tag, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 7))))
                continue
            v = random_value(rng, kind)
            if kind == 'bool' and v:
                raw = bytes([rng.randint(1, 255)])
            elif kind == 'wide':
                raw = encode_value(kind, v, terminator=rng.choice([b'\0\0', b'\0\0', b'x\0', b'\xff\xff']))
                if rng.random() < 0.2:
                    raw += b'\x7f'
            else:
                raw = encode_value(kind, v)
            out += field(tag, raw)
            store(record, name, v)
        append(result, marker, record)
        if rng.random() < 0.2:
            # A top-level field the record just written does not know.
            tag = rng.choice([t for t in range(1, 256) if t not in table and t not in MARKERS])
            out += field(tag, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 5))))
    return bytes(out), result


def list_command(data, split):
    params = {}
    if data[:split]:
        params[15] = data[:split]
    if data[split:]:
        params[94] = data[split:]
    params[254] = bytes([3])
    return bcommand_wire.encode(8, params)


def cmd_write(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        data, records = random_list(rng)
        assert read_list(data) == records, 'writer and reader disagree'
        split = rng.randint(0, len(data))
        print(json.dumps({'hex': data.hex(), 'records': records, 'split': split,
                          'command': list_command(data, split).hex()}))


def verdict(data):
    try:
        return read_list(data)
    except ListError as e:
        return {'error': str(e)}


def cmd_mutate(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        data = bytearray(random_list(rng)[0])
        if not data:
            data = bytearray([rng.choice(MARKERS)])
        how = rng.random()
        if how < 0.4:
            del data[rng.randint(0, len(data) - 1):]
        else:
            for _ in range(rng.randint(1, 3)):
                i = rng.randrange(len(data))
                data[i] = rng.choice([0, 1, 2, 4, 19, 20, 21, 0xFF, rng.getrandbits(8)])
        print(json.dumps({'hex': bytes(data).hex(), 'result': verdict(bytes(data))}))


def cmd_seeds(folder, seed, count):
    rng = random.Random(seed)
    made = 0
    while made < count:
        data = random_list(rng)[0]
        if not data or len(data) > 3500:  # fuzz.sh caps inputs at 4096 bytes
            continue
        with open(os.path.join(folder, 'list-%02d' % made), 'wb') as out:
            out.write(bytes([rng.getrandbits(8)]) + data)
        made += 1


def main(argv):
    if len(argv) == 4 and argv[1] == 'write':
        cmd_write(int(argv[2]), int(argv[3]))
    elif len(argv) == 4 and argv[1] == 'mutate':
        cmd_mutate(int(argv[2]), int(argv[3]))
    elif len(argv) == 2 and argv[1] == 'read':
        for line in sys.stdin:
            print(json.dumps(verdict(bytes.fromhex(line.strip()))))
    elif len(argv) == 2 and argv[1] == 'encode':
        for line in sys.stdin:
            if line.strip():
                print(write_records(json.loads(line)).hex())
    elif len(argv) == 5 and argv[1] == 'seeds':
        cmd_seeds(argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) == 4 and argv[1] == 'command':
        print(list_command(bytes.fromhex(argv[2]), int(argv[3])).hex())
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
