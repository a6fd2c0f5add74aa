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
   "unknown_key": "absent"         how "normal" answers a get for a buddy without key: no 2 (default)
                | "empty"}         or an empty 2
A bad signature is answered with 1 = 9 whatever the mode (except silent).
Without "session_secret" the secret of the account master's session identity
signs (the token of a real login).
Control line {"op": "provider_mode", "mode": ..., "error_code": N,
"unknown_key": ...} changes the mode while running. Secure-network rules that
match a command take precedence.

Buddy keys are AES-256 key blobs wrapped with the key of the group that holds
the buddy (AES-GCM: u32 LE nonce length, the 12-byte nonce, ciphertext, 16-byte
tag). Where the partner-list module knows the buddy, a stored key is opened
with its group's key and the request event says so ("key_group",
"key_opened", "buddy_key" = the plain key bytes). Two control lines open what
the tool made with a buddy key:
  {"op": "provider_open_key", "buddy": B, "group": G, "key": hex}
      a key wrapped for group G: event "provider_key" with "opened" and
      "matches_stored" (the same plain key as the one stored for B);
  {"op": "provider_open_envelope", "buddy": B, "envelope": hex}
      a key envelope (command type 1 without class: 1 = the per-message key
      blob under the buddy key, 2 = the data under the per-message key), opened
      with the key stored for B: event "provider_envelope" with "opened",
      "data" (hex), "command_type", "param_ids"."""
import struct

import bcommand_wire
from core import command_class, encode_command, i32, read_u32, serve_destination, session_secret, signature_holds
from partnerlist import read_aes_blob

DESTINATION = 18
PROVIDER_CLASS = 26
ANSWER_TYPES = {131: 132, 129: 130}
BAD_SIGNATURE = 9


def open_gcm(key, sealed):
    """AES-GCM output as u32 LE nonce length, nonce, ciphertext, tag: the plain bytes, None when it does not
    open under the key."""
    from cryptography.exceptions import InvalidTag
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    if key is None or sealed is None or len(sealed) < 4:
        return None
    (n,) = struct.unpack_from('<I', sealed)
    if n != 12 or len(sealed) < 4 + n + 16:
        return None
    try:
        return AESGCM(key).decrypt(sealed[4:4 + n], sealed[4 + n:], None)
    except (InvalidTag, ValueError):
        return None


class BuddyProvider:
    def __init__(self, master=None):
        # The account master holds the session identity, whose secret signs a real login's tokens.
        self.master = master

    def attach(self, service):
        self.service = service
        config = service.scenario.get('provider', {})
        self.secret = bytes.fromhex(config.get('session_secret', ''))
        self.keys = {int(k): bytes.fromhex(v) for k, v in config.get('keys', {}).items()}
        self.mode = config.get('mode', 'normal')
        self.error_code = int(config.get('error_code', 5))
        self.unknown_key = config.get('unknown_key', 'absent')
        service.on_op('provider_mode', self.set_mode)
        service.on_op('provider_open_key', self.open_key_op)
        service.on_op('provider_open_envelope', self.open_envelope_op)
        serve_destination(service, DESTINATION, self.request)

    def set_mode(self, op):
        self.mode = op.get('mode', 'normal')
        self.error_code = int(op.get('error_code', self.error_code))
        self.unknown_key = op.get('unknown_key', self.unknown_key)

    def group_key(self, buddy, group=None):
        """(group id, AES key) of the group that holds the buddy in a partner list of the stand-in (or of the
        given group of that list); (None, None) when unknown."""
        partner = getattr(self.master, 'partner', None)
        for the in (getattr(partner, 'lists', {}) or {}).values():
            b = the.buddies.get(buddy)
            if b is None:
                continue
            gid = b.group if group is None else group
            g = the.groups.get(gid)
            return gid, (g.key if g is not None else None)
        return None, None

    def plain_key(self, wrapped, key):
        """The AES key inside a wrapped buddy key blob, None when it does not open."""
        return read_aes_blob(open_gcm(key, wrapped))

    def stored_plain_key(self, buddy):
        _, key = self.group_key(buddy)
        return self.plain_key(self.keys.get(buddy), key)

    def open_key_op(self, op):
        buddy, group = int(op['buddy']), int(op['group'])
        _, key = self.group_key(buddy, group)
        plain = self.plain_key(bytes.fromhex(op.get('key', '')), key)
        stored = self.stored_plain_key(buddy)
        self.service.event('provider_key', detail='buddy %d group %d' % (buddy, group), buddy_id=buddy,
                           group=group, opened=plain is not None,
                           matches_stored=plain is not None and plain == stored)

    def open_envelope_op(self, op):
        buddy = int(op['buddy'])
        d = {'buddy_id': buddy, 'opened': False, 'data': '', 'command_type': None, 'param_ids': []}
        try:
            ctype, params, _ = bcommand_wire.decode(bytes.fromhex(op.get('envelope', '')))
            d.update(command_type=ctype, param_ids=sorted(params.keys()))
            message_key = read_aes_blob(open_gcm(self.stored_plain_key(buddy), params.get(1)))
            data = open_gcm(message_key, params.get(2))
            d.update(opened=data is not None, data=(data or b'').hex())
        except bcommand_wire.WireError:
            pass
        self.service.event('provider_envelope', detail='buddy %d' % buddy, **d)

    def request(self, conn, data):
        """The serialized command of a Control 75 to destination 18: the answer
        command's wire form, or None for no acknowledgement."""
        ctype, params, _ = bcommand_wire.decode(data)
        cls = command_class(params)
        token, signature = params.get(1, b''), params.get(2, b'')
        signature_ok = signature_holds(session_secret(self.secret, self.master), token, signature)
        buddy = read_u32(params.get(3))
        opened = {}
        if 4 in params and buddy is not None:
            gid, key = self.group_key(buddy)
            plain = self.plain_key(params[4], key)
            opened = {'key_group': gid, 'key_opened': plain is not None, 'buddy_key': (plain or b'').hex()}
        self.service.event('provider_request', conn, '%d/%d' % (cls, ctype), command_type=ctype, command_class=cls,
                           buddy_id=buddy, param_ids=sorted(params.keys()), signature_ok=signature_ok,
                           key=params.get(4, b'').hex(), mode=self.mode, **opened)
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
            empty = self.mode == 'normal' and self.unknown_key == 'empty'
            return self.answer(answer_type, {1: i32(0), 2: b''} if empty else {1: i32(0)})
        return self.answer(answer_type, {1: i32(0), 2: self.keys[buddy]})

    @staticmethod
    def answer(ctype, params):
        return encode_command(PROVIDER_CLASS, ctype, params)
