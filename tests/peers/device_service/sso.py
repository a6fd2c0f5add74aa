"""Single sign-on service behind secure-network destination 25: the SSO query
(class 66, type 1, answered by 66/2), the token store (66/35 answered by 66/36,
66/37 answered by 66/38), and the sign-on notification (class 61, type 1)
pushed to the tool's class-61 registration, whose reply (61/2 inside
Control 81) is recorded.

Scenario key "sso": {"query": answer, "tokens": [stored, ...]}; the same
through control lines:
  {"op":"sso_query_answer", "error": 0, "active": true, "url": "https://...",
   "data_hex": "..", "omit": ["2"], "type": 2, "silent": false}
      how later queries are answered (default: error 0, active false); "omit"
      leaves parameters out, "type" replaces the answer type, "silent" sends
      no acknowledgement
  {"op":"sso_store", "verification_hex": "..", "token_id": N,
   "blob_hex": ".." | "key_text": "..", "token": ".."}
      a token the server already keeps (the blob written by ../sso_token_blob.py
      when key text and token are given)
  {"op":"sso_get_answer", "error": N, "omit": ["3"], "type": T, "times": N}
      the next get-token answers (first script first) instead of the store
  {"op":"sso_store_answer", "error": N}
      the error code of later store answers (default 0)
  {"op":"sso_notify", "result": 0, "verification_hex": "..", "correlation": N,
   "key_text": "..", "omit": ["2"], "type": 1, "answer_id": N}
      pushes a notification to the latest class-61 registration; the key text
      is kept with the verification token, so that a token stored under it
      later is opened in python

Events: "sso_query" (email), "sso_token_get" (verification, found, error),
"sso_token_stored" (verification, token_id, blob, opened, token: the text that
../sso_token_blob.py read from the blob with the notification's key text;
a test file, so the token is there on purpose), "sso_reply" (answer_id,
result, reply = parameter 1 of the 61/2 the tool answered with)."""
import os
import sys

import bcommand_wire
from core import command_class, encode_command, i32, read_i32, read_u32, read_wide, u32, use_rule, wide

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import sso_token_blob  # noqa: E402

DESTINATION = 25
SSO_CLASS = 66
NOTIFICATION_CLASS = 61
TOKEN_NOT_FOUND = 5


def without(params, omit):
    for pid in omit or []:
        params.pop(int(pid), None)
    return params


class Sso:
    def attach(self, service):
        self.service = service
        self.secure_network = next(m for m in service.modules if hasattr(m, 'serve_destination'))
        config = service.scenario.get('sso', {})
        self.query = dict(config.get('query', {}))
        self.tokens = {}  # verification token (hex) -> (token id, blob)
        self.key_texts = {}  # verification token (hex) -> key text of its notification
        self.get_scripts = []
        self.store_error = 0
        for stored in config.get('tokens', []):
            self.store(stored)
        service.on_op('sso_query_answer', lambda op: setattr(self, 'query', dict(op)))
        service.on_op('sso_store', self.store)
        service.on_op('sso_get_answer', lambda op: self.get_scripts.append(dict(op)))
        service.on_op('sso_store_answer', lambda op: setattr(self, 'store_error', int(op.get('error', 0))))
        service.on_op('sso_notify', self.notify)
        service.on_command(1, 81, self.reply)
        self.secure_network.serve_destination(DESTINATION, self.request)

    # ---- destination 25 -----------------------------------------------------------------------------------------
    def request(self, conn, data):
        ctype, params, _ = bcommand_wire.decode(data)
        if command_class(params) != SSO_CLASS:
            return None
        if ctype == 1:
            return self.answer_query(conn, params)
        if ctype == 35:
            return self.get_token(conn, params)
        if ctype == 37:
            return self.store_token(conn, params)
        return None

    def answer_query(self, conn, params):
        self.service.event('sso_query', conn, email=read_wide(params.get(1)))
        rule = self.query
        if rule.get('silent'):
            return None
        answer = {1: i32(int(rule.get('error', 0))), 2: bytes([1 if rule.get('active') else 0])}
        if 'url' in rule:
            answer[3] = wide(rule['url'])
        if 'data_hex' in rule:
            answer[4] = bytes.fromhex(rule['data_hex'])
        return encode_command(SSO_CLASS, int(rule.get('type', 2)), without(answer, rule.get('omit')))

    def get_token(self, conn, params):
        verification = params.get(1, b'').hex()
        found = self.tokens.get(verification)
        if self.get_scripts:
            script = use_rule(self.get_scripts, self.get_scripts[0])
            error = int(script.get('error', 0))
            answer = {1: i32(error)}
            if found is not None:
                answer[2], answer[3] = u32(found[0]), found[1]
            answer = without(answer, script.get('omit'))
            ctype = int(script.get('type', 36))
        elif found is None:
            error, answer, ctype = TOKEN_NOT_FOUND, {1: i32(TOKEN_NOT_FOUND)}, 36
        else:
            error, answer, ctype = 0, {1: i32(0), 2: u32(found[0]), 3: found[1]}, 36
        self.service.event('sso_token_get', conn, verification=verification, found=found is not None, error=error)
        return encode_command(SSO_CLASS, ctype, answer)

    def store_token(self, conn, params):
        verification = params.get(1, b'').hex()
        token_id = read_u32(params.get(2))
        blob = params.get(3, b'')
        opened, token = False, None
        if verification in self.key_texts:
            try:
                token = sso_token_blob.read(self.key_texts[verification], blob)
                opened = True
            except (sso_token_blob.BlobError, ValueError):
                pass
        self.service.event('sso_token_stored', conn, verification=verification, token_id=token_id, blob=blob.hex(),
                           opened=opened, token=token, param_ids=sorted(params.keys()))
        if self.store_error == 0 and token_id is not None:
            self.tokens[verification] = (token_id, blob)
        return encode_command(SSO_CLASS, 38, {1: i32(self.store_error)})

    def store(self, op):
        if 'blob_hex' in op:
            blob = bytes.fromhex(op['blob_hex'])
        else:
            blob = sso_token_blob.write(op['key_text'], op['token'])
        self.tokens[op['verification_hex']] = (int(op['token_id']), blob)
        if 'key_text' in op:
            self.key_texts[op['verification_hex']] = op['key_text']

    # ---- notifications --------------------------------------------------------------------------------------------
    def notify(self, op):
        verification = op.get('verification_hex', '')
        params = {1: i32(int(op.get('result', 0))), 2: bytes.fromhex(verification),
                  3: i32(int(op.get('correlation', 0)))}
        if 'key_text' in op:
            params[4] = wide(op['key_text'])
            self.key_texts[verification] = op['key_text']
        payload = encode_command(NOTIFICATION_CLASS, int(op.get('type', 1)), without(params, op.get('omit')))
        self.secure_network.deliver({'class': NOTIFICATION_CLASS, 'payload_hex': payload.hex(),
                                     'answer_id': int(op.get('answer_id', 1))})

    def reply(self, conn, params):
        data = params.get(3, b'')
        try:
            ctype, inner, _ = bcommand_wire.decode(data)
        except bcommand_wire.WireError:
            return
        if command_class(inner) != NOTIFICATION_CLASS or ctype != 2:
            return
        self.service.event('sso_reply', conn, answer_id=read_u32(params.get(1)), result=read_u32(params.get(2)),
                           reply=read_i32(inner.get(1)))
