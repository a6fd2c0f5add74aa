"""The device service's reactions on the tool's main road: the writes it confirms by pushing the setting back,
the device switches (Control 128), removing the managers (Control 71 fn 8) with what the service pushes after
it, the settings pushed once a local assignment (fn 2) was accepted, the owner-right request (fn 7, recorded
only) and the "logged in" push the tool waits for at start.

The module is active once the scenario has the key "road" (an empty object will do) or a control line
{"op":"road", ...members} came, which also changes the members while running; inactive, it does nothing.
Scenario key "road" (every member optional):
  {"announce": true                    ahead of the router's answer, push every entry of the scenario's global_conf (the
                                        service's own values, some of which the tool takes only from it)
   "logged_in_after_ms": N | null      push "Is_Logged_In" true N ms after the link is up (null: not pushed)
   "echo": {"<setting>": {"do": "echo"|"never"|"opposite", "delay_ms": N}, ...}
        how a write of a setting by the tool is confirmed; defaults: "EulaAccepted" and "IoTMonitorEnabled"
        echoed at once, other settings never
   "switches": {"do": "echo"|"never"|"opposite", "delay_ms": N}
        Control 128 {1 = i32 service (0 rule engine, 1 edge management), 2 = i32 on/off} ->
        "IotRuleEngineEnabled" / "IotEdgeManagementEnabled" pushed as a bool
   "unmanage": {"managed_false": true, "managed_false_ms": 0, "deprovision": true, "deprovision_ms": 0,
                "metadata_deleted": true, "metadata_ms": 0}
        after the control center's fn 8 answer: "IsManagedDevice" false; when monitoring is on (the
        last "IoTMonitorEnabled" known here is true), "CloudDeprovisionCommandSend" true and then
        "MonitoringMetaDataDeleted" true, each left out (false) or delayed as given
   "assigned": {"push": true, "delay_ms": 0, "owner_account": A, "owner_name": "...", "rights": 7}
        once fn 2 was accepted: "IsManagedDevice" true, "OwningManagerAccountID" (default: the session's
        account), "OwningManagerAccountName" (default: that login account's name),
        "OwningManagerAccountRights"}

What the service knows of the settings starts from the scenario's global_conf entries and follows the tool's
writes and the pushes of this module. Events: "road_write" (setting, value, reaction), "road_switch" (service,
on, reaction), "road_unmanage" (monitoring, pushes), "road_assigned" (account, owner_name, rights, computer),
"road_value_pair" (p2, p3), "road_push" (name, value) for every setting this module pushes, "road_write_refused"
(setting, value, destination, keeper) for a write not addressed (parameter 253) to the process that keeps the
setting: "IoTMonitorEnabled" is kept by the process of type 4, every other setting by the service (type 1);
"road_switch_refused" (service, on, destination) for a switch not addressed to the process of type 4."""
from core import TOOL, ROUTER, op_members, read_i32, read_u32, read_wide, u32, wide
import values

# The process that keeps a setting the tool may write; every other setting is kept by the service itself (the
# router). A write addressed elsewhere never reaches the keeper, so it is refused: logged, not applied, not echoed.
KEEPERS = {'IoTMonitorEnabled': 4}
DEFAULT_ECHO = {'EulaAccepted': {'do': 'echo', 'delay_ms': 0}, 'IoTMonitorEnabled': {'do': 'echo', 'delay_ms': 0}}
# Types of the settings file's entries as pushed values.
FILE_TYPES = {'bool': 'bool', 'int32': 'i32', 'int64': 'i64', 'string': 'string', 'bytes': 'bytes'}
SWITCH_KEEPER = 4
SWITCH_SETTINGS = {0: 'IotRuleEngineEnabled', 1: 'IotEdgeManagementEnabled'}


class Road:
    def __init__(self, master, login, managed):
        # The session's identity (account master), its login names (login) and the devices the managed-device
        # module accepted decide what the assignment pushes carry.
        self.master, self.login, self.managed = master, login, managed

    def attach(self, service):
        self.service = service
        self.config = {}
        self.enabled = 'road' in service.scenario
        self.configure(service.scenario.get('road') or {})
        self.known = {}
        self.announced = []
        conf = service.scenario.get('global_conf')
        if isinstance(conf, dict):
            for entry in conf.get('entries', []):
                self.known[entry['name']] = entry.get('value')
                kind = FILE_TYPES.get(entry.get('type'))
                if kind is not None:
                    self.announced.append((entry['name'], kind, entry.get('value')))
        for cls, ctype, function in ((1, 3, self.setting_written), (1, 128, self.switch), (1, 71, self.function)):
            service.on_command(cls, ctype, self.when_enabled(function))
        service.on_op('road', self.road_op)

    def when_enabled(self, function):
        def run(conn, params):
            if self.enabled:
                function(conn, params)
        return run

    def road_op(self, op):
        self.enabled = True
        self.configure(op_members(op))

    def configure(self, members):
        for key, value in members.items():
            if key == 'echo':
                self.config.setdefault('echo', {}).update(value)
            else:
                self.config[key] = value

    def decode(self, cls, ctype, params):
        if cls == 1 and ctype == 128:
            return {'service': read_i32(params.get(1)), 'on': read_i32(params.get(2))}
        return None

    # ---- settings -------------------------------------------------------------------------------------------------
    def push(self, name, kind, value, conn=None):
        conn = conn or self.service.current
        if conn is None:
            return
        data, descriptor = values.encode(kind, value)
        params = {1: wide(name), 5: descriptor.to_bytes(8, 'little'), 243: u32(ROUTER), 253: u32(TOOL)}
        if data is not None:
            params[2] = data
        self.known[name] = value
        self.service.event('road_push', detail=name, value=value)
        self.service.send(conn, 1, 3, params, note='road: %s' % name)

    def later(self, milliseconds, function):
        milliseconds = float(milliseconds or 0)
        if milliseconds > 0:
            self.service.after(milliseconds / 1000.0, function)
        else:
            function()

    def before_answer(self, conn):
        # Ahead of the router's answer, so that the tool holds the service's values before its link is up
        # and its wizard starts reading them.
        if self.enabled and self.config.get('announce', True):
            for name, kind, value in self.announced:
                self.push(name, kind, value, conn)

    def on_connected(self, conn):
        delay = self.config.get('logged_in_after_ms')
        if self.enabled and delay is not None:
            self.later(delay, lambda: conn.open and self.push('Is_Logged_In', 'bool', True))

    def setting_written(self, conn, params):
        name = read_wide(params.get(1))
        if name is None or 2 not in params:
            return
        value = values.decode(params.get(2), params.get(5))
        kind, written = value.get('type'), value.get('value')
        keeper = KEEPERS.get(name, ROUTER)
        destination = read_u32(params.get(253))
        if destination is None or destination & keeper == 0:
            self.service.event('road_write_refused', conn, name, setting=name, value=written, destination=destination,
                               keeper=keeper)
            return
        self.known[name] = written
        rule = dict(DEFAULT_ECHO.get(name, {'do': 'never'}))
        rule.update(self.config.get('echo', {}).get(name, {}))
        action = rule.get('do', 'never')
        self.service.event('road_write', conn, name, setting=name, value=written, reaction=action)
        if action == 'never' or kind not in values.DESCRIPTORS:
            return
        answer = written
        if action == 'opposite':
            answer = (not written) if kind == 'bool' else (0 if written else 1)
        self.later(rule.get('delay_ms', 0), lambda: conn.open and self.push(name, kind, answer))

    def switch(self, conn, params):
        service, on = read_i32(params.get(1)), read_i32(params.get(2))
        destination = read_u32(params.get(253))
        if destination is None or destination & SWITCH_KEEPER == 0:
            # The microservices' switch is the business of the process of type 4; nobody else acts on it.
            self.service.event('road_switch_refused', conn, str(service), service=service, on=on,
                               destination=destination)
            return
        rule = self.config.get('switches', {})
        action = rule.get('do', 'echo')
        self.service.event('road_switch', conn, str(service), service=service, on=on, reaction=action)
        name = SWITCH_SETTINGS.get(service)
        if name is None or on is None or action == 'never':
            return
        value = bool(on) if action == 'echo' else not on
        self.later(rule.get('delay_ms', 0), lambda: conn.open and self.push(name, 'bool', value))

    # ---- control-center functions ---------------------------------------------------------------------------------
    def function(self, conn, params):
        fn = read_u32(params.get(1))
        if fn == 8:
            self.unmanage(conn)
        elif fn == 7:
            self.service.event('road_value_pair', conn, '', p2=read_u32(params.get(2)), p3=read_u32(params.get(3)))
        elif fn == 2:
            self.assigned(conn, read_u32(params.get(4)))

    def unmanage(self, conn):
        rule = dict({'managed_false': True, 'deprovision': True, 'metadata_deleted': True},
                    **self.config.get('unmanage', {}))
        monitoring = bool(self.known.get('IoTMonitorEnabled'))
        pushes = []
        if rule['managed_false']:
            pushes.append(('IsManagedDevice', rule.get('managed_false_ms', 0)))
        if monitoring and rule['deprovision']:
            pushes.append(('CloudDeprovisionCommandSend', rule.get('deprovision_ms', 0)))
            if rule['metadata_deleted']:
                pushes.append(('MonitoringMetaDataDeleted', rule.get('metadata_ms', 0)))
        self.service.event('road_unmanage', conn, '', monitoring=monitoring, pushes=[p[0] for p in pushes])
        for name, delay in pushes:
            value = name != 'IsManagedDevice'
            self.later(delay, lambda name=name, value=value: conn.open and self.push(name, 'bool', value))

    def assigned(self, conn, computer):
        rule = dict({'push': True}, **self.config.get('assigned', {}))
        # The managed-device module keeps a device only for an assignment it accepts.
        accepted = self.managed is None or not self.managed.enabled or computer in self.managed.devices
        if not accepted or not rule['push']:
            self.service.event('road_assigned', conn, 'not pushed', computer=computer, accepted=accepted)
            return
        account = rule.get('owner_account')
        if account is None:
            account = self.master.identity[0] if self.master.identity is not None else 0
        name = rule.get('owner_name')
        if name is None:
            name = next((a.name or '' for a in (self.login.accounts if self.login else []) if a.account == account),
                        '')
        rights = int(rule.get('rights', 7))
        self.service.event('road_assigned', conn, 'pushed', computer=computer, account=account, owner_name=name,
                           rights=rights)

        def push():
            if not conn.open:
                return
            self.push('IsManagedDevice', 'bool', True)
            self.push('OwningManagerAccountID', 'i32', account)
            self.push('OwningManagerAccountName', 'string', name)
            self.push('OwningManagerAccountRights', 'i32', rights)
        self.later(rule.get('delay_ms', 0), push)
