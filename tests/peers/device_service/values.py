"""Typed values as setting commands carry them: the value under one parameter
and its 8-byte type descriptor under another. Type bits: 32 double, 33 i32,
34 i64, 35 text, 36 bool, 37 bytes; bit 38 marks a vector of the element type."""
import struct

from core import read_wide, wide

DESCRIPTORS = {
    'i32': 0x200000000, 'string': 0x800000000, 'bool': 0x1000000000, 'bytes': 0x2000000000,
    'vec_i32': 0x4200000000, 'vec_string': 0x4800000000, 'vec_bool': 0x5000000000, 'i64': 0x400000000,
    'vec_bytes': 0x6000000000, 'vec_i64': 0x4400000000, 'double': 0x100000000,
}
VECTOR = 0x4000000000


def prefixed(elements):
    return b''.join(struct.pack('<I', len(e)) + e for e in elements)


def split_prefixed(data):
    out, pos = [], 0
    while pos < len(data):
        if len(data) - pos < 4:
            raise ValueError('truncated element length')
        (n,) = struct.unpack_from('<I', data, pos)
        if n > len(data) - pos - 4:
            raise ValueError('truncated element')
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def encode(kind, value):
    """(value bytes or None for an empty vector, descriptor)."""
    if kind == 'i32':
        data = struct.pack('<i', int(value))
    elif kind == 'i64':
        data = struct.pack('<q', int(value))
    elif kind == 'double':
        data = struct.pack('<d', float(value))
    elif kind == 'bool':
        data = b'\x01' if value else b'\x00'
    elif kind == 'string':
        data = wide(value)
    elif kind == 'bytes':
        data = bytes.fromhex(value)
    elif kind == 'vec_i32':
        data = prefixed([struct.pack('<i', int(v)) for v in value])
    elif kind == 'vec_bool':
        data = prefixed([b'\x01' if v else b'\x00' for v in value])
    elif kind == 'vec_string':
        data = prefixed([v.encode('utf-16-le') for v in value])
    elif kind == 'vec_bytes':
        data = prefixed([bytes.fromhex(v) for v in value])
    elif kind == 'vec_i64':
        data = b''.join(struct.pack('<q', int(v)) for v in value)
    else:
        raise ValueError('unknown value type %s' % kind)
    if kind.startswith('vec_') and not value:
        data = None
    return data, DESCRIPTORS[kind]


def kind_of(descriptor):
    if descriptor & VECTOR:
        for bit, kind in ((0x200000000, 'vec_i32'), (0x1000000000, 'vec_bool'), (0x800000000, 'vec_string'),
                          (0x2000000000, 'vec_bytes'), (0x400000000, 'vec_i64')):
            if descriptor & bit:
                return kind
        return None
    for bit, kind in ((0x200000000, 'i32'), (0x800000000, 'string'), (0x1000000000, 'bool'),
                      (0x400000000, 'i64'), (0x2000000000, 'bytes'), (0x100000000, 'double')):
        if descriptor & bit:
            return kind
    return 'undefined'


def decode(data, descriptor_bytes):
    """A readable {"type", "descriptor", "value"} (plus "error" when the bytes
    do not fit the descriptor)."""
    descriptor = struct.unpack('<Q', descriptor_bytes)[0] if descriptor_bytes and len(descriptor_bytes) == 8 else 0
    kind = kind_of(descriptor)
    out = {'type': kind, 'descriptor': '0x%x' % descriptor}
    data = data if data is not None else b''
    try:
        if kind in ('i32', 'i64', 'double'):
            size, fmt = {'i32': (4, '<i'), 'i64': (8, '<q'), 'double': (8, '<d')}[kind]
            if len(data) != size:
                raise ValueError('%d bytes for %s' % (len(data), kind))
            out['value'] = struct.unpack(fmt, data)[0]
        elif kind == 'bool':
            if len(data) != 1:
                raise ValueError('%d bytes for bool' % len(data))
            out['value'] = data[0] != 0
        elif kind == 'string':
            text = read_wide(data)
            if text is None:
                raise ValueError('not UTF-16 text')
            out['value'] = text
        elif kind == 'bytes':
            out['value'] = data.hex()
        elif kind == 'vec_i64':
            out['value'] = [struct.unpack_from('<q', data, i)[0] for i in range(0, len(data) - 7, 8)]
        elif kind is not None and kind.startswith('vec_'):
            elements = split_prefixed(data)
            if kind == 'vec_i32':
                out['value'] = [struct.unpack('<i', e)[0] for e in elements]
            elif kind == 'vec_bool':
                out['value'] = [e != b'\x00' for e in elements]
            elif kind == 'vec_string':
                out['value'] = [e.decode('utf-16-le') for e in elements]
            else:
                out['value'] = [e.hex() for e in elements]
        else:
            out['value'] = None
    except (ValueError, struct.error, UnicodeDecodeError) as e:
        out['error'] = str(e)
        out['raw'] = data.hex()
    return out
