#!/usr/bin/env python3
"""Control-center records, written from their tables: the account record
(class 17, type 1), the forwarded packet record (parameters 1-11) and the
send-result message (Control 71, function 5), with the key blobs they carry
(8-byte header; RSA payload = inner header of four u16 and the big-endian
integers n, e, d).

The control-center module uses the functions; the C++ tests drive the command
line: JSON requests on stdin, one per line, one JSON answer per line:

  {"op": "account_encode", ...fields}        -> {"hex"}
  {"op": "account_decode", "hex"}            -> {"fields", "reencoded"}
  {"op": "callback_encode", ...fields}       -> {"hex"}
  {"op": "callback_decode", "hex"}           -> {"fields"}
  {"op": "send_result_encode", ...}          -> {"hex"} (the whole Control 71 command)
  {"op": "send_result_decode", "hex"}        -> {"fields"}

Account fields: account_id, session_id, context_id (hex), session_data (hex),
number6, token_signature (hex), token_data (hex), mac_key (raw hex),
rsa: "generate" | {"n","e","d"} (hex), rsa_blob (hex as given, possibly bad).
Decoded RSA keys report n/e/d and whether d really is the private exponent
of n, e (checked by signing and verifying with python3-cryptography)."""
import functools
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import bcommand_wire  # noqa: E402

ACCOUNT_CLASS, ACCOUNT_TYPE = 17, 1
CONTROL_CENTER_TYPE, CONTROL_CENTER_CLASS, FN_SEND_RESULT = 71, 1, 5
P_CLASS = 254
KEY_RSA, KEY_MAC = 1, 7
FLAG_WRAPPING, FLAG_PRIVATE = 1, 2


class RecordError(Exception):
    pass


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def read_u32(b):
    """A u32 field: only a parameter of exactly 4 bytes counts; else 0."""
    return struct.unpack('<I', b)[0] if b is not None and len(b) == 4 else 0


def read_uuid(b):
    return b if b is not None and len(b) == 16 else bytes(16)


def minimal_be(value):
    """Unsigned big-endian in its fewest bytes, at least one."""
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), 'big')


# ---------------------------------------------------------------- key blobs

def key_blob(key_type, payload, flags):
    if len(payload) > 0xFFFF:
        raise RecordError('payload too large')
    return struct.pack('<HHHH', 8, len(payload), flags, key_type) + payload


def read_key_blob(blob):
    """(key type, flags, payload); raises RecordError on a broken header."""
    if len(blob) <= 7:
        raise RecordError('no header')
    header_length, payload_length, flags, key_type = struct.unpack_from('<HHHH', blob)
    if len(blob) != header_length + payload_length:
        raise RecordError('header mismatch')
    return key_type, flags, blob[header_length:]


def rsa_key_blob(n, e, d, flags):
    """The blob of an RSA key with the flags given; d None leaves the private exponent out."""
    parts = [minimal_be(n), minimal_be(e), minimal_be(d) if d is not None else b'']
    inner = struct.pack('<HHHH', 8, len(parts[0]), len(parts[1]), len(parts[2]))
    return key_blob(KEY_RSA, inner + b''.join(parts), flags)


def rsa_blob(n, e, d=None):
    """The blob of an RSA key: with d the private form (flag 2), else the public one."""
    return rsa_key_blob(n, e, d, FLAG_PRIVATE if d is not None else 0)


def rsa_numbers(blob):
    """(n, e, d) of an RSA key blob, d None without a private exponent; None when the blob is no RSA key.
    Unlike read_rsa_blob it looks at neither the flags nor the inner lengths: the login and partner-list
    modules only need to open the keys the tool sends, and record a broken one as not opened."""
    if blob is None or len(blob) < 16:
        return None
    header, length, _, key_type = struct.unpack_from('<HHHH', blob)
    if key_type != KEY_RSA or len(blob) != header + length:
        return None
    inner, n_len, e_len, d_len = struct.unpack_from('<HHHH', blob, header)
    pos = header + inner
    n = int.from_bytes(blob[pos:pos + n_len], 'big')
    e = int.from_bytes(blob[pos + n_len:pos + n_len + e_len], 'big')
    d = int.from_bytes(blob[pos + n_len + e_len:pos + n_len + e_len + d_len], 'big') if d_len else None
    return n, e, d


def read_rsa_blob(blob):
    key_type, flags, payload = read_key_blob(blob)
    if key_type != KEY_RSA:
        raise RecordError('not an RSA key')
    if len(payload) <= 7:
        raise RecordError('not enough data')
    inner, n_len, e_len, d_len = struct.unpack_from('<HHHH', payload)
    if len(payload) != inner + n_len + e_len + d_len:
        raise RecordError('wrong length')
    if (d_len != 0) != bool(flags & FLAG_PRIVATE):
        raise RecordError('invalid header')
    at = inner
    n = int.from_bytes(payload[at:at + n_len], 'big')
    e = int.from_bytes(payload[at + n_len:at + n_len + e_len], 'big')
    d = int.from_bytes(payload[at + n_len + e_len:], 'big') if d_len else None
    return {'n': n, 'e': e, 'd': d, 'flags': flags}


def mac_blob(raw):
    # A MAC key holds secret material and never wraps other keys.
    return key_blob(KEY_MAC, raw, FLAG_PRIVATE)


def read_mac_blob(blob):
    key_type, flags, payload = read_key_blob(blob)
    if key_type != KEY_MAC:
        raise RecordError('not a MAC key')
    return payload


def generate_rsa():
    import testkeys  # made ahead: see testkeys.py
    n, e, d, _, _ = testkeys.next_numbers()
    return {'n': n, 'e': e, 'd': d}


@functools.lru_cache(maxsize=64)
def rsa_private_key(n, e, d):
    """A python3-cryptography private key from n, e, d (the primes recovered).
    Recovering the primes takes from a tenth of a second to seconds of pure
    python, as the key falls, and the same key comes back in every account
    record of a session: once per key, the stand-in answers in time on a
    loaded machine too."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    import testkeys
    # The stand-in's own keys come with their primes.
    p, q = testkeys.primes_of(n, d) or rsa.rsa_recover_prime_factors(n, e, d)
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p),
                                    rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                    rsa.RSAPublicNumbers(e, n))
    return numbers.private_key()


def rsa_public_key(n, e):
    from cryptography.hazmat.primitives.asymmetric import rsa
    return rsa.RSAPublicNumbers(e, n).public_key()


def private_exponent_works(n, e, d):
    """True when d signs what n, e verify."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding
    try:
        key = rsa_private_key(n, e, d)
        signature = key.sign(b'check', padding.PKCS1v15(), hashes.SHA256())
        rsa_public_key(n, e).verify(signature, b'check', padding.PKCS1v15(), hashes.SHA256())
        return True
    except Exception:  # any refusal means the numbers are no key pair
        return False


# ------------------------------------------------------------ account record

def encode_account_info(fields):
    """fields as in the module text; returns the wire form of class 17, type 1."""
    params = {
        P_CLASS: bytes([ACCOUNT_CLASS]),
        1: u32(int(fields.get('account_id', 0))),
        2: u32(int(fields.get('session_id', 0))),
        3: bytes.fromhex(fields.get('context_id', '00' * 16)),
        6: u32(int(fields.get('number6', 0))),
    }
    for pid, name in ((4, 'session_data'), (8, 'token_signature'), (9, 'token_data')):
        value = bytes.fromhex(fields.get(name, ''))
        if value:
            params[pid] = value
    if 'rsa_blob' in fields:
        params[5] = bytes.fromhex(fields['rsa_blob'])
    elif 'rsa' in fields:
        rsa_numbers = fields['rsa']
        params[5] = rsa_blob(int(rsa_numbers['n'], 16), int(rsa_numbers['e'], 16), int(rsa_numbers['d'], 16))
    if 'mac_key' in fields:
        params[7] = mac_blob(bytes.fromhex(fields['mac_key']))
    return bcommand_wire.encode(ACCOUNT_TYPE, params)


def decode_account_info(data):
    """The fields of an account record; key blobs that do not read are
    reported as errors beside the other fields, as the tool does."""
    ctype, params, _ = bcommand_wire.decode(data)
    out = {
        'type': ctype,
        'class': params[P_CLASS][0] if len(params.get(P_CLASS, b'')) == 1 else 0,
        'account_id': read_u32(params.get(1)),
        'session_id': read_u32(params.get(2)),
        'context_id': read_uuid(params.get(3)).hex(),
        'session_data': params.get(4, b'').hex(),
        'number6': read_u32(params.get(6)),
        'token_signature': params.get(8, b'').hex(),
        'token_data': params.get(9, b'').hex(),
        'param_ids': sorted(params),
    }
    if params.get(5):
        try:
            key = read_rsa_blob(params[5])
            out['rsa'] = {'n': format(key['n'], 'x'), 'e': format(key['e'], 'x'),
                          'd': format(key['d'], 'x') if key['d'] is not None else None,
                          'flags': key['flags']}
            out['rsa_private_valid'] = key['d'] is not None and private_exponent_works(key['n'], key['e'], key['d'])
        except RecordError as e:
            out['rsa_error'] = str(e)
    if params.get(7):
        try:
            out['mac_key'] = read_mac_blob(params[7]).hex()
        except RecordError as e:
            out['mac_error'] = str(e)
    return out


# ------------------------------------------------------------ packet record

def encode_callback_data(fields):
    """Parameters 1-11 of a forwarded packet. command / second_command are
    {"class","type","params"} (or *_hex for raw bytes)."""
    params = {}
    for pid, name in ((1, 'number1'), (3, 'sender'), (6, 'number6'), (7, 'account_id'), (8, 'session_id'),
                      (9, 'number9'), (10, 'number10'), (11, 'number11')):
        if name in fields:
            params[pid] = u32(int(fields[name]))
    if 'extra_id' in fields:
        params[5] = bytes.fromhex(fields['extra_id'])
    for pid, name in ((2, 'command'), (4, 'second_command')):
        if name + '_hex' in fields:
            params[pid] = bytes.fromhex(fields[name + '_hex'])
        elif name in fields:
            params[pid] = encode_command(fields[name])
    return bcommand_wire.encode(int(fields.get('type', 0)), params)


def encode_command(description):
    params = {int(k): bytes.fromhex(v) for k, v in (description.get('params') or {}).items()}
    if int(description.get('class', 0)):
        params[P_CLASS] = bytes([int(description['class'])])
    return bcommand_wire.encode(int(description.get('type', 0)), params)


def decode_command(data):
    ctype, params, _ = bcommand_wire.decode(data)
    return {'class': params[P_CLASS][0] if len(params.get(P_CLASS, b'')) == 1 else 0, 'type': ctype,
            'params': {str(k): v.hex() for k, v in sorted(params.items())}}


def decode_callback_data(data):
    """As the tool reads it: when the record or one of its commands does not
    parse, the whole record is empty."""
    empty = {'command': None, 'second_command': None, 'number1': 0, 'sender': 0, 'extra_id': '00' * 16,
             'number6': 0, 'account_id': 0, 'session_id': 0, 'number9': 0, 'number10': 0, 'number11': 0}
    try:
        if not data:
            raise bcommand_wire.WireError('empty record')
        _, params, _ = bcommand_wire.decode(data)
        command = decode_command(params[2]) if params.get(2) else None
        second = decode_command(params[4]) if params.get(4) else None
    except bcommand_wire.WireError as e:
        return dict(empty, error=str(e))
    return {'command': command, 'second_command': second, 'number1': read_u32(params.get(1)),
            'sender': read_u32(params.get(3)), 'extra_id': read_uuid(params.get(5)).hex(),
            'number6': read_u32(params.get(6)), 'account_id': read_u32(params.get(7)),
            'session_id': read_u32(params.get(8)), 'number9': read_u32(params.get(9)),
            'number10': read_u32(params.get(10)), 'number11': read_u32(params.get(11))}


# ------------------------------------------------------- send-result message

def send_result_params(number, error=0, category=None, answer=b''):
    """Parameters of function 5 (besides class and routing): 4 only on failure,
    5 only when there is an answer."""
    params = {1: u32(FN_SEND_RESULT), 2: u32(number), 3: u32(error)}
    if error != 0:
        params[4] = (category or 'system').encode('ascii')
    if answer:
        params[5] = answer
    return params


def encode_send_result(number, error=0, category=None, answer=b''):
    params = send_result_params(number, error, category, answer)
    params[P_CLASS] = bytes([CONTROL_CENTER_CLASS])
    return bcommand_wire.encode(CONTROL_CENTER_TYPE, params)


def decode_send_result(params):
    """params: id -> bytes of a received function-5 message."""
    out = {'function': read_u32(params.get(1)), 'number': read_u32(params.get(2)),
           'error': read_u32(params.get(3)), 'has_category': 4 in params, 'has_answer': 5 in params}
    if 4 in params:
        out['category'] = params[4].decode('latin-1')
    if params.get(5):
        out['answer_hex'] = params[5].hex()
        try:
            out['answer'] = decode_command(params[5])
        except bcommand_wire.WireError as e:
            out['answer_error'] = str(e)
    return out


# ----------------------------------------------------------------- command line

def handle(request):
    op = request.get('op')
    if op == 'account_encode':
        fields = dict(request)
        if fields.get('rsa') == 'generate':
            fields['rsa'] = {k: format(v, 'x') for k, v in generate_rsa().items()}
        return {'hex': encode_account_info(fields).hex(), 'rsa': fields.get('rsa')}
    if op == 'account_decode':
        fields = decode_account_info(bytes.fromhex(request['hex']))
        # Written again from what was read, with this module's own writer.
        again = {k: fields[k] for k in ('account_id', 'session_id', 'context_id', 'session_data', 'number6',
                                        'token_signature', 'token_data')}
        if 'rsa' in fields and fields['rsa']['d'] is not None:
            again['rsa'] = fields['rsa']
        if 'mac_key' in fields:
            again['mac_key'] = fields['mac_key']
        return {'fields': fields, 'reencoded': encode_account_info(again).hex()}
    if op == 'callback_encode':
        return {'hex': encode_callback_data(request).hex()}
    if op == 'callback_decode':
        return {'fields': decode_callback_data(bytes.fromhex(request['hex']))}
    if op == 'send_result_encode':
        return {'hex': encode_send_result(int(request['number']), int(request.get('error', 0)),
                                          request.get('category'),
                                          bytes.fromhex(request.get('answer_hex', ''))).hex()}
    if op == 'send_result_decode':
        _, params, _ = bcommand_wire.decode(bytes.fromhex(request['hex']))
        return {'fields': decode_send_result(params)}
    raise RecordError('unknown op %r' % op)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            answer = handle(json.loads(line))
        except (RecordError, bcommand_wire.WireError, KeyError, ValueError) as e:
            answer = {'error': '%s: %s' % (type(e).__name__, e)}
        print(json.dumps(answer, sort_keys=True), flush=True)


if __name__ == '__main__':
    main()
