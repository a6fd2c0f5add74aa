"""Name-cache area: the op "name_request" asks the tool for the names of an id
(Control 62, as the type-4 process would); the pushes it answers with (63)
are decoded."""
from core import TOOL, read_u32, read_wide, u32


class NameCache:
    def attach(self, service):
        self.service = service
        service.on_op('name_request', self.request)

    def decode(self, cls, ctype, params):
        if cls != 1 or ctype != 63:
            return None
        return {'id': read_u32(params.get(1)), 'primary': read_wide(params.get(2)),
                'secondary': read_wide(params.get(3)), 'has_250': 250 in params,
                'destination': read_u32(params.get(253))}

    def request(self, op):
        """{"op":"name_request","id_hex":"07000000"} (no id_hex: no parameter 1)."""
        params = {243: u32(int(op.get('sender', 4))), 253: u32(TOOL)}
        if 'id_hex' in op:
            params[1] = bytes.fromhex(op['id_hex'])
        self.service.send(self.service.current, 1, 62, params, note='name-cache request')
