#!/usr/bin/env python3
"""Managed-device area: the device service's side of making a device a
managed device of the account and of keeping its managers, on top of the
control center (Control 71), the secure network (Control 75/76) and the
account master's partner list (class 3). Written from the wire protocol.

Once active (scenario key "managed_device" or any "md_" control line) it takes
over from the control-center module:
  fn 2  local assignment {2 = account, 3 = manager value, 4 = computer id, 5 = public key blob, 6 = uuid}:
        answered {1 = 2, 6 = uuid, 7 = 01 (accepted) or 00 (refused)}, then the manager-added packet
        (class 14 type 5 {1 = management id, 2 = device client id, 3 = rights, 4 = buddy id}) to the callback
        the tool registered for (14, 5), inside a packet record {2, 3 = sender, 7 = account, 8 = session};
  fn 3  class-14 commands to provider 7: type 8 modes 1 and 2 (management information: class 14 type 9
        {2 = list}), mode 4 (the accounts that share the device's group, same answer form) and type 4
        (a new manager recorded on a device);
  fn 4  class-14 commands to a device: 11 (synchronize), 10 (add a manager), 51 (new owner);
and serves class 14 type 25 arriving in Control 75 (the assignment of another computer, whose steps the
stand-in answers as the device: the server side of the password exchange). Public keys (class 3, type
94) and the had-connection change (type 25) stay with the partner-list module; they are recorded here
as steps of the road too.

Every step gives event "md_step" (member "step", in arrival order, so a test reads the road from the
record): add_buddy, assign_local, manager_added, sync, shares, public_key, add_manager, inform_provider,
had_connection, info, owner_change, remote_request, remote_proof, remote_other, provider_other,
device_other. Each
carries what the tool sent and "answer" (what the stand-in did: answer, refuse, error, silence,
wrong_type, wrong_step, code).

Answers are the device service's own unless a script says otherwise:
  {"op":"md_script","step":S,"do":"answer"|"error"|"silence","times":N,"delay":s, ...}
    S = assign, info (with "mode": 1 or 2 to match one), shares, sync, add_manager, inform_provider,
        owner_change, remote_request, remote_proof
    error:        "value" (default 1), "category" (default "ManagedDevice") in the send result;
                  for remote steps "code": the step-4 answer {1 = 4, 9 = code}
    assign:       "accept": false (7 = 00), "manager_added": false | {cc_device_packet members: "identity",
                  "buddy", "device", "rights", "management_id", "account", "session", "delay"}
    info, shares: "entries": [entry, ...] (an entry is {"management_id","buddy","rights","marrock",
                  "account","options","value7","owner","company","restrictions","type","omit":[ids]} with
                  missing fields from the device, or {"hex": ...}), "overrun": N (the last length says N
                  more bytes than follow), "tail_hex", "list_hex" (parameter 2 as given), "omit_list"
    provider and device steps: "answer_type", "answer_class" (a wrong answer, e.g. type 25 to a type 8)
    remote steps: "do": "wrong_step" with "answer_step"; "params" {id: hex} replace answer parameters,
                  "omit" drops some, "b_multiple_of_n": k sends B = k N
  {"op":"md_clear_scripts"}
  {"op":"md_config", ...}      changes the settings below while running
  {"op":"md_key_of","account":X,"key_of":Y,"times":1,"names_other":true}
      the next public-key answer carries Y's key and names Y in 200 (with "names_other": false it names the
      account asked for)

Scenario key "managed_device" (all optional):
  {"marrock": N            device client id when the partner list does not hold the computer
   "management_id": hex    the device's management id
   "rights": N, "options": N, "value7": N, "owner": N, "company": N, "restrictions": N   of the entry
   "shares": [entry, ...]  the accounts that share the device's group (default: the own account, managed)
   "remote": {"user": "device", "password": "pw", "salt": hex}   the device's login for the exchange
   "manager_added_after_remote": true}

Command line for the C++ tests: JSON lines on stdin, one answer each:
  {"op":"list","entries":[...],"overrun":N,"tail_hex":...} -> {"hex"}
  {"op":"read","hex":...}                                  -> {"entries"} or {"error"}"""
import hmac
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import bcommand_wire  # noqa: E402
import ccrecords  # noqa: E402
from core import P_CLASS, enabling, op_members, params_hex, read_u32, u32, u8, use_first, wide  # noqa: E402

MD_CLASS = 14
PROVIDER = 7
ROUTING = 8
MANAGER_ADDED = 5
# The management-information record: parameter ids of its fields.
FIELDS = (('management_id', 1), ('buddy', 2), ('rights', 3), ('marrock', 4), ('account', 5), ('options', 6),
          ('value7', 7), ('owner', 8), ('company', 9), ('restrictions', 10))
DEFAULT_MID = '6d640000000000000000000000000001'
STEPS = ('assign', 'info', 'shares', 'sync', 'add_manager', 'inform_provider', 'owner_change', 'remote_request',
         'remote_proof')
SERVER_CODES = {'internal': 7, 'wrong_password': 10}


# ---- management-information lists -----------------------------------------------------------------------------------

def info_entry(fields):
    """One record as a command (type byte "type", default 0, no class), every field present unless omitted."""
    if 'hex' in fields:
        return bytes.fromhex(fields['hex'])
    omit = {int(p) for p in fields.get('omit', [])}
    params = {}
    for name, pid in FIELDS:
        if pid in omit:
            continue
        if pid == 1:
            params[1] = bytes.fromhex(fields.get(name, '00' * 16))
        else:
            params[pid] = u32(int(fields.get(name, 0)))
    return bcommand_wire.encode(int(fields.get('type', 0)), params)


def info_list(entries, overrun=0, tail=b''):
    """Each entry as a u32 LE length and its bytes; with overrun the last length claims more than follows."""
    data = bytearray(bcommand_wire.prefixed(entries))
    if overrun:
        if entries:
            struct.pack_into('<I', data, len(data) - len(entries[-1]) - 4, len(entries[-1]) + overrun)
        else:
            data += u32(overrun)
    return bytes(data) + tail


def read_info_list(data):
    """The records of a list as field dicts; ValueError names what is wrong."""
    out, at = [], 0
    while at < len(data):
        if len(data) - at < 4:
            raise ValueError('length could not be read, %d bytes left' % (len(data) - at))
        (n,) = struct.unpack_from('<I', data, at)
        if n > len(data) - at - 4:
            raise ValueError('length %d over the %d bytes left' % (n, len(data) - at - 4))
        _, params, _ = bcommand_wire.decode(data[at + 4:at + 4 + n])
        entry = {}
        for name, pid in FIELDS:
            value = params.get(pid)
            if pid == 1:
                entry[name] = value.hex() if value is not None and len(value) == 16 else '00' * 16
            else:
                entry[name] = read_u32(value) or 0
        out.append(entry)
        at += 4 + n
    return out


def key_check(blob, held=None):
    """What a key blob the tool sent holds: public only (no private exponent, no private flag), and whether
    it is the public half of the key the stand-in holds for that account (None when it holds none)."""
    if not blob:
        return {'present': False, 'public_only': False, 'matches_account': None}
    try:
        key = ccrecords.read_rsa_blob(blob)
    except ccrecords.RecordError as e:
        return {'present': True, 'public_only': False, 'error': str(e), 'matches_account': None}
    matches = None
    if held is not None:
        numbers = held.public_key().public_numbers()
        matches = (numbers.n, numbers.e) == (key['n'], key['e'])
    return {'present': True, 'public_only': key['d'] is None and not key['flags'] & ccrecords.FLAG_PRIVATE,
            'flags': key['flags'], 'bits': key['n'].bit_length(), 'matches_account': matches}


def decode_command(data):
    try:
        ctype, params, _ = bcommand_wire.decode(data or b'')
    except bcommand_wire.WireError:
        return None, None, {}
    c = params.get(P_CLASS, b'')
    return (c[0] if len(c) == 1 else 0), ctype, params


class Device:
    def __init__(self, buddy, marrock, management_id, rights, account):
        self.buddy, self.marrock, self.management_id = buddy, marrock, management_id
        self.rights, self.account = rights, account
        self.owner = None


class ManagedDevice:
    def __init__(self, control_center, master, partner, network):
        self.cc, self.master, self.partner, self.network = control_center, master, partner, network

    def attach(self, service):
        self.service = service
        config = service.scenario.get('managed_device')
        self.enabled = config is not None
        self.config = dict(config or {})
        self.scripts = []
        self.devices = {}       # buddy id -> Device
        self.relations = {}     # (device client id, account) -> relation uuid of the last command 10
        self.remote = {}        # device client id -> expected K of its running exchange
        self.managers = {}      # device client id -> {account: relation uuid (hex)} recorded at the provider
        self.last_account = 0
        self.cc.managed = self
        self.network.serve_class(MD_CLASS, self.network_command)
        for ctype, step in ((6, 'add_buddy'), (94, 'public_key'), (25, 'had_connection')):
            service.on_command(3, ctype, lambda conn, params, step=step: self.session_command(step, params))
        for name, function in (('md_script', self.script_op), ('md_clear_scripts', lambda op: self.scripts.clear()),
                               ('md_config', self.config_op), ('md_key_of', self.key_of_op),
                               ('md_enable', lambda op: None)):
            service.on_op(name, enabling(self, function))

    # ---- control lines ------------------------------------------------------------------------------------------
    def script_op(self, op):
        script = op_members(op)
        if script.get('step') not in STEPS:
            raise ValueError('md_script: unknown step %r' % script.get('step'))
        self.scripts.append(script)

    def config_op(self, op):
        self.config.update(op_members(op))

    def key_of_op(self, op):
        """The next public-key answer for "account" carries the key of "key_of" (a key the tool must refuse
        to take for the account it asked about)."""
        other = self.partner.private_key(int(op['key_of']))
        if other is None:
            raise ValueError('md_key_of: no key held for account %s' % op['key_of'])
        from partnerlist import public_blob
        script = {'type': 94, 'params': {'201': public_blob(other.public_key()).hex()}, 'times': int(op.get('times', 1))}
        if op.get('names_other', True):
            # The answer says whose key it is: the other account's.
            script['u32s'] = {'200': int(op['key_of'])}
        self.partner.script_op(script)

    def find_script(self, step, mode=None):
        def fits(script):
            return script['step'] == step and ('mode' not in script or int(script['mode']) == mode)
        return use_first(self.scripts, fits) or {}

    # ---- who is who ---------------------------------------------------------------------------------------------
    def own_account(self):
        if self.master.identity is not None:
            return self.master.identity[0]
        return self.last_account

    def session_pair(self):
        identity = self.master.identity
        return (identity[0], identity[1]) if identity else (self.last_account, 0)

    def marrock_of(self, buddy):
        """The device client id of a computer: the partner list's record, else the configured one."""
        account = self.own_account()
        the = self.partner.lists.get(account)
        record = the.buddies.get(buddy) if the is not None else None
        if record is not None and getattr(record, 'marrock', 0):
            return record.marrock
        return int(self.config.get('marrock', 123456789))

    def device_by_marrock(self, marrock):
        for device in self.devices.values():
            if device.marrock == marrock:
                return device
        return None

    def entry_of(self, device, **changes):
        fields = {'management_id': device.management_id, 'buddy': device.buddy, 'rights': device.rights,
                  'marrock': device.marrock, 'account': device.account,
                  'owner': device.owner if device.owner is not None else self.config.get('owner', device.account)}
        for name in ('options', 'value7', 'company', 'restrictions'):
            fields[name] = int(self.config.get(name, 0))
        fields.update(changes)
        return fields

    def new_device(self, buddy, marrock, account):
        device = Device(buddy, marrock, self.config.get('management_id', DEFAULT_MID),
                        int(self.config.get('rights', 7)), account)
        self.devices[buddy] = device
        return device

    # ---- the control center's functions ---------------------------------------------------------------------------
    def serves(self, fn, params):
        if not self.enabled:
            return False
        if fn == 2:
            return True
        if fn in (3, 4):
            cls, _, _ = decode_command(params.get(3))
            return cls == MD_CLASS and (fn == 4 or read_u32(params.get(2)) == PROVIDER)
        return False

    def step(self, name, **details):
        self.service.event('md_step', detail=name, step=name, **details)

    def send(self, params, note):
        self.service.send(self.service.current, 1, 71, params, note='managed device: ' + note)

    def later(self, script, function):
        delay = float(script.get('delay', 0))
        if delay > 0:
            self.service.after(delay, function)
        else:
            function()

    def function(self, conn, fn, params):
        if fn == 2:
            self.assign_local(params)
            return
        cls, ctype, command = decode_command(params.get(3))
        number = read_u32(params.get(4))
        info = params.get(5 if fn == 3 else 6)
        account_info = {}
        if info:
            try:
                fields = ccrecords.decode_account_info(info)
                account_info = {'context_id': fields.get('context_id'), 'info_account': fields.get('account_id'),
                                'info_session': fields.get('session_id')}
            except (bcommand_wire.WireError, ccrecords.RecordError) as e:
                account_info = {'info_error': str(e)}
        if fn == 3:
            self.provider_command(ctype, command, number, account_info)
        else:
            self.device_command(read_u32(params.get(2)), read_u32(params.get(5)), ctype, command, number,
                                account_info)

    @staticmethod
    def action_of(script):
        action = script.get('do', 'answer')
        if action not in ('answer', 'error', 'silence'):
            raise ValueError('unknown "do" %r' % action)
        if action == 'answer' and ('answer_type' in script or 'answer_class' in script):
            return 'wrong_type'
        return action

    def result(self, number, script, answer=b'', step=''):
        """The send result of one step as scripted (its md_step event is already in the record)."""
        action = self.action_of(script)
        if action == 'silence':
            return
        if action == 'error':
            params = ccrecords.send_result_params(number, int(script.get('value', 1)),
                                                  script.get('category', 'ManagedDevice'))
        else:
            if action == 'wrong_type':
                _, _, answer_params = decode_command(answer) if answer else (None, None, {})
                answer_params = dict(answer_params)
                answer_params[P_CLASS] = u8(int(script.get('answer_class', MD_CLASS)))
                answer = bcommand_wire.encode(int(script.get('answer_type', 9)), answer_params)
            params = ccrecords.send_result_params(number, answer=answer)
        self.later(script, lambda: self.send(params, '%s %s' % (step, action)))

    # ---- fn 2 and the manager-added packet ------------------------------------------------------------------------
    def assign_local(self, params):
        account, buddy = read_u32(params.get(2)), read_u32(params.get(4))
        uuid = params.get(6, b'')
        self.last_account = account or self.last_account
        script = self.find_script('assign')
        key = key_check(params.get(5), self.partner.private_key(account))
        accepted = bool(script.get('accept', True))
        action = script.get('do', 'answer')
        if action == 'silence':
            outcome = 'silence'
        else:
            outcome = 'answer' if accepted else 'refuse'
        own = self.own_account()
        self.step('assign_local', account=account, account_ok=account == own, manager_value=read_u32(params.get(3)),
                  computer=buddy, key=key, uuid=uuid.hex(), param_ids=sorted(k for k in params if k < 240),
                  answer=outcome)
        if outcome == 'silence':
            return
        device = None
        if accepted:
            device = self.devices.get(buddy) or self.new_device(buddy, self.marrock_of(buddy), account)

        def answer():
            self.send({1: u32(2), 6: uuid, 7: u8(1 if accepted else 0)}, 'assign %s' % outcome)
            added = script.get('manager_added', True)
            if device is not None and added is not False:
                self.manager_added(device, added if isinstance(added, dict) else {})
        self.later(script, answer)

    def manager_added(self, device, changes):
        account, session = self.session_pair()
        op = {'type': MANAGER_ADDED, 'buddy': device.buddy, 'device': device.marrock, 'rights': device.rights,
              'management_id': device.management_id, 'account': account, 'session': session, 'ack': 0,
              'sender': device.marrock, 'note': 'managed device: manager added'}
        if 'identity' in changes:
            # The identity modes of the control center change the session's own pair.
            op.pop('account')
            op.pop('session')
        op.update({k: v for k, v in changes.items() if k != 'delay'})

        def push():
            registered = any(r['class'] == MD_CLASS and r['type'] == MANAGER_ADDED for r in self.cc.registrations)
            self.step('manager_added', buddy=op['buddy'], device=op['device'], rights=op['rights'],
                      management_id=op['management_id'], identity=op.get('identity', 'session'),
                      registered=registered)
            self.cc.device_packet(op)
        delay = float(changes.get('delay', 0))
        if delay > 0:
            self.service.after(delay, push)
        else:
            push()

    # ---- provider 7 ---------------------------------------------------------------------------------------------
    def provider_command(self, ctype, command, number, account_info):
        if ctype == 8:
            mode = read_u32(command.get(1))
            if mode == 4:
                self.shares(command, number, account_info)
            else:
                self.information(mode, command, number, account_info)
        elif ctype == 4:
            self.inform_provider(command, number, account_info)
        else:
            self.step('provider_other', command_type=ctype, params=params_hex(command), answer='answer')
            self.result(number, {}, step='provider_other')

    def list_answer(self, script, entries):
        """(answer command, the entries as written) of a list step."""
        written = [dict(e) for e in script.get('entries', entries)]
        if 'list_hex' in script:
            data = bytes.fromhex(script['list_hex'])
        else:
            data = info_list([info_entry(e) for e in written], int(script.get('overrun', 0)),
                             bytes.fromhex(script.get('tail_hex', '')))
        params = {P_CLASS: u8(MD_CLASS)}
        if not script.get('omit_list'):
            params[2] = data
        return bcommand_wire.encode(9, params), written, data

    def information(self, mode, command, number, account_info):
        buddy = read_u32(command.get(2))
        script = self.find_script('info', mode)
        if mode == 2:
            device = self.devices.get(buddy)
            entries = [self.entry_of(device)] if device is not None else []
        else:
            entries = [self.entry_of(d) for d in self.devices.values()]
        answer, written, data = self.list_answer(script, entries)
        action = self.action_of(script)
        self.step('info', mode=mode, buddy=buddy, param_ids=sorted(k for k in command if k < 240),
                  entries=written, list=data.hex(), answer=action, **account_info)
        self.result(number, script, answer, step='info')

    def shares(self, command, number, account_info):
        buddy, group = read_u32(command.get(2)), read_u32(command.get(3))
        script = self.find_script('shares')
        device = self.devices.get(buddy)
        own = self.own_account()
        if device is None:
            device = Device(buddy, self.marrock_of(buddy), self.config.get('management_id', DEFAULT_MID),
                            int(self.config.get('rights', 7)), own)
        managers = self.managers.get(device.marrock, {})
        listed = self.config.get('shares', [{'account': own, 'management_id': device.management_id}])
        entries = []
        for line in listed:
            account = int(line.get('account', own))
            # An account that a command 4 made a manager since is listed with its relation.
            mid = line.get('management_id', managers.get(account, '00' * 16))
            entries.append(self.entry_of(device, **dict(line, account=account, management_id=mid)))
        answer, written, data = self.list_answer(script, entries)
        action = self.action_of(script)
        self.step('shares', buddy=buddy, group=group, entries=written, list=data.hex(), answer=action,
                  management_id_ok=account_info.get('context_id') == device.management_id, **account_info)
        self.result(number, script, answer, step='shares')

    def inform_provider(self, command, number, account_info):
        account, rights = read_u32(command.get(2)), read_u32(command.get(4))
        marrock, relation, buddy = read_u32(command.get(3)), command.get(1, b''), read_u32(command.get(6))
        script = self.find_script('inform_provider')
        earlier = self.relations.get((marrock, account))
        action = self.action_of(script)
        if action == 'answer' or (action == 'error' and int(script.get('value', 1)) == 5):
            # "Already recorded" leaves the manager recorded too.
            self.managers.setdefault(marrock, {})[account] = relation.hex()
        self.step('inform_provider', account=account, rights=rights, marrock=marrock, relation=relation.hex(),
                  buddy=buddy, same_relation=earlier is not None and earlier == relation,
                  order=[k for k in command if k < 240], answer=action, **account_info)
        self.result(number, script, step='inform_provider')

    # ---- devices ------------------------------------------------------------------------------------------------
    def device_command(self, marrock, routing, ctype, command, number, account_info):
        common = dict(marrock=marrock, routing=routing, routing_ok=routing == ROUTING, **account_info)
        if ctype == 11:
            script = self.find_script('sync')
            self.step('sync', param_ids=sorted(k for k in command if k < 240), answer=self.action_of(script),
                      **common)
            self.result(number, script, step='sync')
        elif ctype == 10:
            account, rights = read_u32(command.get(2)), read_u32(command.get(3))
            relation, buddy, blob = command.get(1, b''), read_u32(command.get(4)), command.get(5)
            key = key_check(blob, self.partner.private_key(account))
            self.relations[(marrock, account)] = relation
            script = self.find_script('add_manager')
            self.step('add_manager', account=account, rights=rights, relation=relation.hex(), buddy=buddy, key=key,
                      order=[k for k in command if k < 240], answer=self.action_of(script), **common)
            self.result(number, script, step='add_manager')
        elif ctype == 51:
            owner = read_u32(command.get(1))
            script = self.find_script('owner_change')
            action = self.action_of(script)
            device = self.device_by_marrock(marrock)
            if action == 'answer' and device is not None:
                device.owner = owner
            self.step('owner_change', owner=owner, answer=action, **common)
            self.result(number, script, step='owner_change')
        else:
            self.step('device_other', command_type=ctype, params=params_hex(command), answer='answer', **common)
            self.result(number, {}, step='device_other')

    # ---- class 3 steps (answered by the partner-list module) ------------------------------------------------------
    def session_command(self, step, params):
        if not self.enabled:
            return
        if step == 'public_key':
            self.step(step, account=read_u32(params.get(200)))
        elif step == 'had_connection':
            self.step(step, buddy=read_u32(params.get(18)), had_connection=params.get(50, b'').hex())
        else:
            self.step(step, computer=read_u32(params.get(7)), group=read_u32(params.get(17)))

    # ---- another computer's assignment through the secure network --------------------------------------------------
    def remote_login(self):
        remote = self.config.setdefault('remote', {})
        if 'salt' not in remote:
            remote['salt'] = os.urandom(16).hex()
        return remote.get('user', 'device'), remote.get('password', 'device-pw'), bytes.fromhex(remote['salt'])

    @staticmethod
    def step_answer(step, params=None, script=None):
        """A type-25 answer; a script may replace parameters ("params": {id: hex}), drop some ("omit") or
        send a B that is a multiple of the group's prime ("b_multiple_of_n": k)."""
        import crypto_srp
        script = script or {}
        out = {P_CLASS: u8(MD_CLASS), 1: u32(step)}
        out.update(params or {})
        if 'b_multiple_of_n' in script:
            out[3] = crypto_srp.to_bytes(int(script['b_multiple_of_n']) * crypto_srp.N)
        out.update({int(k): bytes.fromhex(v) for k, v in script.get('params', {}).items()})
        for pid in script.get('omit', []):
            out.pop(int(pid), None)
        return bcommand_wire.encode(25, out)

    def scripted_step(self, script):
        """The answer a remote-step script asks for instead of the normal one, or None."""
        action = script.get('do', 'answer')
        if action == 'silence':
            return 'silence', False
        if action == 'error':
            return 'code', self.step_answer(4, {9: u32(int(script.get('code', 7)))}, script)
        if action == 'wrong_step':
            return 'wrong_step', self.step_answer(int(script.get('answer_step', 3)), None, script)
        return None

    def network_command(self, conn, data, destination):
        if not self.enabled:
            return None
        cls, ctype, command = decode_command(data)
        if ctype != 25:
            return None
        step = read_u32(command.get(1))
        if step == 1:
            return self.remote_request(destination, command)
        if step == 3:
            return self.remote_proof(destination, command)
        self.step('remote_other', destination=destination, remote_step=step, answer='code')
        return self.step_answer(4, {9: u32(SERVER_CODES['internal'])})

    def remote_request(self, destination, command):
        import accountlogin
        a_bytes = command.get(3, b'')
        script = self.find_script('remote_request')
        user, password, salt = self.remote_login()
        scripted = self.scripted_step(script)
        values = accountlogin.server_values(accountlogin.verifier(salt, user, password), a_bytes) if a_bytes else None
        if scripted is not None:
            action, answer = scripted
        elif values is None:
            action, answer = 'code', self.step_answer(4, {9: u32(SERVER_CODES['internal'])})
        else:
            b_bytes, k = values
            self.remote[destination] = k
            action, answer = 'answer', self.step_answer(2, {2: salt, 3: b_bytes, 7: wide(user)}, script)
        self.step('remote_request', destination=destination, a_length=len(a_bytes),
                  order=[k for k in command if k < 240], answer=action)
        return answer

    def remote_proof(self, destination, command):
        account, buddy, k = read_u32(command.get(4)), read_u32(command.get(8)), command.get(6, b'')
        expected = self.remote.pop(destination, None)
        k_ok = expected is not None and hmac.compare_digest(k, expected)
        script = self.find_script('remote_proof')
        scripted = self.scripted_step(script)
        if scripted is not None:
            action, answer = scripted
        elif k_ok:
            action, answer = 'answer', self.step_answer(5, None, script)
        else:
            action, answer = 'code', self.step_answer(4, {9: u32(SERVER_CODES['wrong_password'])})
        self.step('remote_proof', destination=destination, account=account, account_ok=account == self.own_account(),
                  computer=buddy, key=key_check(command.get(5), self.partner.private_key(account)), k_ok=k_ok, k=k.hex(),
                  order=[p for p in command if p < 240], answer=action)
        if action == 'answer':
            device = self.devices.get(buddy) or self.new_device(buddy, destination, account)
            added = script.get('manager_added', self.config.get('manager_added_after_remote', True))
            if added is not False:
                # After the acknowledgement that carries the success.
                changes = added if isinstance(added, dict) else {}
                self.service.after(float(changes.get('delay', 0)),
                                   lambda: self.manager_added(device, dict(changes, delay=0)))
        return answer


def handle(request):
    if request.get('op') == 'list':
        entries = [info_entry(e) for e in request.get('entries', [])]
        return {'hex': info_list(entries, int(request.get('overrun', 0)),
                                 bytes.fromhex(request.get('tail_hex', ''))).hex()}
    if request.get('op') == 'read':
        try:
            return {'entries': read_info_list(bytes.fromhex(request['hex']))}
        except (ValueError, bcommand_wire.WireError) as e:
            return {'error': str(e)}
    return {'error': 'unknown op %r' % request.get('op')}


def main():
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(handle(json.loads(line)), sort_keys=True), flush=True)


if __name__ == '__main__':
    main()
