"""Partner-list area: the master's side of the account's partner list (class 3,
session commands) on top of the account master, written from the wire
protocol.

The stand-in keeps, per account, the groups with their AES-256 keys, the
computers, contacts and contact computers, the shares of each group, and the
RSA pairs of other accounts whose keys it hands out. It sends the list in the
buddy-list format of ../buddy_list.py (imported, never copied): in the final
login answer of an account that has records, in type-8 pushes and in the
answer to an add-buddy request. A group's key travels as tag 89, wrapped with
the account's RSA key (RSA-OAEP-SHA1 over the 40-byte AES key blob).

What the tool encrypts is opened here and written into the record: 35 and 36
with the group key (AES-CBC, IV in front, UTF-8 with a zero byte), 89 with the
account key, 92 and 203 blobs with the private keys held for other accounts.

Served once the test has used a "pl_" control line or the scenario key
"partner_list" (so other tests' scripted answers for these types stay as they
were); an account_rule for the exact type still comes first. Every command is
checked against the session identity (6/22/93) and refused with the session
code (default 9) when they do not match. See README.md ("Partner-list
module")."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import buddy_list  # noqa: E402
from accountmaster import typed_params  # noqa: E402
from ccrecords import rsa_key_blob, rsa_numbers, rsa_public_key  # noqa: E402
import testkeys  # noqa: E402
from core import P_REQUEST, enabling, op_members, read_u32, read_wide, u32, u8, use_first, wide  # noqa: E402
from registration import open_rsa, rsa_private  # noqa: E402

# Requests served and the answer type each gets; every other one is answered with type 1.
SERVED = (6, 7, 10, 11, 12, 13, 14, 18, 25, 69, 70, 83, 84, 85, 87, 93, 94, 120)
ANSWER_TYPES = {10: 22}
ACTIONS = ('answer', 'error', 'silence')
DEFAULT_CODES = {'session': 9, 'unknown': 13, 'bad_request': 3, 'no_key': 8}
# Connection values of a buddy or group, in the order the tool sends them.
CONNECTION_TAGS = (57, 68, 69, 58, 59, 60, 61, 62, 70, 63, 64)
AES_DATA_KEY_HEADER = struct.pack('<HHHH', 8, 32, 2, 2)
WRAPPING_FLAG = 1


# ---- key material ---------------------------------------------------------------------------------------------------

def aes_blob(key):
    """A data key as its blob: header 8, length, flags 2 (secret part), type 2 (AES), the key bytes."""
    return struct.pack('<HHHH', 8, len(key), 2, 2) + key


def read_aes_blob(blob):
    """The key bytes of an AES key blob, None when it is none."""
    if blob is None or len(blob) < 8:
        return None
    header, length, _, key_type = struct.unpack_from('<HHHH', blob)
    if key_type != 2 or len(blob) != header + length or length not in (16, 24, 32):
        return None
    return blob[header:]


def public_blob(public_key):
    """The public half of an RSA key as a wrapping public key blob (flags 1, no private exponent)."""
    numbers = public_key.public_numbers()
    return rsa_key_blob(numbers.n, numbers.e, None, WRAPPING_FLAG)


def read_public_blob(blob):
    """The RSA public key of a key blob, None when it is none."""
    numbers = rsa_numbers(blob)
    return rsa_public_key(numbers[0], numbers[1]) if numbers is not None else None


def private_blob(private_key):
    numbers = private_key.private_numbers()
    return rsa_key_blob(numbers.public_numbers.n, numbers.public_numbers.e, numbers.d, 3)


def seal_rsa(public_key, plain):
    """RSA-OAEP-SHA1 over chunks of at most modulus length - 42 bytes, results joined."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding
    step = public_key.key_size // 8 - 42
    oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    return b''.join(public_key.encrypt(plain[i:i + step], oaep) for i in range(0, len(plain), step))


def encrypt_text(key, text):
    """UTF-8 with one zero byte, AES-CBC with PKCS#7 under the key, the IV in front."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    padder = padding.PKCS7(128).padder()
    data = padder.update(text.encode('utf-8') + b'\0') + padder.finalize()
    iv = os.urandom(16)
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(data) + encryptor.finalize()


def open_text(key, sealed):
    """The text up to the first zero byte, None when the key does not open it (or it is no UTF-8)."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if key is None or len(sealed) < 32 or len(sealed) % 16:
        return None
    decryptor = Cipher(algorithms.AES(key), modes.CBC(sealed[:16])).decryptor()
    try:
        unpadder = padding.PKCS7(128).unpadder()
        plain = unpadder.update(decryptor.update(sealed[16:]) + decryptor.finalize()) + unpadder.finalize()
        return plain.split(b'\0', 1)[0].decode('utf-8')
    except ValueError:
        return None


def new_rsa(bits):
    if bits == 2048:
        return testkeys.next_key()  # made ahead: see testkeys.py
    from cryptography.hazmat.primitives.asymmetric import rsa
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


# ---- parameter forms ------------------------------------------------------------------------------------------------

def packed(values):
    return b''.join(u32(v) for v in values)


def read_packed(b):
    """32-bit values one after another; a trailing part shorter than 4 bytes is not read."""
    b = b or b''
    return [struct.unpack_from('<I', b, i)[0] for i in range(0, len(b) - len(b) % 4, 4)]


def read_vector(b):
    """Elements each given as a u32 length and its bytes; None when the lengths do not add up."""
    out, pos, b = [], 0, b or b''
    while pos < len(b):
        if len(b) - pos < 4:
            return None
        (n,) = struct.unpack_from('<I', b, pos)
        if n > len(b) - pos - 4:
            return None
        out.append(b[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def read_int_vector(b):
    items = read_vector(b)
    if items is None or any(len(i) != 4 for i in items):
        return None
    return [struct.unpack('<I', i)[0] for i in items]


def vector(items):
    return b''.join(u32(len(i)) + i for i in items)


def read_le(b):
    return int.from_bytes(b, 'little') if b is not None and len(b) in (1, 2, 4, 8) else None


# ---- the list -------------------------------------------------------------------------------------------------------

class Group:
    def __init__(self, gid, name, key, own=True, expanded=2, shared=False, owner=0, permissions=0):
        self.id, self.name, self.key, self.own = gid, name, key, own
        self.expanded, self.shared, self.owner, self.permissions = expanded, shared, owner, permissions
        self.conn = {}
        self.shares = {}  # account id -> permission


class Buddy:
    """A computer (account 0) or a contact of the list; password and note as the tool sent them."""

    def __init__(self, bid, group, alias='', marrock=0, account=0):
        self.id, self.group, self.alias, self.marrock, self.account = bid, group, alias, marrock, account
        self.identifier = ''
        self.password = b''
        self.note = b''
        self.kind = 0
        self.had_connection = False
        self.conn = {}


class PartnerList:
    def __init__(self, account):
        self.account = account
        self.groups = {}
        self.buddies = {}
        self.contact_computers = []

    def records(self, account_key):
        """The list as buddy_list records, each group key wrapped for account_key."""
        out = buddy_list.empty_result()
        for g in self.groups.values():
            r = buddy_list.empty_record(buddy_list.GROUP)
            r.update(groupId=g.id, name=g.name, expandedState=g.expanded, shared=g.shared, ownGroup=g.own,
                     ownerAccountId=g.owner, sharedPermissions=g.permissions,
                     keyBlob=seal_rsa(account_key, aes_blob(g.key)).hex() if g.key and account_key else '')
            r['conn'].update({str(k): v for k, v in g.conn.items()})
            out['groups'].append(r)
        for b in self.buddies.values():
            out['contacts' if b.account else 'computers'].append(buddy_record(b))
        for cc in self.contact_computers:
            r = buddy_list.empty_record(buddy_list.CONTACT_COMPUTER)
            r.update(cc)
            out['contactComputers'].append(r)
        return out


def buddy_record(b):
    r = buddy_list.empty_record(buddy_list.BUDDY)
    r.update(buddyId=b.id, accountId=b.account, marrockId=b.marrock, groupId=b.group, alias=b.alias,
             identifier=b.identifier, encryptedPassword=b.password.hex(), encryptedNote=b.note.hex(),
             value28=b.kind, hadConnection=b.had_connection)
    r['conn'].update({str(k): v for k, v in b.conn.items()})
    return r


def connection_values(params):
    """The connection values a command carries, as {tag: u32}; bad widths are left out."""
    return {t: read_u32(params[t]) for t in CONNECTION_TAGS if t in params and read_u32(params[t]) is not None}


class PartnerListServer:
    def __init__(self, master):
        self.master = master

    def attach(self, service):
        self.service = service
        scenario = service.scenario.get('partner_list')
        self.enabled = scenario is not None
        scenario = scenario or {}
        self.lists = {}
        self.held = {}      # account id -> (private key, name): keys of other accounts
        self.scripts = []
        self.held_answers = []
        self.codes = dict(DEFAULT_CODES)
        self.codes.update(scenario.get('codes', {}))
        self.next_group = int(scenario.get('first_group', 100))
        self.next_buddy = int(scenario.get('first_buddy', 1000))
        self.split = scenario.get('split')
        self.master.partner = self
        for name, function in (('pl_group', self.group_op), ('pl_computer', self.buddy_op),
                               ('pl_contact', self.buddy_op), ('pl_contact_computer', self.contact_computer_op),
                               ('pl_account', self.account_op), ('pl_script', self.script_op),
                               ('pl_clear_scripts', lambda op: self.scripts.clear()),
                               ('pl_ids', self.ids_op), ('pl_codes', lambda op: self.codes.update(op['codes'])),
                               ('pl_push_list', self.push_list_op), ('pl_push', self.push_op),
                               ('pl_release', self.release_op), ('pl_forget', self.forget_op),
                               ('pl_enable', lambda op: None)):
            service.on_op(name, enabling(self, function))
        for line in scenario.get('accounts', []):
            self.account_op(line)
        for key, function in (('groups', self.group_op), ('computers', self.buddy_op),
                              ('contacts', self.buddy_op), ('contact_computers', self.contact_computer_op)):
            for line in scenario.get(key, []):
                self.run_scenario_line(function, dict(line, op='pl_' + key.rstrip('s')))

    def run_scenario_line(self, function, line):
        try:
            function(line)
        except (ValueError, KeyError, TypeError) as e:
            self.service.event('control_error', detail='partner_list: %s' % e)

    def serves(self, ctype):
        return self.enabled and ctype in SERVED

    # ---- whose list, which keys -----------------------------------------------------------------------------------
    def default_account(self, op):
        if 'account' in op:
            return int(op['account']) & 0xFFFFFFFF
        if self.master.identity is not None:
            return self.master.identity[0]
        login = self.master.login
        if login is not None and login.accounts:
            return login.accounts[-1].account
        raise ValueError('no account: give "account"')

    def the_list(self, account):
        return self.lists.setdefault(account, PartnerList(account))

    def private_key(self, account):
        """The RSA key the stand-in holds for an account: a held pair, or a login account's key."""
        if account in self.held:
            return self.held[account][0]
        login = self.master.login
        for a in (login.accounts if login is not None else []):
            if a.account == account and a.key_plain:
                return rsa_private(a.key_plain)
        return None

    def account_name(self, account):
        if account in self.held:
            return self.held[account][1]
        login = self.master.login
        for a in (login.accounts if login is not None else []):
            if a.account == account:
                return a.name or ''
        return ''

    # ---- control lines --------------------------------------------------------------------------------------------
    def account_op(self, op):
        """{"op":"pl_account","account":11,"name":"Ben","bits":2048 | "private_blob":hex}: an account whose
        private key the stand-in holds (it answers key requests 94 with its public half and opens 92 blobs)."""
        account = int(op['account']) & 0xFFFFFFFF
        key = rsa_private(bytes.fromhex(op['private_blob'])) if 'private_blob' in op else \
            new_rsa(int(op.get('bits', 2048)))
        if key is None:
            raise ValueError('pl_account: private_blob holds no private RSA key')
        self.held[account] = (key, op.get('name', ''))
        self.service.event('pl_account', detail='account %d' % account, account=account,
                           public_blob=public_blob(key.public_key()).hex(), private_blob=private_blob(key).hex(),
                           n='%x' % key.public_key().public_numbers().n)

    def group_op(self, op):
        """{"op":"pl_group","id":5,"name":"A","key":hex | "no_key":true, "own","expanded","shared","owner",
        "permissions","conn":{"57":n},"account":A}"""
        account = self.default_account(op)
        gid = int(op['id']) if 'id' in op else self.take_group_id()
        key = None if op.get('no_key') else (bytes.fromhex(op['key']) if 'key' in op else os.urandom(32))
        g = Group(gid, op.get('name', ''), key, own=bool(op.get('own', True)), expanded=int(op.get('expanded', 2)),
                  shared=bool(op.get('shared', False)), owner=int(op.get('owner', 0)),
                  permissions=int(op.get('permissions', 0)))
        g.conn = {int(k): int(v) for k, v in (op.get('conn') or {}).items()}
        self.the_list(account).groups[gid] = g
        self.service.event('pl_group', detail='account %d group %d' % (account, gid), account=account, group=gid,
                           key=key.hex() if key else None)

    def buddy_op(self, op):
        """pl_computer {"id","marrock","group","alias","password","note","had_connection","kind","conn"} and
        pl_contact {"id","contact_account","identifier","group","alias","note","kind","conn"}; password and
        note are plain and stored encrypted with the group's key."""
        account = self.default_account(op)
        the = self.the_list(account)
        bid = int(op['id']) if 'id' in op else self.take_buddy_id()
        group = int(op.get('group', 0))
        contact = op['op'] == 'pl_contact'
        b = Buddy(bid, group, op.get('alias', ''), marrock=0 if contact else int(op.get('marrock', 0)),
                  account=int(op.get('contact_account', 0)) if contact else 0)
        b.identifier = op.get('identifier', '')
        b.kind = int(op.get('kind', 6 if contact else 0))
        b.had_connection = bool(op.get('had_connection', False))
        b.conn = {int(k): int(v) for k, v in (op.get('conn') or {}).items()}
        key = the.groups[group].key if group in the.groups else None
        for name in ('password', 'note'):
            if op.get(name):
                if key is None:
                    raise ValueError('%s: group %d has no key here' % (op['op'], group))
                setattr(b, name, encrypt_text(key, op[name]))
        the.buddies[bid] = b
        self.service.event(op['op'], detail='account %d buddy %d' % (account, bid), account=account, buddy=bid)

    def contact_computer_op(self, op):
        """{"op":"pl_contact_computer","contact":9,"number":1,"marrock":N,"online":2,...}"""
        account = self.default_account(op)
        cc = {'contactId': int(op['contact']), 'number': int(op.get('number', 0)),
              'marrockId': int(op.get('marrock', 0)), 'onlineState': int(op.get('online', 0))}
        for key in ('value40', 'value113', 'value45'):
            if key in op:
                cc[key] = int(op[key])
        self.the_list(account).contact_computers.append(cc)
        self.service.event('pl_contact_computer', detail='account %d contact %d' % (account, cc['contactId']),
                           account=account)

    def forget_op(self, op):
        """{"op":"pl_forget","buddy":B} or {"group":G} (its buddies too) or {"contact_computer":[contact, number]}:
        the list here no longer holds it; nothing is sent."""
        the = self.the_list(self.default_account(op))
        if 'buddy' in op:
            the.buddies.pop(int(op['buddy']))
        if 'group' in op:
            gid = int(op['group'])
            the.groups.pop(gid)
            for bid in [b.id for b in the.buddies.values() if b.group == gid]:
                the.buddies.pop(bid)
        if 'contact_computer' in op:
            contact, number = (int(v) for v in op['contact_computer'])
            the.contact_computers = [cc for cc in the.contact_computers
                                     if (cc['contactId'], cc['number']) != (contact, number)]

    def ids_op(self, op):
        """{"op":"pl_ids","group":42,"buddy":7}: the ids the next new group and buddy get."""
        if 'group' in op:
            self.next_group = int(op['group'])
        if 'buddy' in op:
            self.next_buddy = int(op['buddy'])

    def script_op(self, op):
        """{"op":"pl_script","type":T,"do":"answer"|"error"|"silence","answer_type":N,"code","text",
        "error_value","params","u32s","texts","drop":[ids],"delay","times"}: how the next requests of type T
        are answered; the request is still read, opened and recorded. Only a plain answer changes the list."""
        script = op_members(op)
        if script.get('do', 'answer') not in ACTIONS:
            raise ValueError('pl_script: unknown "do" %r' % script.get('do'))
        if int(script.get('type', -1)) not in SERVED:
            raise ValueError('pl_script: type must be one of %s' % (SERVED,))
        self.scripts.append(script)

    def release_op(self, op):
        """{"op":"pl_release","type":T}: sends the answers held for requests of type T, oldest first."""
        ctype = int(op['type'])
        keep = []
        for held in self.held_answers:
            if held[0] == ctype:
                self.service.send(held[1], 3, held[2], held[3], note='released ' + held[4])
            else:
                keep.append(held)
        self.held_answers = keep

    def find_script(self, ctype):
        return use_first(self.scripts, lambda script: int(script['type']) == ctype) or {}

    def take_group_id(self):
        gid, self.next_group = self.next_group, self.next_group + 1
        return gid & 0xFFFFFFFF

    def take_buddy_id(self):
        bid, self.next_buddy = self.next_buddy, self.next_buddy + 1
        return bid & 0xFFFFFFFF

    # ---- the list on the wire -------------------------------------------------------------------------------------
    def account_public(self, account):
        key = self.private_key(account)
        return key.public_key() if key is not None else None

    def list_params(self, records, split=None):
        data = buddy_list.write_records(records)
        split = len(data) if split is None else max(0, min(int(split), len(data)))
        out = {}
        if data[:split]:
            out[15] = data[:split]
        if data[split:]:
            out[94] = data[split:]
        return out

    def final_params(self, account):
        """15/94 for the final login answer of an account with a list here; nothing otherwise."""
        if not self.enabled or account not in self.lists:
            return {}
        records = self.lists[account].records(self.account_public(account))
        self.service.event('pl_list_sent', detail='login of account %d' % account, account=account,
                           via='login', **self.counts(records))
        return self.list_params(records, self.split)

    @staticmethod
    def counts(records):
        return {k: len(v) for k, v in records.items()}

    def push_list_op(self, op):
        """{"op":"pl_push_list","split":n,"identity":...}: the whole list as a type-8 push."""
        account = self.default_account(op)
        records = self.the_list(account).records(self.account_public(account))
        params = self.list_params(records, op.get('split', self.split))
        self.service.event('pl_list_sent', detail='push to account %d' % account, account=account, via='push',
                           **self.counts(records))
        self.master.push(self.with_session_id({'type': 8, 'identity': op.get('identity', 'session'),
                                               'session_id': op.get('session_id', 'session'),
                                               'params': {str(k): v.hex() for k, v in params.items()}}))

    def push_op(self, op):
        """{"op":"pl_push","type":T,"group":G, "new_key":true, "buddy":B, ...account_push members}: a push of the
        master; with "group", 17 and, by type, 10/80/89 (10, 112), 89 (93, a new key with "new_key") or 10 (12)
        come from the group here; with "buddy", 15 is the list of that one buddy (a contact with its contact
        computers) for types 6 and 111, and 18 names it for every other type."""
        account = self.default_account(op)
        params = {}
        ctype = int(op['type'])
        if 'buddy' in op:
            params.update(self.buddy_push_params(account, ctype, int(op['buddy'])))
        if 'group' in op:
            g = self.the_list(account).groups[int(op['group'])]
            params[17] = u32(g.id)
            if op.get('new_key'):
                g.key = os.urandom(32)
            public = self.account_public(account)
            wrapped = seal_rsa(public, aes_blob(g.key)) if g.key and public else b''
            if ctype in (10, 112):
                params.update({10: wide(g.name), 80: u8(1 if g.own else 0), 89: wrapped})
            elif ctype == 93:
                params[89] = wrapped
            elif ctype == 12:
                params[10] = wide(g.name)
            self.service.event('pl_pushed', detail='type %d group %d' % (ctype, g.id), command_type=ctype,
                               group=g.id, key=g.key.hex() if g.key else None)
        line = op_members(op)
        line['params'] = dict({str(k): v.hex() for k, v in params.items()}, **(op.get('params') or {}))
        self.master.push(self.with_session_id(line))

    def with_session_id(self, line):
        """The push line with parameter 22 as its "session_id" asks: "session" (the identity's, as the
        master stamps it; the default), "absent" (no 22; 6 and 93 stay), "zero" (22 = four zero bytes),
        "wrong" (a non-zero id other than the session's) or a number. Event `pl_push_session`."""
        line = dict(line)
        mode = line.pop('session_id', 'session')
        session = self.master.identity[1] if self.master.identity is not None else None
        if mode == 'session':
            identity = line.get('identity', 'session')
            if identity == 'none' or session is None or '22' in [str(k) for k in line.get('drop', [])]:
                sent = None
            else:
                sent = session ^ 0x5A5A5A5A if identity == 'wrong_session' else session
            if '22' in (line.get('u32s') or {}):
                sent = int(line['u32s']['22']) & 0xFFFFFFFF
        elif mode == 'absent':
            line['drop'] = list(line.get('drop', [])) + ['22']
            sent = None
        else:
            if mode == 'zero':
                sent = 0
            elif mode == 'wrong':
                sent = ((session or 0) ^ 0x5A5A5A5A) or 1
            else:
                sent = int(mode) & 0xFFFFFFFF
            u32s = {'22': sent}
            u32s.update(line.get('u32s') or {})
            line['u32s'] = u32s
            sent = int(u32s['22']) & 0xFFFFFFFF
        if '22' in (line.get('params') or {}):
            sent = read_u32(bytes.fromhex(line['params']['22']))
        self.service.event('pl_push_session', detail='type %s 22 %s' % (line.get('type'), mode),
                           command_type=int(line['type']), session_id=mode, p22=sent, session=session)
        return line

    def buddy_push_params(self, account, ctype, bid):
        """15 = the one-buddy list of an added buddy (6, 111), else 18 = its id."""
        if ctype not in (6, 111):
            return {18: u32(bid)}
        the = self.the_list(account)
        b = the.buddies[bid]
        records = buddy_list.empty_result()
        records['contacts' if b.account else 'computers'].append(buddy_record(b))
        if b.account:
            for cc in the.contact_computers:
                if cc['contactId'] == bid:
                    r = buddy_list.empty_record(buddy_list.CONTACT_COMPUTER)
                    r.update(cc)
                    records['contactComputers'].append(r)
        self.service.event('pl_buddy_pushed', detail='type %d buddy %d' % (ctype, bid), command_type=ctype,
                           buddy=bid, **self.counts(records))
        return {15: buddy_list.write_records(records)}

    # ---- received commands ----------------------------------------------------------------------------------------
    def command(self, conn, params, ctype, check):
        request_id = read_u32(params.get(P_REQUEST))
        common = {'command_type': ctype, 'request_id': request_id, 'param_ids': list(params.keys()),
                  'session_ok': bool(check['matched'])}
        if not check['matched']:
            self.service.event('pl_session_refused', conn, 'type %d' % ctype, **common)
            self.error(conn, params, self.codes['session'], {}, 'partner list: session refused')
            return
        account = self.master.identity[0]
        the = self.the_list(account)
        script = self.find_script(ctype)
        action = script.get('do', 'answer')
        handler = getattr(self, 'type_%d' % ctype)
        # The handler reads and opens the request; it returns (event name, details, answer params or an error
        # code, apply): apply changes the list and runs only when the request is answered normally.
        name, details, outcome, apply = handler(params, the, account)
        common['answer'] = action
        if isinstance(outcome, int) and action == 'answer':
            details['refused'] = next(k for k, v in self.codes.items() if v == outcome) \
                if outcome in self.codes.values() else outcome
            self.service.event(name, conn, 'type %d refused' % ctype, **common, **details)
            self.error(conn, params, outcome, script, 'partner list: type %d refused' % ctype)
            return
        if action == 'answer' and apply is not None:
            details.update(apply() or {})
        self.service.event(name, conn, 'type %d' % ctype, **common, **details)
        if action == 'silence':
            self.service.event('pl_not_answered', conn, 'type %d' % ctype, command_type=ctype, request_id=request_id)
            return
        if action == 'error':
            self.error(conn, params, int(script.get('code', 1)), script, 'partner list: scripted error')
            return
        out = outcome if isinstance(outcome, dict) else {}
        self.answer(conn, params, out, script, int(script.get('answer_type', ANSWER_TYPES.get(ctype, 1))),
                    'partner list: answer to type %d' % ctype)
        if ctype == 18:
            self.push_list_op({'account': account})

    def answer(self, conn, request, out, script, answer_type, note):
        params = {1: request.get(P_REQUEST, b'')}
        params.update(out)
        params.update(typed_params(script))
        for key in script.get('drop', []):
            params.pop(int(key), None)
        delay = float(script.get('delay', 0))
        if script.get('hold'):
            # Kept until the test releases it: an answer that comes exactly when the test wants it.
            self.held_answers.append((int(script['type']), conn, answer_type, params, note))
            self.service.event('pl_answer_held', conn, note, command_type=int(script['type']))
        else:
            self.service.send_after(delay, conn, 3, answer_type, params, note)

    def error(self, conn, request, code, script, note):
        out = {2: u32(int(script.get('error_value', 1))), 3: u32(int(code))}
        if 'text' in script:
            out[14] = wide(script['text'])
        self.answer(conn, request, out, {k: v for k, v in script.items() if k in ('delay',)},
                    int(script.get('answer_type', 1)), note)

    # ---- what the tool opens and what it gets back ----------------------------------------------------------------
    def open_group_key(self, account, blob):
        """(key bytes or None, opened: bool) of a group key wrapped for the account."""
        private = self.private_key(account)
        plain = open_rsa(private, blob) if private is not None else None
        key = read_aes_blob(plain)
        return key, key is not None

    @staticmethod
    def opened(key, params, tag):
        """The text of an encrypted 35/36 and whether it opened; (None, None) when absent."""
        if tag not in params:
            return None, None
        if not params[tag]:
            return '', True
        text = open_text(key, params[tag])
        return text, text is not None

    def type_6(self, params, the, account):
        """Add buddy: 17, or 10 + 89 for a new group; 7/50/35 (computer), 24 or 8 (contact); 36, 9, 28,
        connection values; 201, 249. Answered with the new buddy as the one record of 15."""
        d = {'group': read_u32(params.get(17)), 'new_group_name': read_wide(params.get(10)),
             'computer': read_u32(params.get(7)), 'contact_account': read_u32(params.get(24)),
             'identifier': read_wide(params.get(8)), 'alias': read_wide(params.get(9)),
             'buddy_kind': read_u32(params.get(28)), 'had_connection': read_le(params.get(50)),
             'p201': read_le(params.get(201)), 'p249': read_le(params.get(249)),
             'connection': {str(k): v for k, v in connection_values(params).items()}, 'key_opened': None}
        key = None
        if 17 in params:
            g = the.groups.get(d['group'])
            key = g.key if g is not None else None
            d['group_known'] = g is not None
        elif 10 in params and 89 in params:
            key, d['key_opened'] = self.open_group_key(account, params[89])
            d['new_key'] = key.hex() if key else None
        d['password'], d['password_opened'] = self.opened(key, params, 35)
        d['note'], d['note_opened'] = self.opened(key, params, 36)
        if 17 not in params and not (10 in params and 89 in params):
            return 'pl_add_buddy', d, self.codes['bad_request'], None
        if 17 in params and not d['group_known']:
            return 'pl_add_buddy', d, self.codes['unknown'], None
        if not (d['computer'] or d['contact_account'] or d['identifier']):
            return 'pl_add_buddy', d, self.codes['bad_request'], None
        b = Buddy(0, d['group'] or 0, d['alias'] or '', marrock=d['computer'] or 0,
                  account=0 if d['computer'] else (d['contact_account'] or 0))
        b.identifier = d['identifier'] or ''
        b.password, b.note = params.get(35, b''), params.get(36, b'')
        b.kind = d['buddy_kind'] or 0
        b.had_connection = bool(d['had_connection'])
        b.conn = connection_values(params)
        answer = {}

        def apply():
            if not b.marrock and not b.account:
                # A contact named only by its identifier gets an account of its own here.
                b.account = self.take_buddy_id()
            if 17 not in params:
                g = Group(self.take_group_id(), d['new_group_name'], key)
                the.groups[g.id] = g
                b.group = g.id
            b.id = self.take_buddy_id()
            the.buddies[b.id] = b
            records = buddy_list.empty_result()
            records['contacts' if b.account else 'computers'].append(buddy_record(b))
            answer.update(self.list_params(records))
            return {'buddy': b.id, 'new_group': None if 17 in params else b.group}
        return 'pl_add_buddy', d, answer, apply

    def removal(self, name, table, what, ident):
        """Removes the entry ident of table (groups or buddies); unknown when it is not there."""
        d = {what: ident}
        if ident not in table:
            return name, d, self.codes['unknown'], None
        return name, d, {}, lambda: table.pop(ident) and None

    def type_7(self, params, the, account):
        return self.removal('pl_remove_buddy', the.buddies, 'buddy', read_u32(params.get(18)))

    def type_11(self, params, the, account):
        """Move buddy 18 to group 17: 200 (u32), 35/36 encrypted for the target group, 201 the buddy key
        wrapped for it. The texts are opened with the target group's key; the buddy key is recorded as sent
        (hex), for the buddy-key stand-in to open."""
        bid, gid = read_u32(params.get(18)), read_u32(params.get(17))
        target = the.groups.get(gid)
        key = target.key if target is not None else None
        d = {'buddy': bid, 'group': gid, 'p200': read_u32(params.get(200)),
             'buddy_key': params[201].hex() if 201 in params else None}
        d['password'], d['password_opened'] = self.opened(key, params, 35)
        d['note'], d['note_opened'] = self.opened(key, params, 36)
        if bid not in the.buddies or target is None:
            return 'pl_move_buddy', d, self.codes['unknown'], None

        def apply():
            b = the.buddies[bid]
            b.group = gid
            # The server keeps what the move carried, as it keeps what an add carried.
            b.password, b.note = params.get(35, b''), params.get(36, b'')
        return 'pl_move_buddy', d, {}, apply

    def type_14(self, params, the, account):
        return self.removal('pl_remove_group', the.groups, 'group', read_u32(params.get(17)))

    def type_18(self, params, the, account):
        return 'pl_list_request', {}, {}, None

    def type_10(self, params, the, account):
        """Add group {10 name, 89 key for the account} -> type 22 {17 new id, 10 name, 80 = 1}."""
        name = read_wide(params.get(10))
        key, opened = self.open_group_key(account, params.get(89, b''))
        d = {'group_name': name, 'key_opened': opened, 'key': key.hex() if key else None}
        if not name or 89 not in params:
            return 'pl_add_group', d, self.codes['bad_request'], None
        answer = {}

        def apply():
            g = Group(self.take_group_id(), name, key)
            the.groups[g.id] = g
            answer.update({17: u32(g.id), 10: wide(name), 80: u8(1)})
            return {'group': g.id}
        return 'pl_add_group', d, answer, apply

    def type_12(self, params, the, account):
        gid, name = read_u32(params.get(17)), read_wide(params.get(10))
        d = {'group': gid, 'group_name': name}
        if gid not in the.groups or name is None:
            return 'pl_rename_group', d, self.codes['unknown' if name is not None else 'bad_request'], None
        return 'pl_rename_group', d, {}, lambda: setattr(the.groups[gid], 'name', name)

    def type_13(self, params, the, account):
        bid, alias = read_u32(params.get(18)), read_wide(params.get(9))
        d = {'buddy': bid, 'alias': alias}
        if bid not in the.buddies or alias is None:
            return 'pl_change_alias', d, self.codes['unknown' if alias is not None else 'bad_request'], None
        return 'pl_change_alias', d, {}, lambda: setattr(the.buddies[bid], 'alias', alias)

    def type_25(self, params, the, account):
        """Change a buddy: 18 and any of 50, 35 (+ 249 = 1), 36 and the connection values."""
        bid = read_u32(params.get(18))
        b = the.buddies.get(bid)
        g = the.groups.get(b.group) if b is not None else None
        key = g.key if g is not None else None
        d = {'buddy': bid, 'group': b.group if b is not None else None, 'known': b is not None,
             'had_connection': read_le(params.get(50)), 'p249': read_le(params.get(249)),
             'connection': {str(k): v for k, v in connection_values(params).items()}}
        d['password'], d['password_opened'] = self.opened(key, params, 35)
        d['note'], d['note_opened'] = self.opened(key, params, 36)
        if b is None:
            return 'pl_change_buddy', d, self.codes['unknown'], None

        def apply():
            if 50 in params:
                b.had_connection = bool(params[50][:1] != b'\0')
            if 35 in params:
                b.password = params[35]
            if 36 in params:
                b.note = params[36]
            b.conn.update(connection_values(params))
        return 'pl_change_buddy', d, {}, apply

    def type_69(self, params, the, account):
        expanded, collapsed = read_int_vector(params.get(66)), read_int_vector(params.get(67))
        d = {'expanded': expanded, 'collapsed': collapsed}
        if expanded is None or collapsed is None:
            return 'pl_expanded_flags', d, self.codes['bad_request'], None

        def apply():
            for ids, state in ((expanded, 1), (collapsed, 2)):
                for gid in ids:
                    if gid in the.groups:
                        the.groups[gid].expanded = state
        return 'pl_expanded_flags', d, {}, apply

    def type_70(self, params, the, account):
        gid = read_u32(params.get(17))
        d = {'group': gid, 'connection': {str(k): v for k, v in connection_values(params).items()},
             'has_18': 18 in params}
        if gid not in the.groups:
            return 'pl_change_group', d, self.codes['unknown'], None
        return 'pl_change_group', d, {}, lambda: the.groups[gid].conn.update(connection_values(params))

    def type_93(self, params, the, account):
        """Set group key {17, 89}: 89 must open with the account key; it replaces the group's key."""
        gid = read_u32(params.get(17))
        key, opened = self.open_group_key(account, params.get(89, b''))
        d = {'group': gid, 'key_opened': opened, 'key': key.hex() if key else None}
        if gid not in the.groups:
            return 'pl_set_group_key', d, self.codes['unknown'], None
        if not opened:
            return 'pl_set_group_key', d, self.codes['bad_request'], None

        def apply():
            replaced = the.groups[gid].key is not None
            the.groups[gid].key = key
            return {'replaced': replaced}
        return 'pl_set_group_key', d, {}, apply

    # ---- sharing --------------------------------------------------------------------------------------------------
    def check_blobs(self, pairs, blobs):
        """For (account, group key) pairs and their blobs: whether each opens with the account's private key
        and holds that group key."""
        out = []
        for (acct, key), blob in zip(pairs, blobs):
            private = self.private_key(acct)
            got = read_aes_blob(open_rsa(private, blob)) if private is not None else None
            out.append({'account': acct, 'held': private is not None, 'opened': got is not None,
                        'matches': got is not None and got == key})
        return out

    def type_83(self, params, the, account):
        """Share. Group form {17, 75 accounts, 76 permissions, 92 blobs}; user form {200 account, 201 groups,
        202 permissions, 203 blobs}. Each blob must open with that account's key to the group's key."""
        group_form = 17 in params
        if group_form:
            gid = read_u32(params.get(17))
            accounts, permissions = read_packed(params.get(75)), read_packed(params.get(76))
            blobs = read_vector(params.get(92))
            g = the.groups.get(gid)
            pairs = [(a, g.key if g else None) for a in accounts]
            d = {'form': 'group', 'group': gid, 'accounts': accounts}
            shares = [(gid, a) for a in accounts]
        else:
            acct = read_u32(params.get(200))
            groups, permissions = read_packed(params.get(201)), read_packed(params.get(202))
            blobs = read_vector(params.get(203))
            pairs = [(acct, the.groups[gid].key if gid in the.groups else None) for gid in groups]
            d = {'form': 'user', 'account': acct, 'groups': groups}
            shares = [(gid, acct) for gid in groups]
        d['permissions'] = permissions
        d['blob_count'] = None if blobs is None else len(blobs)
        d['blobs'] = self.check_blobs(pairs, blobs or [])
        if blobs is None or len(blobs) != len(pairs) or len(permissions) != len(pairs) or \
                any(gid not in the.groups for gid, _ in shares):
            return 'pl_share', d, self.codes['bad_request' if blobs is None or len(blobs) != len(pairs) or
                                             len(permissions) != len(pairs) else 'unknown'], None

        def apply():
            for (gid, acct), permission in zip(shares, permissions):
                the.groups[gid].shares[acct] = permission
                the.groups[gid].shared = True
        return 'pl_share', d, {}, apply

    def type_84(self, params, the, account):
        """Unshare: group form {17, 75}; user form {200, 201}."""
        if 17 in params:
            gid = read_u32(params.get(17))
            shares = [(gid, a) for a in read_packed(params.get(75))]
            d = {'form': 'group', 'group': gid, 'accounts': [a for _, a in shares]}
        else:
            acct = read_u32(params.get(200))
            shares = [(gid, acct) for gid in read_packed(params.get(201))]
            d = {'form': 'user', 'account': acct, 'groups': [gid for gid, _ in shares]}
        if any(gid not in the.groups for gid, _ in shares):
            return 'pl_unshare', d, self.codes['unknown'], None

        def apply():
            for gid, acct in shares:
                the.groups[gid].shares.pop(acct, None)
        return 'pl_unshare', d, {}, apply

    def type_87(self, params, the, account):
        """Change permissions: group form {17, 75 packed, 76 integer vector}; user form {201 account,
        202 packed groups, 203 integer vector}."""
        if 17 in params:
            gid = read_u32(params.get(17))
            accounts = read_packed(params.get(75))
            permissions = read_int_vector(params.get(76))
            shares = [(gid, a) for a in accounts]
            d = {'form': 'group', 'group': gid, 'accounts': accounts}
        else:
            acct = read_u32(params.get(201))
            groups = read_packed(params.get(202))
            permissions = read_int_vector(params.get(203))
            shares = [(gid, acct) for gid in groups]
            d = {'form': 'user', 'account': acct, 'groups': groups}
        d['permissions'] = permissions
        if permissions is None or len(permissions) != len(shares):
            return 'pl_change_permissions', d, self.codes['bad_request'], None
        if any(gid not in the.groups for gid, _ in shares):
            return 'pl_change_permissions', d, self.codes['unknown'], None

        def apply():
            for (gid, acct), permission in zip(shares, permissions):
                the.groups[gid].shares[acct] = permission
        return 'pl_change_permissions', d, {}, apply

    def type_85(self, params, the, account):
        """Active permissions of a group {17, 200 = not-own flag} -> 75 accounts, 76 permissions, 77 flags,
        78 names."""
        gid = read_u32(params.get(17))
        d = {'group': gid, 'not_own': read_le(params.get(200))}
        g = the.groups.get(gid)
        if g is None:
            return 'pl_get_permissions', d, self.codes['unknown'], None
        accounts = list(g.shares)
        answer = {}
        if accounts:
            answer = {75: packed(accounts), 76: packed(g.shares[a] for a in accounts),
                      77: bytes(1 for _ in accounts),
                      78: vector(self.account_name(a).encode('utf-16-le') for a in accounts)}
        d['accounts'] = accounts
        return 'pl_get_permissions', d, answer, None

    def type_120(self, params, the, account):
        """The groups shared with an account {200} -> 201 groups, 202 permissions, 203 flags, 204 names."""
        acct = read_u32(params.get(200))
        groups = [g for g in the.groups.values() if acct in g.shares]
        d = {'account': acct, 'groups': [g.id for g in groups]}
        answer = {}
        if groups:
            answer = {201: packed(g.id for g in groups), 202: packed(g.shares[acct] for g in groups),
                      203: bytes(1 for _ in groups), 204: vector(g.name.encode('utf-16-le') for g in groups)}
        return 'pl_get_permissions', d, answer, None

    def type_94(self, params, the, account):
        """Public key of an account {200} -> {200, 201 = its public key blob}."""
        acct = read_u32(params.get(200))
        private = self.private_key(acct) if acct is not None else None
        d = {'account': acct, 'known': private is not None}
        if private is None:
            return 'pl_key_request', d, self.codes['no_key'], None
        return 'pl_key_request', d, {200: u32(acct), 201: public_blob(private.public_key())}, None
