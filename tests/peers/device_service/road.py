"""The device service's answers to the tool's switches: it reports a setting
the tool asked to change back (Control 3), and a microservice switch (Control
128, 1 = service 0 rule engine / 1 edge management, 2 = 1 on / 0 off) as the
service's setting of that microservice.

Scenario key `road` (each part optional):
  {"echo": {"<setting>": {"after": s, "report": "same"|"opposite"|"never"}},
   "switches": {"after": s, "report": "same"|"opposite"|"never"}}
A setting without an `echo` entry is not reported back. Events `road_report`
(`setting`, `value`) when a report goes out; switch commands are decoded as
`service`, `on`."""
from core import read_i32, read_wide
import values

SWITCH_SETTINGS = {0: 'IotRuleEngineEnabled', 1: 'IotEdgeManagementEnabled'}


class Road:
    def attach(self, service):
        self.service = service
        service.on_command(1, 3, self.setting_written)
        service.on_command(1, 128, self.switched)

    def config(self):
        return self.service.scenario.get('road') or {}

    def decode(self, cls, ctype, params):
        if cls == 1 and ctype == 128:
            return {'service': read_i32(params.get(1)), 'on': read_i32(params.get(2))}
        return None

    def report_later(self, rule, name, value):
        how = rule.get('report', 'same')
        if how == 'never':
            return
        if how == 'opposite':
            value = not value

        def report():
            self.service.event('road_report', detail=name, setting=name, value=value)
            self.service.ops['setting']({'op': 'setting', 'name': name, 'type': 'bool', 'value': value})
        self.service.after(float(rule.get('after', 0)), report)

    def setting_written(self, conn, params):
        name = read_wide(params.get(1))
        rule = (self.config().get('echo') or {}).get(name)
        if rule is None or 2 not in params:
            return
        decoded = values.decode(params.get(2), params.get(5))
        self.report_later(rule, name, bool(decoded.get('value')))

    def switched(self, conn, params):
        rule = self.config().get('switches')
        name = SWITCH_SETTINGS.get(read_i32(params.get(1)))
        if rule is None or name is None:
            return
        self.report_later(rule, name, read_i32(params.get(2)) == 1)
