"""Account store behind the device service (destination 24 of the secure
network): the account's key/value store on the servers. Its commands (class
31) arrive inside Control 75 and are answered inside Control 76.

Every command carries 1 = the signature of the session's online token, 2 = the
token's wire form, 3 = 2 (versioned) or 1 (unversioned), 4 = the area (16
bytes) and by type:

  1 store         5 = key (UTF-16LE with its zero), 6 = value, 7 = version (versioned only)
  3 load          5 = key
  5 list keys     nothing more
  8 delete        5 = key, 6 = version (versioned only)
  10 list values  5 = the caller's bytes, only when there are any

The signature must be HMAC-SHA512(session secret, token) over its full
length. The secret is the one of the account master's session identity (set by
a login of the account-login module or by the "account_identity" line), or the
one given with scenario key "account_store": {"session_secret": hex} or the
line {"op": "store_secret", "secret": hex} (an empty text goes back to the
identity's). Each command is recorded as event "store_request" with what it
carried, decoded, and whether the signature held.

Answers are class 31, type request + 1, with 1 = i32 result: 9 for a bad
signature, otherwise the first matching scripted answer, otherwise the
store's own: 0, and for a load of a stored key 6 = the value (7 = its version
when versioned); 5 for a load of an unknown key. Scripted answers:
{"op": "store_answer", "type": T (absent: any), "result": N, "params": {id: hex},
 "u32s": {id: n}, "answer_type": T, "silence": true, "times": N}."""
import bcommand_wire
from core import command_class, encode_command, i32, op_members, params_from_json, read_i32, read_u32, read_wide, \
    serve_destination, session_secret, signature_holds, u32, use_first

DESTINATION = 24
STORE_CLASS = 31
OPERATIONS = {1: 'store', 3: 'load', 5: 'list_keys', 8: 'delete', 10: 'list_values'}
TOKEN_TYPE, TOKEN_CLASS = 11, 26
BAD_SIGNATURE, NOT_FOUND = 9, 5


def decode_token(data):
    """The token's own parameters as far as the store reads them; None when it is no token."""
    try:
        ctype, params, used = bcommand_wire.decode(data)
    except bcommand_wire.WireError:
        return None
    if ctype != TOKEN_TYPE or command_class(params) != TOKEN_CLASS or any(data[used:]):
        return None
    return {'device': read_u32(params.get(1)), 'account': read_u32(params.get(2)),
            'session': read_u32(params.get(3)), 'purpose': params.get(5, b'').decode('latin-1'),
            'param_ids': sorted(params.keys())}


class AccountStore:
    def __init__(self, master=None):
        # The account master holds the session identity, whose secret signs the tokens.
        self.master = master

    def attach(self, service):
        self.service = service
        config = service.scenario.get('account_store', {})
        self.secret = bytes.fromhex(config.get('session_secret', ''))
        self.answers = [dict(a) for a in config.get('answers', [])]
        self.values = {}  # (versioned, area hex, key bytes) -> (value, version)
        service.on_op('store_secret', lambda op: setattr(self, 'secret', bytes.fromhex(op.get('secret', ''))))
        service.on_op('store_answer', self.answer_op)
        service.on_op('store_clear', lambda op: (self.answers.clear(), self.values.clear()))
        serve_destination(service, DESTINATION, self.request)

    def answer_op(self, op):
        self.answers.append(op_members(op))

    def request(self, conn, data):
        """The serialized command of a Control 75 to destination 24: the answer's wire form, or None."""
        try:
            ctype, params, used = bcommand_wire.decode(data)
        except bcommand_wire.WireError as e:
            self.service.event('store_request', conn, 'undecodable: %s' % e, decoded=False)
            return None
        cls = command_class(params)
        signature, token = params.get(1, b''), params.get(2, b'')
        signature_ok = signature_holds(session_secret(self.secret, self.master), token, signature)
        versioned = read_i32(params.get(3))
        operation = OPERATIONS.get(ctype, 'unknown')
        key = params.get(5)
        event = {'command_class': cls, 'command_type': ctype, 'operation': operation,
                 'param_ids': sorted(params.keys()), 'signature_ok': signature_ok, 'p3': versioned,
                 'area': params[4].hex() if 4 in params else None,
                 'key': read_wide(key) if key is not None and ctype != 10 else None,
                 'key_hex': key.hex() if key is not None else None,
                 'p6': params[6].hex() if 6 in params else None,
                 'p7': params[7].hex() if 7 in params else None,
                 'token': decode_token(token), 'trailing': len(data) - used}
        self.service.event('store_request', conn, '%d/%d %s' % (cls, ctype, operation), **event)
        answer_type = ctype + 1
        if cls != STORE_CLASS or not signature_ok:
            return self.answer(answer_type, {1: i32(BAD_SIGNATURE)})
        scripted = self.find_answer(ctype)
        if scripted is not None:
            if scripted.get('silence'):
                return None
            out = {1: i32(int(scripted.get('result', 0)))}
            out.update(params_from_json(scripted.get('params')))
            for k, v in (scripted.get('u32s') or {}).items():
                out[int(k)] = u32(int(v))
            return self.answer(int(scripted.get('answer_type', answer_type)), out)
        return self.answer(answer_type, self.serve(ctype, versioned == 2, params))

    def find_answer(self, ctype):
        return use_first(self.answers, lambda answer: 'type' not in answer or int(answer['type']) == ctype)

    def serve(self, ctype, versioned, params):
        """The store's own answer parameters."""
        slot = (versioned, params.get(4, b'').hex(), params.get(5, b''))
        if ctype == 1:
            self.values[slot] = (params.get(6, b''), params.get(7) if versioned else None)
            return {1: i32(0)}
        if ctype == 3:
            if slot not in self.values:
                return {1: i32(NOT_FOUND)}
            value, version = self.values[slot]
            out = {1: i32(0), 6: value}
            if version is not None:
                out[7] = version
            return out
        if ctype == 8:
            return {1: i32(0 if self.values.pop(slot, None) is not None else NOT_FOUND)}
        return {1: i32(0)}

    @staticmethod
    def answer(ctype, params):
        return encode_command(STORE_CLASS, ctype & 0xFF, params)
