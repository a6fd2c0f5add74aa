"""Message-box area: the device service's requests to show or close a message
box (Control 4), the notices about boxes of other front ends (Control 9, 67, 69,
class 2 types 4 and 20), quick-access confirmations (Control 26, the request to
confirm serialized in parameter 2), and the account requests (Control 37, class
2 type 33). The tool's answers are decoded: Control 26, Control 37 and the
account answer (class 8 type 16)."""
import itertools

import bcommand_wire
from core import P_ANSWERS, P_DEST, P_REQUEST, P_SENDER, TOOL, params_from_json, read_u32, read_wide, u32, u8, wide

QUICK_ACCESS_RESULTS = {0: 'not_asked', 1: 'accepted', 2: 'declined'}


def read_i32_or_none(b):
    if b is None or len(b) != 4:
        return None
    return int.from_bytes(b, 'little', signed=True)


class MessageBox:
    def __init__(self):
        self.request_ids = itertools.count(0x5100)

    def attach(self, service):
        self.service = service
        service.on_op('msgbox_show', self.show)
        service.on_op('msgbox_close', self.close)
        service.on_op('msgbox_notice', self.notice)
        service.on_op('quick_access', self.quick_access)
        service.on_op('account_info', self.account_info)
        service.on_op('account_query', self.account_query)
        service.on_op('announce_peer', self.announce_peer)

    # ---- decoding ---------------------------------------------------------------------------------------------------
    def decode(self, cls, ctype, params):
        if cls == 1 and ctype == 26:
            result = read_u32(params.get(3)) if len(params.get(3, b'')) == 4 else None
            return {'answered': read_u32(params.get(P_ANSWERS)), 'result': result,
                    'result_name': QUICK_ACCESS_RESULTS.get(result), 'destination': read_u32(params.get(P_DEST)),
                    'param_ids': sorted(p for p in params if p < 240)}
        if cls == 1 and ctype == 37:
            return {'answered': read_u32(params.get(P_ANSWERS)), 'account_id': read_u32(params.get(2)),
                    'name': read_wide(params.get(3)), 'email': read_wide(params.get(4)),
                    'destination': read_u32(params.get(P_DEST))}
        if cls == 8 and ctype == 16:
            guid = params.get(104)
            try:
                guid = None if guid is None else guid.decode('utf-8')
            except UnicodeDecodeError:
                guid = {'invalid_utf8': guid.hex()}
            return {'account_id': read_u32(params.get(101)), 'marrock_id': read_u32(params.get(100)),
                    'client_guid': guid, 'display_name': read_wide(params.get(103)),
                    'company_id': read_i32_or_none(params.get(102)), 'client_type': read_u32(params.get(105)),
                    'correlation': read_u32(params.get(252)), 'has_250': P_ANSWERS in params,
                    'destination': read_u32(params.get(P_DEST)), 'param_ids': sorted(p for p in params if p < 240)}
        return None

    # ---- requests ---------------------------------------------------------------------------------------------------
    def routed(self, op, params):
        """Request id, sender and destination of an injected request, as the op gives them."""
        params[P_REQUEST] = u32(int(op['request_id']) if 'request_id' in op else next(self.request_ids))
        params[P_SENDER] = u32(int(op.get('sender', 1)))
        params[P_DEST] = u32(int(op.get('destination', TOOL)))
        params.update(params_from_json(op.get('params', {})))
        return params

    def show(self, op):
        """{"op":"msgbox_show","id":7,"caption":"C","text":"T","buttons":["A","B"],"modal":true,"params":{...}};
        every member optional (absent: no such parameter)."""
        params = {}
        if 'id' in op:
            params[4] = u32(int(op['id']))
        if 'caption' in op:
            params[2] = wide(op['caption'])
        if 'text' in op:
            params[3] = wide(op['text'])
        for pid, label in zip((6, 7, 8, 9), op.get('buttons', [])):
            params[pid] = wide(label)
        if 'modal' in op:
            params[1] = u8(1 if op['modal'] else 0)
        self.service.send(self.service.current, 1, 4, self.routed(op, params), note='message box')

    def close(self, op):
        """{"op":"msgbox_close","id":7}: Control 4 with 12 = true."""
        params = {4: u32(int(op.get('id', 0))), 12: u8(1)}
        self.service.send(self.service.current, 1, 4, self.routed(op, params), note='message box close')

    def notice(self, op):
        """{"op":"msgbox_notice","class":1,"type":9}: a command about boxes the tool has no part in."""
        cls, ctype = int(op.get('class', 1)), int(op['type'])
        self.service.send(self.service.current, cls, ctype, self.routed(op, {}), note='message box notice')

    def quick_access(self, op):
        """{"op":"quick_access","p1":3,"inner":{"type":T,"params":{...}}} or "inner_hex":"...": Control 26
        with the request to confirm serialized in parameter 2 (shorthands: "caption", "text", "number9")."""
        params = {}
        if 'p1' in op:
            params[1] = u32(int(op['p1']))
        if 'inner_hex' in op:
            params[2] = bytes.fromhex(op['inner_hex'])
        elif 'inner' in op or 'caption' in op or 'text' in op:
            inner = op.get('inner', {})
            inner_params = params_from_json(inner.get('params', {}))
            if 'caption' in op:
                inner_params[5] = wide(op['caption'])
            if 'text' in op:
                inner_params[4] = wide(op['text'])
            if 'number9' in op:
                inner_params[9] = u32(int(op['number9']))
            params[2] = bcommand_wire.encode(int(inner.get('type', 1)), inner_params)
        self.service.send(self.service.current, 1, 26, self.routed(op, params), note='quick access')

    def announce_peer(self, op):
        """{"op":"announce_peer","type":8,"pid":4343}: a process of that type announces itself once the link is
        up (InitIPC from it, sender 243 = its type), as the type-4 peer of the scenario does during the handshake;
        the account requests may then come from it or be answered to it."""
        ptype = int(op['type'])
        self.service.send(self.service.current, 1, 1, {1: u32(int(op.get('pid', 4343))), 2: u32(ptype), 3: u8(0),
                                                       13: u8(0), P_SENDER: u32(ptype)}, note='peer announces itself')

    def account_info(self, op):
        """{"op":"account_info","answer_to":8,"p2":5}: Control 37 (absent members: no parameter)."""
        params = {}
        if 'answer_to' in op:
            params[1] = u32(int(op['answer_to']))
        if 'p2' in op:
            params[2] = u32(int(op['p2']))
        self.service.send(self.service.current, 1, 37, self.routed(op, params), note='account info')

    def account_query(self, op):
        """{"op":"account_query","guid":"G","marrock_id":N,"client_type":1,"correlation":X}: class 2 type 33."""
        params = {}
        if 'guid' in op:
            params[2] = wide(op['guid'])
        if 'marrock_id' in op:
            params[5] = u32(int(op['marrock_id']))
        if 'client_type' in op:
            params[6] = u32(int(op['client_type']))
        if 'correlation' in op:
            params[252] = u32(int(op['correlation']))
        self.service.send(self.service.current, 2, 33, self.routed(op, params), note='account query')
