"""Secure-network area: network commands the tool hands over (75) are
acknowledged (76) by rules from the scenario or control lines; handler
registrations (78/79) are kept; network commands for them are delivered (80)
and their answers (81) decoded.

Scenario key "secure_network": {"rules": [rule, ...]} where a rule is
  {"match": {"destination": D, "class": C, "type": T},   all optional
   "answer": {"class": C, "type": T, "params": {...}}   the answer command (default: the sent command itself)
   "answer_hex": "..."                                  or its wire form as given (malformed on purpose)
   "omit_answer": true                                  no parameter 1
   "error": E, "category": "system"                     parameters 3 and 4 (default 0 and "system")
   "no_ack": true                                       never acknowledge
   "delay": seconds                                     acknowledge later
   "times": N}                                          use the rule N times, then drop it
The first rule that matches wins; without one the command is acknowledged
with itself, error 0, category "system"."""
import bcommand_wire
from core import add_rule, command_class, encode_command, op_members, params_from_json, params_hex, read_i32, \
    read_u32, u32, i32, use_first


def decode_command(data):
    if data is None:
        return None
    try:
        ctype, params, used = bcommand_wire.decode(data)
    except bcommand_wire.WireError as e:
        return {'error': str(e)}
    out = {'class': command_class(params), 'type': ctype, 'params': params_hex(params),
           'order': list(params.keys())}
    if used != len(data):
        out['trailing'] = len(data) - used
    return out


def build_command(description):
    return encode_command(int(description.get('class', 0)), int(description.get('type', 0)),
                          params_from_json(description.get('params')))


class SecureNetwork:
    def attach(self, service):
        self.service = service
        self.rules = list(service.scenario.get('secure_network', {}).get('rules', []))
        self.registrations = {}  # registration id (hex) -> class
        self.destinations = {}  # destination id -> function(conn, command bytes) -> answer bytes or None
        self.classes = {}  # command class -> function(conn, command bytes, destination) -> answer bytes or None
        service.on_command(1, 75, self.network_command)
        service.on_command(1, 78, self.register)
        service.on_command(1, 79, self.unregister)
        service.on_op('sn_rule', self.add_rule)
        service.on_op('sn_clear_rules', lambda op: self.rules.clear())
        service.on_op('sn_ack', self.manual_ack)
        service.on_op('sn_deliver', self.deliver)

    def serve_destination(self, destination, function):
        """A module that plays the service behind a destination answers its
        commands; a matching rule still comes first."""
        self.destinations[destination] = function

    def serve_class(self, cls, function):
        """The same for commands of one class whatever their destination (a device's client id, say);
        the function returns None to leave a command to the default acknowledgement, or False to send none."""
        self.classes[cls] = function

    def decode(self, cls, ctype, params):
        if cls != 1:
            return None
        if ctype == 75:
            return {'command': decode_command(params.get(1)), 'destination': read_u32(params.get(2)),
                    'callback_id': read_u32(params.get(3))}
        if ctype == 76:
            return {'answer': decode_command(params.get(1)), 'callback_id': read_u32(params.get(2)),
                    'error': read_i32(params.get(3)), 'category': params.get(4, b'').decode('latin-1')}
        if ctype in (78, 79):
            out = {'registration': params.get(1, b'').hex()}
            if ctype == 78:
                out['command_class'] = read_u32(params.get(2))
            return out
        if ctype == 81:
            return {'answer_id': read_u32(params.get(1)), 'result': read_u32(params.get(2)),
                    'bytes': params.get(3, b'').hex(), 'has_bytes': 3 in params,
                    'command': decode_command(params.get(3)) if params.get(3) else None}
        return None

    # ---- acknowledgements ---------------------------------------------------------------------------------------
    def add_rule(self, op):
        add_rule(self.rules, op_members(op))

    def find_rule(self, destination, command):
        def fits(rule):
            match = rule.get('match', {})
            if 'destination' in match and match['destination'] != destination:
                return False
            if command is None or 'error' in command:
                # A command that does not decode has no class or type to match.
                return 'class' not in match and 'type' not in match
            return all(match[key] == command[key] for key in ('class', 'type') if key in match)
        return use_first(self.rules, fits) or {}

    def network_command(self, conn, params):
        callback_id = read_u32(params.get(3))
        destination = read_u32(params.get(2))
        command = decode_command(params.get(1))
        rule = self.find_rule(destination, command)
        if not rule and command is not None and 'error' not in command and command['class'] in self.classes:
            answer = self.classes[command['class']](conn, params.get(1, b''), destination)
            if answer is False:
                self.service.event('sn_no_ack', conn, str(callback_id))
                return
            if answer is not None:
                rule = {'answer_hex': answer.hex()}
        if not rule and destination in self.destinations:
            answer = self.destinations[destination](conn, params.get(1, b''))
            if answer is None:
                self.service.event('sn_no_ack', conn, str(callback_id))
                return
            rule = {'answer_hex': answer.hex()}
        if rule.get('no_ack'):
            self.service.event('sn_no_ack', conn, str(callback_id))
            return
        ack = self.ack_params(callback_id, rule, params.get(1, b''))
        self.service.send_after(float(rule.get('delay', 0)), conn, 1, 76, ack, 'acknowledgement')

    def ack_params(self, callback_id, rule, sent):
        ack = {2: u32(callback_id if callback_id is not None else 0), 3: i32(int(rule.get('error', 0))),
               4: rule.get('category', 'system').encode('latin-1')}
        if 'answer_hex' in rule:
            ack[1] = bytes.fromhex(rule['answer_hex'])
        elif 'answer' in rule:
            ack[1] = build_command(rule['answer'])
        elif not rule.get('omit_answer'):
            ack[1] = sent
        if rule.get('omit_answer'):
            ack.pop(1, None)
        if rule.get('omit_category'):
            ack.pop(4, None)
        return ack

    def manual_ack(self, op):
        """{"op":"sn_ack","callback_id":N, rule members...}"""
        self.service.send(self.service.current, 1, 76, self.ack_params(int(op['callback_id']), op, b''),
                          note='acknowledgement')

    # ---- registrations and delivered network commands -------------------------------------------------------------
    def register(self, conn, params):
        self.registrations[params.get(1, b'').hex()] = read_u32(params.get(2))

    def unregister(self, conn, params):
        self.registrations.pop(params.get(1, b'').hex(), None)

    def deliver(self, op):
        """{"op":"sn_deliver", "registration": hex | "class": C (latest registration of that class),
            "payload": {"class","type","params"} | "payload_hex", "answer_id": N,
            "routing": [v1, v2, v4], "omit_registration": bool, "envelope_hex": raw parameter 2}"""
        if 'registration' in op:
            registration = op['registration']
        elif 'class' in op:
            found = [r for r, c in self.registrations.items() if c == int(op['class'])]
            if not found:
                self.service.event('control_error', detail='no registration for class %s' % op['class'])
                return
            registration = found[-1]
        else:
            registration = '00' * 16
        if 'envelope_hex' in op:
            envelope = bytes.fromhex(op['envelope_hex'])
        else:
            payload = bytes.fromhex(op['payload_hex']) if 'payload_hex' in op else build_command(op.get('payload', {}))
            routing = op.get('routing', [0, 0, 0])
            envelope = bcommand_wire.encode(0, {1: u32(routing[0]), 2: u32(routing[1]), 3: payload,
                                                4: u32(routing[2]), 5: u32(int(op.get('answer_id', 1)))})
        params = {2: envelope}
        if not op.get('omit_registration'):
            params[1] = bytes.fromhex(registration)
        self.service.send(self.service.current, 1, 80, params, note='network command')
