"""Account-master area: the master servers behind the device service, as far as
the tool's account commands (class 3) go.

Every class-3 command of the tool is recorded (its frame gets `decoded`) and
checked against the session identity the test set: parameters 6 (account id,
u32), 22 (session id, u32) and 93 (session secret, compared over its whole
length). Answers are scripted per command type:

  {"op":"account_rule", "type": T (absent = any type), "do": "success" | "error" | "delay" | "silence",
   "answer_type": 20, "params": {"<id>": "<hex>"}, "texts": {"<id>": "text"}, "u32s": {"<id>": n},
   "code": N, "text": "...", "result_text": "...", "error_value": 1,
   "delay": seconds, "times": N, "first": bool, "request_id": n, "omit_request_id": bool, "copy_255": bool}

  success  class 3, type `answer_type` (default 20), 1 = the request's 255, plus the chosen parameters
  error    as success, plus 2 = `error_value` (default 1), 3 = `code` (when given), 14 = `text` as UTF-16LE
           with its 2-byte zero (when given), 11 = `result_text` the same way (when given)
  delay    success (or "then": "error") after `delay` seconds
  silence  nothing is sent; event `account_not_answered`

The first matching rule wins ("first": true puts a rule in front); `times`
drops it after N uses. A class-3 command without a matching rule is not
answered by this module (event `account_unscripted`); the core's answer rules
still apply to it.

Pushes: {"op":"account_push", "type": T, "identity": "session" | "none" | "wrong_account" |
"wrong_session" | "wrong_secret" | "short_secret:N" | "long_secret", "params": {...}, "texts": {...},
"u32s": {...}, "commands": {"<id>": {"type", "class", "params", ...}}, "class": 3, "drop": ["6", ...]}
sends a command from the master with the identity parameters as asked; explicit parameters win over
them. "commands" puts a whole command, encoded here, into a parameter (the messages to the client of
type 31, kind 16, carry one in 34)."""
import hmac

import bcommand_wire
from core import add_rule, op_members, P_CLASS, P_REQUEST, params_from_json, read_u32, read_wide, u32, use_first, wide

ANSWER_TYPES = (1, 20, 21, 22, 57, 85, 130, 133, 139, 157)
IDENTITY_MODES = ('session', 'none', 'wrong_account', 'wrong_session', 'wrong_secret', 'long_secret')


def read_le(b):
    """A little-endian number of 1, 2, 4 or 8 bytes; None otherwise."""
    if b is None or len(b) not in (1, 2, 4, 8):
        return None
    return int.from_bytes(b, 'little')


def typed_params(line):
    """"params" (hex), "texts" (UTF-16LE with the zero), "u32s" and "commands" of a control line, as
    {id: bytes}. A member of "commands" is a whole command ({"type", "class", and these same members})
    in its wire form, as a message that carries another command holds it."""
    out = params_from_json(line.get('params'))
    for key, value in (line.get('texts') or {}).items():
        out[int(key)] = wide(value)
    for key, value in (line.get('u32s') or {}).items():
        out[int(key)] = u32(int(value))
    for key, inner in (line.get('commands') or {}).items():
        params = typed_params(inner)
        if int(inner.get('class', 0)):
            params[P_CLASS] = bytes([int(inner['class'])])
        out[int(key)] = bcommand_wire.encode(int(inner.get('type', 0)), params)
    return out


class AccountMaster:
    def attach(self, service):
        self.service = service
        scenario = service.scenario.get('account_master', {})
        self.identity = None
        # The login module (accountlogin.py) serves the login and the session commands around it
        # once the test has set an account; a rule for the exact type still comes first.
        self.login = None
        # The registration module (registration.py) serves account-create and set-password the same way.
        self.registration = None
        # The partner-list module (partnerlist.py) serves the partner-list commands of the session.
        self.partner = None
        if scenario.get('identity'):
            self.set_identity(scenario['identity'])
        self.rules = [dict(r) for r in scenario.get('rules', [])]
        service.on_command(3, None, self.command)
        service.on_op('account_identity', self.identity_op)
        service.on_op('account_rule', self.rule_op)
        service.on_op('account_clear_rules', lambda op: self.rules.clear())
        service.on_op('account_push', self.push)

    # ---- identity ---------------------------------------------------------------------------------------------
    def set_identity(self, given):
        if given is None or 'account' not in given:
            self.identity = None
            return
        self.identity = (int(given['account']) & 0xFFFFFFFF, int(given.get('session', 0)) & 0xFFFFFFFF,
                         bytes.fromhex(given.get('secret', '')))

    def identity_op(self, op):
        """{"op":"account_identity","account":A,"session":S,"secret":"<hex>"}; without "account": none."""
        self.set_identity(op)
        self.service.event('account_identity', detail='none' if self.identity is None else
                           'account %d session %d secret of %d bytes' % (self.identity[0], self.identity[1],
                                                                         len(self.identity[2])))

    def check(self, params):
        """How the session parameters of a command compare with the identity."""
        present = [p for p in (6, 22, 93) if p in params]
        out = {'present': present, 'identity_set': self.identity is not None}
        if self.identity is None:
            out.update(account_ok=None, session_ok=None, secret_ok=None, matched=False)
            return out
        account, session, secret = self.identity
        out['account_ok'] = params.get(6) == u32(account)
        out['session_ok'] = params.get(22) == u32(session)
        # compare_digest compares the whole length: a prefix of the secret is a different secret.
        out['secret_ok'] = 93 in params and hmac.compare_digest(params[93], secret)
        out['matched'] = out['account_ok'] and out['session_ok'] and out['secret_ok']
        return out

    # ---- received commands ------------------------------------------------------------------------------------
    def decode(self, cls, ctype, params):
        if cls != 3:
            return None
        out = {'request_id': read_u32(params.get(P_REQUEST)), 'p249': read_le(params.get(249)),
               'account': read_u32(params.get(6)), 'session': read_u32(params.get(22)),
               'secret': params[93].hex() if 93 in params else None,
               'secret_length': len(params[93]) if 93 in params else None,
               'step': read_le(params.get(201)), 'session_check': self.check(params)}
        return out

    def command(self, conn, params, ctype):
        check = self.check(params)
        if not check['present']:
            verdict = 'no session parameters'
        elif check['matched']:
            verdict = 'match'
        elif not check['identity_set']:
            verdict = 'no identity'
        else:
            verdict = 'mismatch: ' + ', '.join(name for name in ('account', 'session', 'secret')
                                               if not check[name + '_ok'])
        self.service.event('account_session', conn, verdict, command_type=ctype, matched=check['matched'],
                           request_id=read_u32(params.get(P_REQUEST)))
        registering = self.registration is not None and self.registration.serves(ctype)
        partnering = self.partner is not None and self.partner.serves(ctype)
        served = registering or partnering or (self.login is not None and self.login.serves(ctype))
        rule = self.find_rule(ctype, typed_only=served)
        if rule is None and registering:
            self.registration.command(conn, params, ctype)
            return
        if rule is None and partnering:
            self.partner.command(conn, params, ctype, check)
            return
        if rule is None and served:
            self.login.command(conn, params, ctype, check)
            return
        if rule is None:
            self.service.event('account_unscripted', conn, 'type %d' % ctype, command_type=ctype)
            return
        action = rule.get('do', 'success')
        if action == 'silence':
            self.service.event('account_not_answered', conn, 'type %d' % ctype, command_type=ctype,
                               request_id=read_u32(params.get(P_REQUEST)))
            return
        if action == 'delay':
            action = rule.get('then', 'success')
        answer_type = int(rule.get('answer_type', 20))
        out = self.answer_params(rule, params, action == 'error')
        note = 'account %s for type %d' % (action, ctype)
        self.service.send_after(float(rule.get('delay', 0)), conn, 3, answer_type, out, note)

    def answer_params(self, rule, request, error):
        out = {}
        request_id = request.get(P_REQUEST, b'')
        if 'request_id' in rule:
            request_id = u32(int(rule['request_id']))
        if not rule.get('omit_request_id'):
            out[1] = request_id
        if rule.get('copy_255'):
            out[P_REQUEST] = request_id
        if error:
            out[2] = u32(int(rule.get('error_value', 1)))
            if 'code' in rule:
                out[3] = u32(int(rule['code']))
            if 'text' in rule:
                out[14] = wide(rule['text'])
            if 'result_text' in rule:
                out[11] = wide(rule['result_text'])
        out.update(typed_params(rule))
        return out

    # ---- rules ------------------------------------------------------------------------------------------------
    def rule_op(self, op):
        rule = op_members(op)
        if rule.get('do', 'success') not in ('success', 'error', 'delay', 'silence'):
            self.service.event('control_error', detail='account_rule: unknown "do" %r' % rule.get('do'))
            return
        add_rule(self.rules, rule)

    def find_rule(self, ctype, typed_only=False):
        def fits(rule):
            return int(rule['type']) == ctype if 'type' in rule else not typed_only
        return use_first(self.rules, fits)

    # ---- pushes -----------------------------------------------------------------------------------------------
    def push(self, op):
        mode = op.get('identity', 'session')
        params = {}
        if mode != 'none':
            if self.identity is None:
                self.service.event('control_error', detail='account_push: no identity set')
                return
            account, session, secret = self.identity
            if mode == 'wrong_account':
                account ^= 0x5A5A5A5A
            elif mode == 'wrong_session':
                session ^= 0x5A5A5A5A
            elif mode == 'wrong_secret':
                secret = bytes([secret[0] ^ 1]) + secret[1:] if secret else b'\x01'
            elif mode == 'long_secret':
                secret = secret + b'\x00'
            elif mode.startswith('short_secret:'):
                secret = secret[:int(mode.split(':', 1)[1])]
            elif mode != 'session':
                self.service.event('control_error', detail='account_push: unknown identity %s' % mode)
                return
            params = {6: u32(account), 22: u32(session), 93: secret}
        for key in op.get('drop', []):
            params.pop(int(key), None)
        params.update(typed_params(op))
        self.service.send(self.service.current, int(op.get('class', 3)), int(op['type']), params,
                          note='account push (%s)' % mode)


def decode_answer(params):
    """An answer as the tool would read it (used by the self-check)."""
    return {'request_id': read_u32(params.get(1)), 'error': read_u32(params.get(2)), 'code': read_u32(params.get(3)),
            'text': read_wide(params.get(14)), 'result_text': read_wide(params.get(11))}

