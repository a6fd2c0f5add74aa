"""Account-login area: the master's side of the password login (class 3, type 4,
step in parameter 201) and the session commands around the login secrets.

Accounts are set by the test; the server side of the password protocol is the
one of ../crypto_srp.py (identity = the account id as decimal text, no k,
u = SHA-512(B as sent)[:4] big-endian, K = SHA-512(SHA-512(S))[:32]). Every
answer of the exchange is class 3, type 20 with 1 = the request's 255:

  step 1 {4 name | 6 account, 100 token, 200 A}  -> {201 = 1, 6, 22, 200 = B, 97 = salt}
  step 2 {93 = K, 22}                             -> {201 = 5} when a two-factor code is set, else the final answer
  step 6 {93 = K, 212 = code, 22}                 -> the final answer
  final                                           -> {201 = 4, 6, 22, 90 = account key blob, [3 = 33, 11], extras}

After the final answer the account master's session identity is (account, session, K), so the
session commands that follow are checked. Session commands served: 5 (logout), 97 (store a token:
salt 97, verifier 99, secret 101, blob 90 -> 100 = token id), 98 (drop a token), 100 (-> 97 = the
current salt), 17 (password change: 203 must be the current verifier; 99/97/90 become the new ones),
16 (profile) and 33 (visibility); each is answered with class 3 type 1, or with error code 9 when
its 6/22/93 do not match the session. A typed account_rule of the account master still wins.

Control lines: see README.md ("Account-login module")."""
import hashlib
import hmac
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import crypto_srp as srp  # noqa: E402
from ccrecords import rsa_key_blob, rsa_numbers  # noqa: E402
import testkeys  # noqa: E402
from core import P_REQUEST, op_members, read_i32, read_u32, read_wide, u32, u8, use_first, wide  # noqa: E402

SERVED = (4, 5, 16, 17, 33, 97, 98, 100)
SESSION_ANSWER_TYPE = 1
LOGIN_ANSWER_TYPE = 20
ACTIONS = ('answer', 'error', 'silence', 'wrong_proof', 'wrong_step', 'drop_key')
DEFAULT_CODES = {'unknown_account': 1, 'wrong_proof': 1, 'wrong_code': 87, 'session': 9, 'wrong_password': 1}
FLAGS_ACCOUNT_KEY = 3  # wrapping and private


def read_le(b):
    return int.from_bytes(b, 'little') if b is not None and len(b) in (1, 2, 4, 8) else None


# ---- the account key under the password cipher ----------------------------------------------------------------------

def read_rsa_modulus(blob):
    """n of an RSA key blob, None when it is none."""
    numbers = rsa_numbers(blob)
    return numbers[0] if numbers is not None else None


def password_key(password, salt, iterations=2048, length=16):
    return hashlib.pbkdf2_hmac('sha512', hashlib.sha512(password.encode('utf-8')).digest(), salt, iterations, length)


def seal_with_password(password, plain):
    """u16 LE 8, 2048, 16, 16; salt; IV; AES-128-CBC with PKCS#7 padding."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    salt, iv = os.urandom(16), os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(password_key(password, salt)), modes.CBC(iv)).encryptor()
    return struct.pack('<HHHH', 8, 2048, 16, 16) + salt + iv + encryptor.update(data) + encryptor.finalize()


def open_with_password(password, sealed):
    """The plain bytes, or None when the password does not open it."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if len(sealed) < 8 + 32 + 16:
        return None
    header, iterations, length, salt_length = struct.unpack_from('<HHHH', sealed)
    salt = sealed[header:header + salt_length]
    iv = sealed[header + salt_length:header + salt_length + 16]
    body = sealed[header + salt_length + 16:]
    if len(body) % 16:
        return None
    decryptor = Cipher(algorithms.AES(password_key(password, salt, iterations, length)), modes.CBC(iv)).decryptor()
    try:
        unpadder = padding.PKCS7(128).unpadder()
        return unpadder.update(decryptor.update(body) + decryptor.finalize()) + unpadder.finalize()
    except ValueError:
        return None


def new_account_key():
    # Made ahead (testkeys.py): making one here would hold up every control line behind it.
    n, e, d, _, _ = testkeys.next_numbers()
    return rsa_key_blob(n, e, d, FLAGS_ACCOUNT_KEY)


# ---- the server side of the password protocol ------------------------------------------------------------------------

def verifier(salt, identity, password):
    return srp.to_bytes(pow(srp.G, srp.password_value(salt, identity.encode('utf-8'), password.encode('utf-8')),
                            srp.N))


def server_values(v_bytes, a_bytes, b=None):
    """(B bytes, K) for the client value A; None when A is 0 mod N."""
    a_value = int.from_bytes(a_bytes, 'big')
    if a_value % srp.N == 0:
        return None
    b = b if b is not None else int.from_bytes(os.urandom(32), 'big') | 1
    v = int.from_bytes(v_bytes, 'big')
    big_b = (v + pow(srp.G, b, srp.N)) % srp.N
    b_bytes = srp.to_bytes(big_b)
    u = int.from_bytes(srp.h(b_bytes)[:4], 'big')
    s = pow(a_value * pow(v, u, srp.N) % srp.N, b, srp.N)
    return b_bytes, srp.session_key(s)


class Account:
    def __init__(self, line):
        self.account = int(line['account']) & 0xFFFFFFFF
        self.name = line.get('name')
        self.identity = str(self.account)
        self.password = line.get('password')
        self.salt = bytes.fromhex(line['salt']) if 'salt' in line else os.urandom(8)
        if 'verifier' in line:
            self.verifier = bytes.fromhex(line['verifier'])
        elif self.password is not None:
            self.verifier = verifier(self.salt, self.identity, self.password)
        else:
            raise ValueError('login_account: neither password nor verifier')
        self.tfa_code = line.get('tfa_code')
        self.next_password = line.get('next_password')
        self.result = line.get('result')
        self.final = line.get('final', {})
        if 'key_blob' in line:
            self.key_blob = bytes.fromhex(line['key_blob'])
            self.key_plain = None
        elif self.password is not None and not line.get('empty_key'):
            self.key_plain = new_account_key()
            self.key_blob = seal_with_password(self.password, self.key_plain)
        else:
            self.key_plain, self.key_blob = None, b''
        self.tokens = {}


class AccountLogin:
    def __init__(self, master):
        self.master = master

    def attach(self, service):
        self.service = service
        scenario = service.scenario.get('account_login', {})
        self.accounts = []
        self.scripts = []
        self.logins = {}  # session id -> {account, key, token, tfa}
        self.codes = dict(DEFAULT_CODES)
        self.next_session = int(scenario.get('first_session', 7001))
        self.next_token = int(scenario.get('first_token', 501))
        self.codes.update(scenario.get('codes', {}))
        for line in scenario.get('accounts', []):
            self.add_account(line)
        for line in scenario.get('scripts', []):
            self.script_op(line)
        self.master.login = self
        service.on_op('login_account', self.account_op)
        service.on_op('login_script', self.script_op)
        service.on_op('login_clear_scripts', lambda op: self.scripts.clear())
        service.on_op('login_codes', lambda op: self.codes.update(op.get('codes', {})))

    def serves(self, ctype):
        return bool(self.accounts) and ctype in SERVED

    # ---- control lines --------------------------------------------------------------------------------------------
    def add_account(self, line):
        account = Account(line)
        self.accounts = [a for a in self.accounts if a.account != account.account]
        self.accounts.append(account)
        n = read_rsa_modulus(account.key_plain) if account.key_plain else None
        self.service.event('login_account', detail='account %d' % account.account, account=account.account,
                           login_name=account.name, salt=account.salt.hex(), verifier=account.verifier.hex(),
                           key_blob=account.key_blob.hex(), key_n=('%x' % n) if n else None,
                           key_plain=account.key_plain.hex() if account.key_plain else None)

    def account_op(self, op):
        self.add_account(op)

    def script_op(self, op):
        script = op_members(op)
        if script.get('do', 'answer') not in ACTIONS:
            self.service.event('control_error', detail='login_script: unknown "do" %r' % script.get('do'))
            return
        if int(script.get('step', 0)) not in (1, 2, 6):
            self.service.event('control_error', detail='login_script: step must be 1, 2 or 6')
            return
        self.scripts.append(script)

    def find_script(self, step):
        return use_first(self.scripts, lambda script: int(script['step']) == step) or {}

    # ---- answers --------------------------------------------------------------------------------------------------
    def answer(self, conn, request, params, note, answer_type=LOGIN_ANSWER_TYPE, delay=0.0):
        out = {1: request.get(P_REQUEST, b'')}
        out.update(params)
        self.service.send_after(delay, conn, 3, answer_type, out, note)

    def error(self, conn, request, code, note, script=None, answer_type=LOGIN_ANSWER_TYPE):
        script = script or {}
        out = {2: u32(int(script.get('error_value', 1))), 3: u32(int(code))}
        if 'text' in script:
            out[14] = wide(script['text'])
        if 'result_text' in script:
            out[11] = wide(script['result_text'])
        self.answer(conn, request, out, note, answer_type, float(script.get('delay', 0)))

    # ---- received commands ----------------------------------------------------------------------------------------
    def command(self, conn, params, ctype, check):
        if ctype == 4:
            self.login_step(conn, params)
        else:
            self.session_command(conn, params, ctype, check)

    def login_step(self, conn, params):
        step = read_le(params.get(201))
        script = self.find_script(step) if step in (1, 2, 6) else {}
        for op in script.get('before', []):
            self.service.run_op(op)
        action = script.get('do', 'answer')
        request_id = read_u32(params.get(P_REQUEST))
        if action == 'silence':
            self.service.event('login_not_answered', conn, 'step %s' % step, step=step, request_id=request_id)
            return
        if action == 'error':
            self.service.event('login_error_answer', conn, 'step %s code %s' % (step, script.get('code')),
                               step=step, request_id=request_id)
            self.error(conn, params, int(script.get('code', 1)), 'login error for step %s' % step, script)
            return
        if action == 'wrong_step':
            self.answer(conn, params, {201: u8(int(script.get('answer_step', 3)))}, 'login wrong step',
                        delay=float(script.get('delay', 0)))
            return
        if step == 1:
            self.step1(conn, params, script)
        elif step in (2, 6):
            self.proof_step(conn, params, step, script)
        else:
            self.service.event('login_bad_step', conn, 'step %s' % step, step=step)
            self.error(conn, params, self.codes['unknown_account'], 'login bad step')

    def step1(self, conn, params, script):
        name = read_wide(params.get(4)) if 4 in params else None
        account_id = read_u32(params.get(6))
        token_id = read_u32(params.get(100))
        order = [k for k in params.keys()]
        account = None
        for a in self.accounts:
            if (name is not None and a.name == name) or (name is None and account_id is not None
                                                          and a.account == account_id):
                account = a
                break
        detail = {'login_name': name, 'account_id': account_id, 'token': token_id, 'param_ids': order,
                  'device': read_u32(params.get(16)), 'request_id': read_u32(params.get(P_REQUEST))}
        if account is None:
            self.service.event('login_challenge', conn, 'unknown account', ok=False, **detail)
            self.error(conn, params, self.codes['unknown_account'], 'login unknown account', script)
            return
        salt, v = account.salt, account.verifier
        token = None
        if token_id is not None and 100 in params:
            token = account.tokens.get(token_id)
            if token is None:
                self.service.event('login_challenge', conn, 'unknown token', ok=False, **detail)
                self.error(conn, params, self.codes['unknown_account'], 'login unknown token', script)
                return
            salt, v = token['salt'], token['verifier']
        values = server_values(v, params.get(200, b''))
        if values is None:
            self.service.event('login_challenge', conn, 'A is 0 mod N', ok=False, **detail)
            self.error(conn, params, self.codes['wrong_proof'], 'login bad A', script)
            return
        b_bytes, key = values
        session = self.next_session & 0xFFFFFFFF
        self.next_session += 1
        self.logins[session] = {'account': account, 'key': key, 'token': token}
        self.service.event('login_challenge', conn, 'account %d session %d' % (account.account, session), ok=True,
                           account=account.account, session=session, key=key.hex(), B=b_bytes.hex(),
                           salt=salt.hex(), **detail)
        self.answer(conn, params, {201: u8(1), 6: u32(account.account), 22: u32(session), 200: b_bytes, 97: salt},
                    'login challenge', delay=float(script.get('delay', 0)))

    def proof_step(self, conn, params, step, script):
        session = read_u32(params.get(22))
        login = self.logins.get(session)
        received = params.get(93, b'')
        if login is None:
            self.service.event('login_proof', conn, 'unknown session', step=step, ok=False, session=session)
            self.error(conn, params, self.codes['wrong_proof'], 'login unknown session', script)
            return
        account = login['account']
        ok = hmac.compare_digest(received, login['key']) and script.get('do') != 'wrong_proof'
        self.service.event('login_proof', conn, 'ok' if ok else 'wrong', step=step, ok=ok, session=session,
                           received=received.hex(), expected=login['key'].hex(),
                           online_state=read_i32(params.get(39)), client_value=read_u32(params.get(208)),
                           token=read_u32(params.get(100)), sso=params[121].hex() if 121 in params else None,
                           param_ids=list(params.keys()))
        if not ok:
            self.error(conn, params, self.codes['wrong_proof'], 'login wrong proof', script)
            return
        delay = float(script.get('delay', 0))
        if step == 6:
            code = read_i32(params.get(212))
            good = account.tfa_code is not None and code == int(account.tfa_code)
            self.service.event('login_tfa', conn, 'ok' if good else 'wrong code', ok=good, code=code,
                               session=session)
            if not good:
                self.error(conn, params, self.codes['wrong_code'], 'login wrong code', script)
                return
        elif account.tfa_code is not None:
            self.answer(conn, params, {201: u8(5)}, 'login two-factor', delay=delay)
            return
        self.finish(conn, params, session, login, script)

    def finish(self, conn, params, session, login, script):
        account = login['account']
        out = {201: u8(4), 6: u32(account.account), 22: u32(session)}
        # A token login gets the account key as the token request wrapped it (with the token text).
        blob = account.key_blob if login['token'] is None else login['token']['blob']
        out[90] = b'' if script.get('do') == 'drop_key' else blob
        if self.master.partner is not None:
            # The account's partner list, when the partner-list module keeps one for it.
            out.update(self.master.partner.final_params(account.account))
        if account.result is not None:
            out[3] = u32(33)
            out[11] = wide(str(account.result))
        for key, value in (account.final.get('params') or {}).items():
            out[int(key)] = bytes.fromhex(value)
        for key, value in (account.final.get('u32s') or {}).items():
            out[int(key)] = u32(int(value))
        for key, value in (account.final.get('texts') or {}).items():
            out[int(key)] = wide(value)
        self.master.identity_op({'account': account.account, 'session': session, 'secret': login['key'].hex()})
        self.service.event('login_finished', conn, 'account %d session %d' % (account.account, session),
                           account=account.account, session=session, key=login['key'].hex(),
                           token=None if login['token'] is None else login['token']['id'])
        self.answer(conn, params, out, 'login finished', delay=float(script.get('delay', 0)))

    # ---- session commands -----------------------------------------------------------------------------------------
    def session_account(self):
        if self.master.identity is None:
            return None
        for a in self.accounts:
            if a.account == self.master.identity[0]:
                return a
        return None

    def token_owner(self, params):
        """The account whose token a session-less 98 names, when its token text (101) proves it."""
        token_id = read_u32(params.get(100))
        text = read_wide(params.get(101)) or ''
        for a in self.accounts:
            token = a.tokens.get(token_id)
            if token is None or not token['verifier']:
                continue
            if hmac.compare_digest(verifier(token['salt'], str(a.account), text), token['verifier']):
                return a
        return None

    def session_command(self, conn, params, ctype, check):
        account = self.session_account()
        if ctype == 98 and not any(k in params for k in (6, 22, 93)):
            # A logged-out device drops a stored token with the token's own
            # secret instead of a session.
            account = self.token_owner(params)
            check = {'matched': account is not None}
        if not check['matched'] or account is None:
            self.service.event('login_session_refused', conn, 'type %d' % ctype, command_type=ctype)
            self.error(conn, params, self.codes['session'], 'session refused', answer_type=SESSION_ANSWER_TYPE)
            return
        out = {}
        if ctype == 5:
            self.service.event('login_logout', conn, 'account %d' % account.account, device=read_u32(params.get(16)),
                               p200=read_le(params.get(200)))
            self.answer(conn, params, out, 'logout', SESSION_ANSWER_TYPE)
            self.master.identity_op({})
            return
        if ctype == 97:
            token_id = self.next_token
            self.next_token += 1
            account.tokens[token_id] = {'id': token_id, 'salt': params.get(97, b''), 'verifier': params.get(99, b''),
                                        'secret': read_wide(params.get(101)), 'blob': params.get(90, b'')}
            self.service.event('login_token_stored', conn, 'token %d' % token_id, token=token_id,
                               salt=params.get(97, b'').hex(), verifier=params.get(99, b'').hex(),
                               secret_length=len(read_wide(params.get(101)) or ''),
                               blob_length=len(params.get(90, b'')), blob=params.get(90, b'').hex(),
                               account=account.account, p202=read_le(params.get(202)),
                               p203=read_le(params.get(203)), p205=read_le(params.get(205)),
                               param_ids=list(params.keys()))
            out[100] = u32(token_id)
        elif ctype == 98:
            token_id = read_u32(params.get(100))
            dropped = account.tokens.pop(token_id, None) is not None
            self.service.event('login_token_deleted', conn, 'token %s' % token_id, token=token_id, dropped=dropped,
                               p249=read_le(params.get(249)))
        elif ctype == 100:
            out[97] = account.salt
            self.service.event('login_salt_asked', conn, 'account %d' % account.account)
        elif ctype == 17:
            if not self.change_password(conn, params, account):
                self.error(conn, params, self.codes['wrong_password'], 'password change refused',
                           answer_type=SESSION_ANSWER_TYPE)
                return
        elif ctype == 16:
            self.service.event('login_profile', conn, 'profile', **{('p%d' % k): read_le(params.get(k))
                                                                    for k in (201, 33, 23, 114, 38)})
        elif ctype == 33:
            # 39 is the visibility + 1 (1-4), both values u32.
            device, wire = params.get(16), params.get(39)
            ok = device is not None and len(device) == 4 and wire is not None and len(wire) == 4 \
                and 1 <= read_le(wire) <= 4
            self.service.event('login_visibility', conn, 'visibility', device=read_u32(device), p39=read_le(wire),
                               ok=ok)
        self.answer(conn, params, out, 'session answer for type %d' % ctype, SESSION_ANSWER_TYPE)

    def change_password(self, conn, params, account):
        current_ok = hmac.compare_digest(params.get(203, b''), account.verifier)
        new_salt, new_verifier, blob = params.get(97, b''), params.get(99, b''), params.get(90, b'')
        new_ok = key_ok = None
        if account.next_password is not None:
            new_ok = hmac.compare_digest(new_verifier, verifier(new_salt, account.identity, account.next_password))
            plain = open_with_password(account.next_password, blob)
            key_ok = plain is not None and (account.key_plain is None or
                                            read_rsa_modulus(plain) == read_rsa_modulus(account.key_plain))
        accepted = current_ok and new_ok is not False and key_ok is not False and bool(new_salt) and bool(new_verifier)
        self.service.event('login_password_change', conn, 'accepted' if accepted else 'refused', accepted=accepted,
                           current_ok=current_ok, new_verifier_ok=new_ok, key_opened=key_ok,
                           p202=read_le(params.get(202)), param_ids=list(params.keys()))
        if accepted:
            account.salt, account.verifier, account.key_blob = new_salt, new_verifier, blob
            if account.next_password is not None:
                account.password, account.next_password = account.next_password, None
        return accepted
