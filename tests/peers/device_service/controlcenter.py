"""Control-center area (Control 71, parameter 1 = function): every function
the tool sends is decoded into the record; fn 2, 8, 10, 12, 13, 16 and 17 are
answered, sends to a provider, a device or the online account (fn 3, 4, 9,
11) get their send result (fn 5), and the account record they carry is decoded
("account_info": ids, session, context id, session data, number 6, whether the
key's private half works); fn 1 / fn 14 registrations are kept.
Packets (fn 6) are pushed on request, among them the encrypted managed-device
command (class 14, type 31) made with python3-cryptography under the public
key of the account the tool last sent.

Scenario key "control_center":
  {"silent": [fn, ...]                  functions never answered
   "send_error": {"value": 16, "category": "ManagedDevice"}   failed send results
   "flag": true, "number": N           values of the flag and number answers
   "key_hex": "..."                    key blob of the fn 12 answer (absent: no parameter 4)
   "account_info_hex": "..."}          AccountInfo of the fn 10 answer (default: the one the tool sent)

Control lines:
  {"op":"cc_packet","class":14,"type":5,"callback":"<hex uuid>"|N (the N-th registration, from 0),
   "ack":N,"account":A,"session":S,"params":{...},"second":{"class":..,"type":..,"params":{..}}}
  {"op":"cc_managed_packet","inner":{"class":14,"type":5,"params":{...}},"account":A,"session":S,
   "ack":N,"public_key_hex":"..." (default: from the AccountInfo the tool sent last), "tamper":true}
  {"op":"cc_raw","params":{...}}      any fn-71 command as given
  {"op":"cc_device_packet","type":13|15|53|5|7,"buddy":B,"ack":N,
   "identity":"session"|"wrong_account"|"wrong_session"|"none", or "account":A,"session":S,
   "value":V (13, 15, 53: parameter 1, i32), "management_id":"<32 hex>" (5, 7: parameter 1),
   "device":D (5: parameter 2), "rights":R (5: parameter 3), "account_param":A (7: parameter 3,
   default the session's account), "class":C (default 14), "omit":[ids]}
      a managed-device packet as the servers push it unasked, sent to the callback id the tool
      registered last for (14, type); the account and session of the packet are the session's own
      (the account master's identity, 0 and 0 without one) or changed as "identity" says.
      Without such a registration nothing is sent (event cc_no_registration).

Once the managed-device module (manageddevice.py) is active it answers fn 2 and the class-14 sends of fn 3
(to provider 7) and fn 4 in place of this module."""
import os
import struct

from core import command_class, params_from_json, params_hex, read_u32, u32, u8  # core puts the codec on the path
import bcommand_wire  # noqa: E402,I100
import ccrecords  # noqa: E402  (the records, written from their tables)

FN_NAMES = {1: 'register_packet', 2: 'assign_local', 3: 'send_to_provider', 4: 'send_to_device', 5: 'send_result',
            7: 'value_pair', 8: 'delete_all_managers', 9: 'send_to_online', 11: 'command_with_values',
            12: 'get_key', 13: 'number_for_id', 14: 'unregister_packet', 15: 'swapped_value_pair',
            16: 'request_flag', 17: 'flag_for_byte'}


def read_u8(b):
    return b[0] if b is not None and len(b) == 1 else 0


def decode_inner(data):
    if not data:
        return None
    try:
        ctype, params, used = bcommand_wire.decode(data)
    except bcommand_wire.WireError as e:
        return {'error': str(e)}
    return {'class': command_class(params), 'type': ctype, 'params': params_hex(params), 'trailing': len(data) - used}


def decode_account_info(data):
    """The account record of a send (fn 3: parameter 5, fn 4: 6, fn 9: 4) as
    its fields, each parameter reported by presence. The key is reported by
    whether its private half works, never by its numbers: the record lands in
    the test's capture."""
    if not data:
        return None
    try:
        fields = ccrecords.decode_account_info(data)
    except (bcommand_wire.WireError, ccrecords.RecordError) as e:
        return {'error': str(e)}
    rsa = fields.pop('rsa', None)
    fields['has_private_key'] = bool(rsa and rsa.get('d'))
    return fields


def aes_key_blob(key):
    """An AES key (type 2) as a key blob."""
    return struct.pack('<HHHH', 8, len(key), 0, 2) + key


class ControlCenter:
    def __init__(self, master=None):
        # The account master knows the session's identity; packets "for the session" carry it.
        self.master = master
        # The managed-device module (manageddevice.py) takes over the functions of its road once active.
        self.managed = None

    def attach(self, service):
        self.service = service
        self.config = service.scenario.get('control_center', {})
        self.registrations = []      # [{"class", "type", "callback"}] in arrival order (fn 1 with 4)
        self.last_account_info = None
        service.on_command(1, 71, self.function)
        service.on_op('cc_packet', self.packet)
        service.on_op('cc_managed_packet', self.managed_packet)
        service.on_op('cc_device_packet', self.device_packet)
        service.on_op('cc_raw', lambda op: self.send(params_from_json(op.get('params'))))

    def decode(self, cls, ctype, params):
        if cls != 1 or ctype != 71:
            return None
        fn = read_u32(params.get(1))
        out = {'fn': fn, 'name': FN_NAMES.get(fn, 'unknown'), 'ids': sorted(k for k in params if k < 240)}
        for key in (2, 3, 4, 5, 6, 7):
            if key in params:
                out['p%d' % key] = params[key].hex()
        if fn in (3, 4, 9):
            out['command'] = decode_inner(params.get(3))
            out['account_info'] = decode_account_info(params.get({3: 5, 4: 6, 9: 4}[fn]))
        if fn == 11:
            out['command'] = decode_inner(params.get(2))
        return out

    def send(self, params, note=None):
        self.service.send(self.service.current, 1, 71, params, note=note)

    # ---- requests from the tool -------------------------------------------------------------------------------------
    def function(self, conn, params):
        fn = read_u32(params.get(1))
        if fn == 1 and 4 in params:
            self.registrations.append({'class': read_u32(params.get(2)), 'type': read_u8(params.get(3)),
                                       'callback': params[4]})
        if fn in (3, 4, 9):
            info = params.get({3: 5, 4: 6, 9: 4}[fn])
            if info:
                self.last_account_info = info
        if fn in self.config.get('silent', []):
            return
        if self.managed is not None and self.managed.serves(fn, params):
            self.managed.function(conn, fn, params)
            return
        flag = u8(1 if self.config.get('flag', True) else 0)
        if fn == 2:
            self.send({1: u32(2), 6: params.get(6, b''), 7: flag}, 'assign answer')
        elif fn == 8:
            self.send({1: u32(8), 2: params.get(2, b''), 3: flag}, 'delete-managers answer')
        elif fn == 16:
            self.send({1: u32(16), 2: params.get(2, b''), 3: flag}, 'flag answer')
        elif fn == 17:
            self.send({1: u32(17), 2: params.get(2, b''), 4: flag}, 'flag-for-byte answer')
        elif fn == 13:
            self.send({1: u32(13), 2: params.get(2, b''), 4: u32(int(self.config.get('number', 0)))}, 'number')
        elif fn == 12:
            answer = {1: u32(12), 2: params.get(2, b'')}
            if 'key_hex' in self.config:
                answer[4] = bytes.fromhex(self.config['key_hex'])
            self.send(answer, 'key answer')
        if fn in (3, 4, 9, 11):
            number_param = {3: 4, 4: 4, 9: 5, 11: 7}[fn]
            if number_param in params:
                self.send_result(read_u32(params[number_param]), params.get(2 if fn == 11 else 3))
        if fn == 9 and 6 in params:
            info = bytes.fromhex(self.config['account_info_hex']) if 'account_info_hex' in self.config \
                else params.get(4, b'')
            self.send({1: u32(10), 3: params[6], 2: info, 4: u8(1)}, 'account info answer')

    def send_result(self, number, command):
        error = self.config.get('send_error')
        if error:
            params = ccrecords.send_result_params(number, int(error['value']), error.get('category', 'ManagedDevice'))
        else:
            params = ccrecords.send_result_params(number, answer=command or b'')
        self.send(params, 'send result')

    # ---- pushes -------------------------------------------------------------------------------------------------
    def callback_id(self, op):
        ref = op.get('callback', 0)
        if isinstance(ref, int):
            return self.registrations[ref]['callback'] if ref < len(self.registrations) else bytes(16)
        return bytes.fromhex(ref)

    def push(self, op, first, second=None):
        fields = {'type': 1, 'number1': op.get('number1', 0), 'command_hex': first.hex(),
                  'sender': op.get('sender', 555), 'account_id': op.get('account', 0),
                  'session_id': op.get('session', 0)}
        if second is not None:
            fields['second_command_hex'] = second.hex()
        params = {1: u32(6), 2: ccrecords.encode_callback_data(fields), 3: u32(int(op.get('ack', 0))),
                  4: self.callback_id(op)}
        self.send(params, op.get('note', 'packet'))

    @staticmethod
    def command(description):
        params = params_from_json(description.get('params'))
        params[254] = bytes([int(description.get('class', 14))])
        return bcommand_wire.encode(int(description.get('type', 0)), params)

    def packet(self, op):
        first = self.command(op)
        second = self.command(op['second']) if 'second' in op else None
        self.push(op, first, second)

    def managed_packet(self, op):
        # Imported here so that only tests that push these packets need the package.
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import padding, rsa
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM

        if 'public_key_hex' in op:
            blob = bytes.fromhex(op['public_key_hex'])
        else:
            _ctype, info, _used = bcommand_wire.decode(self.last_account_info or b'')
            blob = info[5]
        key = ccrecords.read_rsa_blob(blob)
        public_key = rsa.RSAPublicNumbers(key['e'], key['n']).public_key()
        aes_key = os.urandom(32)
        nonce = os.urandom(12)
        inner = self.command(op.get('inner', {}))
        sealed = AESGCM(aes_key).encrypt(nonce, inner, None)
        if op.get('tamper'):
            sealed = sealed[:-1] + bytes([sealed[-1] ^ 1])
        # OAEP takes at most |n| - 42 bytes per block; a 2048-bit key takes
        # the 40-byte blob in one.
        wrapped = public_key.encrypt(aes_key_blob(aes_key), padding.OAEP(
            mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
        managed = bcommand_wire.encode(31, {1: struct.pack('<I', 12) + nonce + sealed, 5: wrapped, 254: bytes([14])})
        self.push(op, managed)

    # ---- managed-device packets of the servers ------------------------------------------------------------------
    def session_identity(self):
        identity = self.master.identity if self.master is not None else None
        return (identity[0], identity[1]) if identity else (0, 0)

    def device_packet(self, op):
        ctype = int(op['type'])
        callback = None
        for registration in self.registrations:
            if registration['class'] == 14 and registration['type'] == ctype:
                callback = registration['callback']     # the last one wins: it is the live one
        if callback is None:
            self.service.event('cc_no_registration', detail='14/%d' % ctype)
            return False
        account, session = self.session_identity()
        mode = op.get('identity', 'session')
        if mode == 'wrong_account':
            account = (account + 1) & 0xFFFFFFFF
        elif mode == 'wrong_session':
            session = (session + 1) & 0xFFFFFFFF
        elif mode == 'none':
            account, session = 0, 0
        account = int(op.get('account', account)) & 0xFFFFFFFF
        session = int(op.get('session', session)) & 0xFFFFFFFF
        buddy = u32(int(op.get('buddy', 0)) & 0xFFFFFFFF)
        management_id = bytes.fromhex(op.get('management_id', '11' * 16))
        if ctype in (13, 15, 53):
            params = {1: struct.pack('<i', int(op.get('value', 0))), 2: buddy}
        elif ctype == 5:
            params = {1: management_id, 2: u32(int(op.get('device', 0)) & 0xFFFFFFFF),
                      3: u32(int(op.get('rights', 0)) & 0xFFFFFFFF), 4: buddy}
        elif ctype == 7:
            params = {1: management_id, 2: buddy,
                      3: u32(int(op.get('account_param', self.session_identity()[0])) & 0xFFFFFFFF)}
        else:
            params = {}
        for pid in op.get('omit', []):
            params.pop(int(pid), None)
        params[254] = bytes([int(op.get('class', 14))])
        packet = {'account': account, 'session': session, 'ack': int(op.get('ack', 0)),
                  'callback': callback.hex(), 'note': op.get('note', 'device packet 14/%d' % ctype)}
        if 'sender' in op:
            packet['sender'] = int(op['sender'])
        self.push(packet, bcommand_wire.encode(ctype, params))
        return True
