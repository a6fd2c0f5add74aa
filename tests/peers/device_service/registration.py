"""Account registration at the master (class 3, no session): account-create,
type 2, then set-password, type 96. The test announces each registration it
expects; the stand-in then checks what the tool sends against it:

  {"op":"registration_account", "password": "...", "account": A, "text": "...", "tracking": true,
   "answer_type": 1, "master_pem": "/path/to/master.pem"}

Type 2 takes the oldest announced registration. It must carry exactly the parameters 10, 23, 33, 46, 54,
71, 89, 90, 91, 96, 110, 202, 203, 204, 238, 249 (besides the link's own); parameter 90 must open with the
password (the password cipher of accountlogin.py) and hold the private half of the public key in 91;
89 and 203 must open with that private key (RSA-OAEP-SHA1, key-sized chunks) as two different AES key
blobs; with "master_pem", 96 must open with that key to the same key pair. Event `registration_create`
records every check. The answer (type `answer_type`, default 1) has 1 = the request's 255, 6 = A,
98 = "text" (default "registration-A") and, unless "tracking" is false, 238 = a child of the request's
tracking header.

Type 96 is matched to its registration by parameter 29 (the 98 text). Event `registration_password`
records whether 99 is the SRP verifier of the password with salt 97 and identity = decimal A (crypto_srp.py,
as the login module computes it), the parameter list (29, 97, 99, 202, 238, 249), 202 = 1, 249 = 3 and
whether 238 continues the answer's chain. When the verifier holds, the login module gets the account
(login name = the e-mail of type 2, salt, verifier, key blob = 90), so that it can log in at once; the
answer is type 1 with 1 = the request's 255. A 96 whose 29 names no registration is answered with
2 = 1, 3 = 1 (event `registration_unexpected`).

The module serves type 2 only while a registration is announced and type 96 only while one is under way;
otherwise these types are left to the account master's rules, as before.

Typed account rules of the account master (`account_rule` with "type": 2 or 96) still come first: they
script the master's errors, delays and silence."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import bcommand_wire  # noqa: E402
from ccrecords import rsa_numbers, rsa_private_key  # noqa: E402
from accountlogin import open_with_password, read_rsa_modulus, verifier  # noqa: E402
from core import P_ANSWERS, P_CLASS, P_DEST, P_HEADER, P_REQUEST, P_SENDER, read_u32, read_wide, u32, \
    wide  # noqa: E402

CREATE, SET_PASSWORD = 2, 96
SERVED = (CREATE, SET_PASSWORD)
CREATE_PARAMS = [10, 23, 33, 46, 54, 71, 89, 90, 91, 96, 110, 202, 203, 204, 238, 249]
SET_PASSWORD_PARAMS = [29, 97, 99, 202, 238, 249]
LINK_PARAMS = (P_SENDER, P_HEADER, P_ANSWERS, P_DEST, P_CLASS, P_REQUEST)
DATA_KEY_HEADER = bytes.fromhex('0800200002000200')


def read_le(b):
    return int.from_bytes(b, 'little') if b is not None and len(b) in (1, 2, 4, 8) else None


def tracking(blob):
    """(current, parent, root) of a tracking header as hex, None when it is none."""
    if not blob:
        return None
    try:
        ctype, params, used = bcommand_wire.decode(blob)
    except bcommand_wire.WireError:
        return None
    if ctype != 8 or params.get(P_CLASS) != b'\x10' or used != len(blob):
        return None
    return tuple(params[k].hex() if k in params else None for k in (1, 2, 3))


def tracking_header(current, parent, root):
    params = {P_CLASS: b'\x10', 1: current, 3: root}
    if parent is not None:
        params[2] = parent
    return bcommand_wire.encode(8, params)


def rsa_private(plain):
    """The private key of an RSA key blob with its private half, None otherwise."""
    numbers = rsa_numbers(plain)
    if numbers is None or numbers[2] is None:
        return None
    return rsa_private_key(*numbers)


def open_rsa(key, sealed):
    """RSA-OAEP-SHA1 in key-sized chunks; None when it does not open."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding
    size = key.key_size // 8
    if not sealed or len(sealed) % size:
        return None
    out = b''
    try:
        for i in range(0, len(sealed), size):
            out += key.decrypt(sealed[i:i + size], padding.OAEP(mgf=padding.MGF1(hashes.SHA1()),
                                                               algorithm=hashes.SHA1(), label=None))
    except ValueError:
        return None
    return out


class Registration:
    def __init__(self, master, login):
        self.master = master
        self.login = login

    def attach(self, service):
        self.service = service
        self.expected = []
        self.pending = {}  # 98 text -> registration
        self.master.registration = self
        service.on_op('registration_account', lambda op: self.expected.append(dict(op)))

    def serves(self, ctype):
        # Only while the test expects a registration, like the login module with its accounts, so that
        # other tests' scripted answers for these types stay as they were.
        return (ctype == CREATE and bool(self.expected)) or (ctype == SET_PASSWORD and bool(self.pending))

    def command(self, conn, params, ctype):
        if ctype == CREATE:
            self.create(conn, params)
        else:
            self.set_password(conn, params)

    def answer(self, conn, request, out, note, answer_type=1):
        params = {1: request.get(P_REQUEST, b'')}
        params.update(out)
        self.service.send(conn, 3, answer_type, params, note=note)

    def unexpected(self, conn, params, ctype, why):
        self.service.event('registration_unexpected', conn, why, command_type=ctype)
        self.answer(conn, params, {2: u32(1), 3: u32(1)}, 'registration refused')

    # ---- account-create ----------------------------------------------------------------------------------------
    def create(self, conn, params):
        reg = self.expected.pop(0)
        password = reg.get('password', '')
        account = int(reg.get('account', 0)) & 0xFFFFFFFF
        ids = sorted(k for k in params if k not in LINK_PARAMS)
        plain = open_with_password(password, params.get(90, b''))
        public_n = read_rsa_modulus(params.get(91, b''))
        private = rsa_private(plain)
        data_keys = [open_rsa(private, params.get(k)) if private else None for k in (89, 203)]
        master_ok = None
        if reg.get('master_pem'):
            from cryptography.hazmat.primitives import serialization
            with open(reg['master_pem'], 'rb') as f:
                master = serialization.load_pem_private_key(f.read(), password=None)
            master_ok = plain is not None and open_rsa(master, params.get(96)) == plain
        request_tracking = tracking(params.get(238))
        checks = {
            'param_ids': ids, 'exact_params': ids == CREATE_PARAMS,
            'user_name': read_wide(params.get(33)), 'email': read_wide(params.get(23)),
            'p10': read_wide(params.get(10)), 'p54': read_wide(params.get(54)),
            'p202': read_le(params.get(202)), 'p46': read_le(params.get(46)), 'p71': read_le(params.get(71)),
            'p110': read_le(params.get(110)), 'p204': params[204].hex() if 204 in params else None,
            'p249': read_le(params.get(249)),
            # A wrong password still unpads cleanly now and then: only a key blob counts as opened.
            'key_opened': private is not None,
            'key_matches': plain is not None and public_n is not None and read_rsa_modulus(plain) == public_n,
            'data_keys_ok': all(k is not None and len(k) == 40 and k.startswith(DATA_KEY_HEADER)
                                for k in data_keys) and data_keys[0] != data_keys[1],
            'master_ok': master_ok,
            'tracking': request_tracking,
        }
        text = reg.get('text', 'registration-%d' % account)
        out = {6: u32(account), 98: wide(text)}
        answer_tracking = None
        if reg.get('tracking', True) and request_tracking is not None:
            current = os.urandom(16)
            root = bytes.fromhex(request_tracking[2])
            out[238] = tracking_header(current, bytes.fromhex(request_tracking[0]), root)
            answer_tracking = (current.hex(), request_tracking[0], request_tracking[2])
        self.pending[text] = {'account': account, 'password': password, 'email': checks['email'],
                              'key_blob': params.get(90, b''), 'tracking': answer_tracking}
        self.service.event('registration_create', conn, 'account %d' % account, account=account,
                           answer_tracking=answer_tracking, **checks)
        self.answer(conn, params, out, 'registration created', int(reg.get('answer_type', 1)))

    # ---- set-password ------------------------------------------------------------------------------------------
    def set_password(self, conn, params):
        text = read_wide(params.get(29))
        reg = self.pending.pop(text, None) if text is not None else None
        if reg is None:
            self.unexpected(conn, params, SET_PASSWORD, 'no registration for %r' % text)
            return
        ids = sorted(k for k in params if k not in LINK_PARAMS)
        salt, sent = params.get(97, b''), params.get(99, b'')
        verifier_ok = bool(salt) and bool(sent) and sent == verifier(salt, str(reg['account']), reg['password'])
        got = tracking(params.get(238))
        chain_ok = None
        if reg['tracking'] is not None:
            chain_ok = got is not None and got[1] == reg['tracking'][0] and got[2] == reg['tracking'][2]
        self.service.event('registration_password', conn, 'account %d' % reg['account'], account=reg['account'],
                           verifier_ok=verifier_ok, param_ids=ids, exact_params=ids == SET_PASSWORD_PARAMS,
                           p202=read_le(params.get(202)), p249=read_le(params.get(249)), tracking=got,
                           chain_ok=chain_ok, salt=salt.hex())
        if verifier_ok:
            self.login.add_account({'account': reg['account'], 'name': reg['email'], 'salt': salt.hex(),
                                    'verifier': sent.hex(), 'key_blob': reg['key_blob'].hex()})
        self.answer(conn, params, {}, 'registration password set')
