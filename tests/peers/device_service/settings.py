"""Settings area: setting announcements in both directions (Control 3), the
flag notification (23), the forwarded wake-up (70) and the goodbye (22) are
decoded into the record; the op "setting" pushes a typed value to the tool."""
from core import TOOL, ROUTER, read_u32, read_wide, u32, wide
import values


class Settings:
    def attach(self, service):
        self.service = service
        service.on_op('setting', self.push)

    def on_connected(self, conn):
        """Scenario key keep_alive: {"interval": seconds, "settings": [{"name","type","value"}, ...]}
        (default: "Is_Logged_In" true) pushes the settings at once once the link is up and again every
        interval while the connection stays open; an interval of 0 pushes once."""
        keep = self.service.scenario.get('keep_alive')
        if not keep:
            return
        items = keep.get('settings') or [{'name': 'Is_Logged_In', 'type': 'bool', 'value': True}]
        interval = float(keep.get('interval', 0))

        def push():
            if not conn.open or self.service.current is not conn:
                return
            for item in items:
                self.push(dict(item, op='setting'))
            if interval > 0:
                self.service.after(interval, push)
        push()

    def decode(self, cls, ctype, params):
        if cls != 1:
            return None
        if ctype == 3:
            out = {'name': read_wide(params.get(1))}
            if 2 in params or 5 in params:
                out.update(values.decode(params.get(2), params.get(5)))
            if 4 in params or 6 in params:
                previous = values.decode(params.get(4), params.get(6))
                out['previous'] = previous.get('value')
                out['previous_type'] = previous['type']
                out['previous_descriptor'] = previous['descriptor']
            return out
        if ctype == 23:
            return {'id': read_u32(params.get(1)), 'value': params[4][0] if len(params.get(4, b'')) == 1 else None}
        if ctype == 70:
            return {str(i): (params[i].hex() if i in params else None) for i in (1, 2, 3)}
        return None

    def push(self, op):
        """{"op":"setting","name":N,"type":T,"value":V} and optionally
        "descriptor" (a number replacing the type's descriptor), "value_hex"
        (raw value bytes), "previous": {"type","value"}, "sender", "destination"."""
        params = {1: wide(op['name'])}
        kind = op.get('type', 'bool')
        data, descriptor = values.encode(kind, op.get('value')) if 'value_hex' not in op else (
            bytes.fromhex(op['value_hex']), values.DESCRIPTORS.get(kind, 0))
        descriptor = int(op.get('descriptor', descriptor))
        if data is not None:
            params[2] = data
        params[5] = descriptor.to_bytes(8, 'little')
        previous = op.get('previous')
        if previous is not None:
            pdata, pdescriptor = values.encode(previous['type'], previous['value'])
            if pdata is not None:
                params[4] = pdata
            params[6] = pdescriptor.to_bytes(8, 'little')
        params[243] = u32(int(op.get('sender', ROUTER)))
        params[253] = u32(int(op.get('destination', TOOL)))
        self.service.send(self.service.current, 1, 3, params, note='setting %s' % op['name'])
