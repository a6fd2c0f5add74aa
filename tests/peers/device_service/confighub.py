"""Configuration-handler area (Control 110): the tool's decision data (actions
1 and 2) and feature registrations (4, 6) are decoded and kept; a
registration is answered with a command carrying 250 = its 255; the op
"config_push" pushes a feature's values (action 7) as class-37/type-6 records;
"console_config" and "url_config" push the web console's configuration
(feature 9) and the configured URL (feature 6) from plain texts.

Scenario key "config_hub": {"answer_registrations": true,     answer action 4 (default true)
                            "answer_delay": seconds}          answer later"""
import struct

from core import P_ANSWERS, P_REQUEST, encode_command, read_u32, u32  # noqa: I100  (core puts the codec on the path)
import bcommand_wire  # noqa: E402
import length_prefixed_list  # noqa: E402


def split_vector(data):
    """Elements of a length-prefixed vector (u32 length, bytes each); None when malformed."""
    out, pos = [], 0
    while pos < len(data):
        if len(data) - pos < 4:
            return None
        (length,) = struct.unpack_from('<I', data, pos)
        pos += 4
        if length > len(data) - pos:
            return None
        out.append(data[pos:pos + length])
        pos += length
    return out


def join_vector(elements):
    return b''.join(struct.pack('<I', len(e)) + e for e in elements)


def decode_decision_entry(data):
    try:
        ctype, params, used = bcommand_wire.decode(data)
    except bcommand_wire.WireError as e:
        return {'error': str(e)}
    entry = {'type': ctype, 'has_class': 254 in params, 'order': list(params.keys()),
             'key': read_u32(params.get(4)), 'value_type': read_u32(params.get(6)),
             'has_value': 5 in params, 'value_hex': params.get(5, b'').hex()}
    if entry['value_type'] == 1:
        entry['value'] = read_u32(params.get(5))
    elif entry['value_type'] == 2 and 5 in params:
        entry['value'] = params[5].decode('utf-8', 'replace')
    if used != len(data):
        entry['trailing'] = len(data) - used
    return entry


def value_record(record):
    """{"id": N, "value_hex": "..."} as a class-37/type-6 record, or {"class","type","params"} as given,
    or {"raw_hex": "..."} as bytes."""
    if 'raw_hex' in record:
        return bytes.fromhex(record['raw_hex'])
    if 'params' in record:
        params = {int(k): bytes.fromhex(v) for k, v in record['params'].items()}
    else:
        params = {1: u32(int(record['id'])), 2: bytes.fromhex(record.get('value_hex', ''))}
    return encode_command(int(record.get('class', 37)), int(record.get('type', 6)), params)


class ConfigHub:
    def attach(self, service):
        self.service = service
        options = service.scenario.get('config_hub', {})
        self.answer = bool(options.get('answer_registrations', True))
        self.delay = float(options.get('answer_delay', 0))
        self.features = {}  # feature -> registration id (hex), as the tool announced them
        service.on_command(1, 110, self.received)
        service.on_op('config_push', self.push)
        service.on_op('console_config', self.push_console_config)
        service.on_op('url_config', self.push_url_config)

    def decode(self, cls, ctype, params):
        if cls != 1 or ctype != 110:
            return None
        action = read_u32(params.get(1))
        out = {'action': action, 'process_type': read_u32(params.get(2)), 'session': read_u32(params.get(3))}
        if action == 1:
            out['session_5'] = read_u32(params.get(5))
            if 4 in params:
                elements = split_vector(params[4])
                out['entries'] = None if elements is None else [decode_decision_entry(e) for e in elements]
        elif action == 2:
            out['session_5'] = read_u32(params.get(5))
            keys = params.get(4)
            if keys is not None:
                out['keys'] = ([struct.unpack_from('<I', keys, i)[0] for i in range(0, len(keys), 4)]
                               if len(keys) % 4 == 0 else None)
        elif action == 4:
            out.update(feature=read_u32(params.get(4)), registration=params.get(5, b'').hex(),
                       request=read_u32(params.get(P_REQUEST)))
        elif action == 6:
            out.update(registration=params.get(4, b'').hex(), feature=read_u32(params.get(5)))
        return out

    def received(self, conn, params):
        action = read_u32(params.get(1))
        if action == 4:
            self.features[read_u32(params.get(4))] = params.get(5, b'').hex()
            if not self.answer:
                self.service.event('not_answered', conn, 'feature registration')
                return
            reply = {1: u32(4), P_ANSWERS: params.get(P_REQUEST, b'')}
            self.service.send_after(self.delay, conn, 1, 110, reply, 'registration answer')
        elif action == 6:
            self.features.pop(read_u32(params.get(5)), None)

    def push(self, op):
        """{"op":"config_push","feature":F,"records":[record, ...]} (see value_record);
        "action" replaces 7, "omit_records" leaves 5 out, "records_hex" gives 5 raw."""
        params = {1: u32(int(op.get('action', 7))), 4: u32(int(op['feature']))}
        if 'records_hex' in op:
            params[5] = bytes.fromhex(op['records_hex'])
        elif not op.get('omit_records'):
            params[5] = join_vector([value_record(r) for r in op.get('records', [])])
        self.service.send(self.service.current, 1, 110, params, note='feature values')

    def push_console_config(self, op):
        """{"op":"console_config","pages":[[key, url], ...],"logon_path":"...","query_format":"..."}:
        feature 9 with value 1 = the page list (length-prefixed class-52/type-1 entries {0 = key,
        1 = URL}, UTF-8), 2 = log-on path, 3 = query format (UTF-8; each only when given).
        "pages_hex" gives value 1 raw, "omit_pages" leaves it out, "extra_entries_hex" appends
        further entries (hex of each serialized command) to the list, "feature" replaces 9."""
        records = []
        if 'pages_hex' in op:
            records.append({'id': 1, 'value_hex': op['pages_hex']})
        elif not op.get('omit_pages'):
            entries = [length_prefixed_list.utf8_page_entry(key, url) for key, url in op.get('pages', [])]
            entries += [bytes.fromhex(e) for e in op.get('extra_entries_hex', [])]
            records.append({'id': 1, 'value_hex': length_prefixed_list.write_list(entries).hex()})
        for vid, name in ((2, 'logon_path'), (3, 'query_format')):
            if name in op:
                records.append({'id': vid, 'value_hex': op[name].encode('utf-8').hex()})
        self.push({'feature': int(op.get('feature', 9)), 'records': records})

    def push_url_config(self, op):
        """{"op":"url_config","url":"..."}: feature 6 with value 1 = the URL (UTF-8);
        "url_hex" gives its bytes raw, "feature" replaces 6."""
        value = op['url_hex'] if 'url_hex' in op else op.get('url', '').encode('utf-8').hex()
        self.push({'feature': int(op.get('feature', 6)), 'records': [{'id': 1, 'value_hex': value}]})
