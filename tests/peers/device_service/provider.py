"""Buddy provider behind the device service (destination 18 of the secure
network): class 26 requests 131 (get a buddy's key) and 129 (store a key)
arrive inside Control 75 and are answered with 132 / 130 inside Control 76.

A request carries 1 = login token data, 2 = its signature, 3 = buddy id (u32)
and, for 129, 4 = the key. The signature must be HMAC-SHA512(session secret,
token data); every request is recorded as a "provider_request" event with the
parameter ids it carried and whether the signature held.

Scenario key "provider":
  {"session_secret": hex,          the secret the login token was signed with
   "keys": {"buddy id": hex},      keys already stored
   "mode": "normal"                answer as a provider does (a get of an unknown buddy: 1 = 0, no 2)
         | "error"                 1 = "error_code" (default 5), no key
         | "wrong_type"            answer with type request + 2 (131 -> 133, 129 -> 131)
         | "no_key"                1 = 0 and no 2
         | "silent"}               never acknowledge
A bad signature is answered with 1 = 9 whatever the mode (except silent).
Control line {"op": "provider_mode", "mode": ..., "error_code": N} changes the
mode while running. Secure-network rules that match a command take precedence."""
import hashlib
import hmac

import bcommand_wire
from core import command_class, i32, read_u32

DESTINATION = 18
PROVIDER_CLASS = 26
ANSWER_TYPES = {131: 132, 129: 130}
BAD_SIGNATURE = 9


class BuddyProvider:
    def attach(self, service):
        self.service = service
        config = service.scenario.get('provider', {})
        self.secret = bytes.fromhex(config.get('session_secret', ''))
        self.keys = {int(k): bytes.fromhex(v) for k, v in config.get('keys', {}).items()}
        self.mode = config.get('mode', 'normal')
        self.error_code = int(config.get('error_code', 5))
        service.on_op('provider_mode', self.set_mode)
        for module in service.modules:
            if hasattr(module, 'serve_destination'):
                module.serve_destination(DESTINATION, self.request)

    def decode(self, cls, ctype, params):
        return None

    def set_mode(self, op):
        self.mode = op.get('mode', 'normal')
        self.error_code = int(op.get('error_code', self.error_code))

    def request(self, conn, data):
        """The serialized command of a Control 75 to destination 18: the answer
        command's wire form, or None for no acknowledgement."""
        ctype, params, _ = bcommand_wire.decode(data)
        cls = command_class(params)
        token, signature = params.get(1, b''), params.get(2, b'')
        expected = hmac.new(self.secret, token, hashlib.sha512).digest()
        signature_ok = len(self.secret) > 0 and hmac.compare_digest(expected, signature)
        buddy = read_u32(params.get(3))
        self.service.event('provider_request', conn, '%d/%d' % (cls, ctype), command_type=ctype, command_class=cls,
                           buddy_id=buddy, param_ids=sorted(params.keys()), signature_ok=signature_ok,
                           key=params.get(4, b'').hex(), mode=self.mode)
        if self.mode == 'silent':
            return None
        if cls != PROVIDER_CLASS or ctype not in ANSWER_TYPES:
            return self.answer(ctype + 1, {1: i32(BAD_SIGNATURE)})
        if self.mode == 'wrong_type':
            return self.answer(ctype + 2, {1: i32(0)})
        answer_type = ANSWER_TYPES[ctype]
        if not signature_ok:
            return self.answer(answer_type, {1: i32(BAD_SIGNATURE)})
        if self.mode == 'error':
            return self.answer(answer_type, {1: i32(self.error_code)})
        if ctype == 129:
            if 4 in params:
                self.keys[buddy] = params[4]
            return self.answer(answer_type, {1: i32(0)})
        if self.mode == 'no_key' or buddy not in self.keys:
            return self.answer(answer_type, {1: i32(0)})
        return self.answer(answer_type, {1: i32(0), 2: self.keys[buddy]})

    @staticmethod
    def answer(ctype, params):
        params = dict(params)
        params[254] = bytes([PROVIDER_CLASS])
        return bcommand_wire.encode(ctype, params)
