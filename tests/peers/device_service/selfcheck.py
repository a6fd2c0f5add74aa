#!/usr/bin/env python3
"""Checks of the stand-in itself, with a python client that plays the tool's
side of the link (standard library only):

    python3 selfcheck.py [-v]
"""
import errno
import fcntl
import hashlib
import hmac
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import bcommand_wire as wire  # noqa: E402
import crypto_srp as srp  # noqa: E402
import json_lines  # noqa: E402
import sso_token_blob  # noqa: E402
from length_prefixed_list import read_list as split_prefixed  # noqa: E402
sys.path.insert(0, HERE)
import accountlogin  # noqa: E402
import ccrecords  # noqa: E402
import manageddevice  # noqa: E402
import buddy_list  # noqa: E402
import partnerlist as pl  # noqa: E402
import registration  # noqa: E402

# The server side for salt 0102030405060708, identity "4711", password "pw-1", a = 0x1234567890ABCDEF,
# b = 0xFEDCBA0987654321: worked out once with bare python integers and hashlib, apart from the stand-in.
KNOWN_B_SHA256 = 'bc9c90c55acd81b4'
KNOWN_K = 'e0f1b5deba888299b5e2aae26ff93d2d39c1fdd3f54da7a906a5be666fc90a8e'

V = bytes.fromhex('00112233445566778899aabbccddeeff')
A = bytes.fromhex('f0e1d2c3b4a5968778695a4b3c2d1e0f')
TOOL = 0x100000
MID = bytes.fromhex('00112233445566778899aabbccddeeff')[::-1]
WAIT = 20.0  # bound of every wait; a healthy run needs milliseconds


def u32(v):
    return struct.pack('<I', v)


def wide(text):
    return text.encode('utf-16-le') + b'\x00\x00'


def initipc_params():
    return {1: struct.pack('<i', 4321), 2: u32(TOOL), 3: b'\x01', 13: b'\x00', 9: wide('14'), 10: wide('1'),
            11: wide('75'), 17: u32(1337), 4: wide('14.1.75 Sandovar'), 5: wide('Sandovar'), 6: wide('Welcome'),
            7: b'\x00', 14: u32(0), 15: u32(1), 254: b'\x01', 255: u32(9), 243: u32(TOOL), 253: u32(0x0FCFFF)}


def ordered(ctype, pairs):
    """A command with its parameters in the given order (the shared codec writes them sorted)."""
    out = bytearray([ctype, len(pairs)])
    for pid, value in pairs:
        out += bytes([pid]) + struct.pack('<I', len(value)) + value
    return bytes(out)


def lock_taken(path):
    """Whether another process holds a write lock on the file (a lock of this process would not count)."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def until(condition, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.005)
    raise AssertionError('timed out waiting for ' + what)


class Stand:
    """The stand-in as a child process."""

    def __init__(self, scenario):
        self.folder = tempfile.mkdtemp(prefix='dsselfcheck-')
        scenario = dict({'verification_value': V.hex(), 'answer_value': A.hex()}, **scenario)
        with open(os.path.join(self.folder, 'scenario.json'), 'w') as f:
            json.dump(scenario, f)
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, 'device_service.py'), '--scenario',
                                         os.path.join(self.folder, 'scenario.json'), '--folder', self.folder],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith('port '), line
        self.port = int(line.split()[1])
        self.started = float(line.split()[3])  # on this process's monotonic clock too

    def control(self, **op):
        self.process.stdin.write(json.dumps(op) + '\n')
        self.process.stdin.flush()

    def records(self):
        return json_lines.complete_records(os.path.join(self.folder, 'record.jsonl'))

    def wait(self, **match):
        def find():
            for r in self.records():
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        return until(find, repr(match))

    def close(self):
        if self.process.poll() is None:
            self.control(op='quit')
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Tool:
    """The tool's side: frames, the handshake, reading commands."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=WAIT)
        self.buffer = b''

    def send(self, ctype, params):
        body = wire.encode(ctype, params)
        self.sock.sendall(struct.pack('<HHI', 8, 1, len(body)) + body)

    def recv(self):
        """(class, type, params), or None at the end of the stream."""
        while True:
            if len(self.buffer) >= 8:
                (n,) = struct.unpack_from('<I', self.buffer, 4)
                if len(self.buffer) >= 8 + n:
                    ctype, params, _ = wire.decode(self.buffer[8:8 + n])
                    self.buffer = self.buffer[8 + n:]
                    c = params.get(254, b'')
                    return (c[0] if len(c) == 1 else 0), ctype, params
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data

    def challenge(self):
        self.c1 = os.urandom(16)
        self.send(45, {9: self.c1, 254: b'\x01'})
        return self.recv()

    def handshake(self):
        _, _, params = self.challenge()
        assert params[10] == hashlib.md5(self.c1 + V).digest()
        self.send(45, {10: hashlib.md5(params[9] + A).digest(), 254: b'\x01'})
        self.send(1, initipc_params())

    def close(self):
        self.sock.close()


class StandInTest(unittest.TestCase):
    def start(self, **scenario):
        stand = Stand(scenario)
        self.addCleanup(stand.close)
        tool = Tool(stand.port)
        self.addCleanup(tool.close)
        return stand, tool

    def test_full_handshake_with_a_type4_peer(self):
        stand, tool = self.start(type4_peer=True, started_by_service=True,
                                 after_connected=[{'op': 'name_request', 'id_hex': '07000000'}])
        tool.handshake()
        self.assertEqual(stand.wait(kind='event', name='initipc_ok')['detail'], '')
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[2], params[243]), (1, 1, u32(4), u32(4)))
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype), (1, 2))
        self.assertEqual(params[3], u32(0x100005))
        self.assertEqual((params[1], params[5], params[7], params[13]), (u32(1), b'\x01', b'\x01', b'\x00'))
        self.assertNotEqual(params[4], struct.pack('<i', 0))
        tool.send(60, {254: b'\x01'})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[1], params[243]), (1, 62, bytes.fromhex('07000000'), u32(4)))
        first = stand.wait(kind='frame', conn=1, type=45)
        self.assertEqual(first['raw'], '080001001d0000002d020910000000' + tool.c1.hex() + 'fe0100000001')
        initipc = stand.wait(kind='frame', type=1)['decoded']
        self.assertEqual((initipc['version'], initipc['session'], initipc['flavour']), (['14', '1', '75'], 1337,
                                                                                        'Sandovar'))
        stand.wait(kind='event', name='ipc_connected')

    def test_announcement_problems_are_named(self):
        stand, tool = self.start()
        _, _, params = tool.challenge()
        tool.send(45, {10: hashlib.md5(params[9] + A).digest(), 254: b'\x01'})
        bad = initipc_params()
        bad[17] = u32(1)
        del bad[9]
        tool.send(1, bad)
        detail = stand.wait(kind='event', name='initipc_bad')['detail']
        self.assertIn('17', detail)
        self.assertIn('9: not decimal text', detail)

    def test_router_digest_modes(self):
        for mode, check in (('normal', lambda d, c: d == hashlib.md5(c + V).digest()),
                            ('wrong_digest', lambda d, c: len(d) == 16 and d != hashlib.md5(c + V).digest()),
                            ('digest_15_bytes', lambda d, c: len(d) == 15),
                            ('digest_17_bytes', lambda d, c: len(d) == 17)):
            with self.subTest(mode=mode):
                stand, tool = self.start(mode=mode)
                _, ctype, params = tool.challenge()
                self.assertEqual(ctype, 45)
                self.assertTrue(check(params[10], tool.c1))

    def test_wrong_answer_from_the_tool_closes(self):
        stand, tool = self.start()
        tool.challenge()
        tool.send(45, {10: b'\x00' * 16, 254: b'\x01'})
        self.assertIsNone(tool.recv())
        stand.wait(kind='event', name='auth_failed')

    def test_silence_keeps_the_socket_and_records_reconnects(self):
        stand, tool = self.start(mode='silent')
        tool.send(45, {9: os.urandom(16), 254: b'\x01'})
        stand.wait(kind='event', name='auth_ignored', conn=1)
        second = Tool(stand.port)
        self.addCleanup(second.close)
        stand.wait(kind='event', name='connect', conn=2)
        stand.control(op='ping', id='x')
        stand.wait(kind='event', name='pong')
        self.assertFalse([r for r in stand.records() if r['kind'] == 'sent'])

    def assert_port_held(self, port):
        """Nobody else can bind the port: the stand-in keeps it while it refuses connects."""
        with socket.socket() as other:
            with self.assertRaises(OSError) as raised:
                other.bind(('127.0.0.1', port))
            self.assertEqual(raised.exception.errno, errno.EADDRINUSE)

    def test_refuse_and_listen_again(self):
        stand = Stand({'mode': 'refuse'})
        self.addCleanup(stand.close)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(('127.0.0.1', stand.port), timeout=WAIT).close()
        self.assert_port_held(stand.port)
        stand.control(op='mode', mode='normal')
        stand.wait(kind='event', name='mode')
        tool = Tool(stand.port)
        self.addCleanup(tool.close)
        tool.handshake()
        stand.wait(kind='event', name='initipc_ok')

    def test_answers_to_the_announcement_by_mode(self):
        cases = {
            'no_running_mask': lambda r: r[1] == 2 and 3 not in r[2],
            'disconnect8': lambda r: r[1] == 22 and r[2][1] == struct.pack('<i', 8) and r[2][3] == wide('99'),
            'close_after_auth': lambda r: r is None,
        }
        for mode, check in cases.items():
            with self.subTest(mode=mode):
                stand, tool = self.start(mode=mode)
                tool.handshake()
                self.assertTrue(check(tool.recv()))

    def test_terminate_once_connected(self):
        stand, tool = self.start(mode='terminate')
        tool.handshake()
        self.assertEqual(tool.recv()[1], 2)
        tool.send(60, {254: b'\x01'})
        self.assertEqual(tool.recv()[:2], (1, 12))

    def test_drop_after_connected_resets_every_link_once_up(self):
        stand, tool = self.start(mode='drop_after_connected')
        for attempt in range(2):
            if attempt:
                tool = Tool(stand.port)
                self.addCleanup(tool.close)
            tool.handshake()
            self.assertEqual(tool.recv()[:2], (1, 2))
            tool.send(60, {254: b'\x01'})
            with self.assertRaises(ConnectionResetError):
                tool.recv()
        # Written once the socket is closed, which the tool may see first.
        until(lambda: len([r for r in stand.records() if r.get('name') == 'closed'
                           and r.get('detail') == 'drop_after_connected']) == 2 or None, 'two drops recorded')

    def test_hostile_input_closes_with_its_reason(self):
        cases = [
            ('header size', struct.pack('<HHI', 9, 1, 0), 'header size 9'),
            ('length cap', struct.pack('<HHI', 8, 1, 0xFFFFFFF0), 'over the cap'),
            ('body', struct.pack('<HHI', 8, 1, 3) + b'\x05\x01\x03', 'body: not enough data paramLen'),
        ]
        for name, data, detail in cases:
            with self.subTest(name):
                stand, tool = self.start()
                tool.sock.sendall(data)
                self.assertIsNone(tool.recv())
                self.assertIn(detail, stand.wait(kind='event', name='bad_frame')['detail'])

    def test_commands_before_authentication_are_ignored(self):
        stand, tool = self.start()
        tool.send(3, {254: b'\x03'})
        stand.wait(kind='event', name='unauthenticated_command')
        tool.handshake()
        stand.wait(kind='event', name='initipc_ok')

    def ask_destination(self, tool, destination, callback_id, ctype, params):
        """A command to the service behind a secure-network destination (Control 75): the answer's type and
        parameters out of the acknowledgement, which must carry the request's callback id."""
        tool.send(75, {254: b'\x01', 2: u32(destination), 3: u32(callback_id), 1: wire.encode(ctype, params)})
        _, _, ack = tool.recv()
        self.assertEqual(ack[2], u32(callback_id))
        answer_type, answer, _ = wire.decode(ack[1])
        return answer_type, answer

    def connected(self, **scenario):
        stand, tool = self.start(**scenario)
        tool.handshake()
        self.assertEqual(tool.recv()[1], 2)
        tool.send(60, {254: b'\x01'})
        stand.wait(kind='event', name='ipc_connected')
        return stand, tool

    def test_send_and_raw_frames(self):
        stand, tool = self.connected()
        stand.control(op='send', **{'class': 3, 'type': 7, 'params': {'255': '07000000'}})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[255], params[243], params[253]), (3, 7, u32(7), u32(1), u32(TOOL)))
        two = b''.join(struct.pack('<HHI', 8, 1, len(b)) + b for b in (wire.encode(53, {}), wire.encode(54, {})))
        stand.control(op='send_raw', hex=two.hex())
        self.assertEqual([tool.recv()[1], tool.recv()[1]], [53, 54])

    def test_answer_rules(self):
        stand, tool = self.connected(answers=[{'match': {'class': 4, 'type': 9}, 'reply': {'type': 10}}],
                                     answer_class3={'params': {'2': '00000000'}})
        tool.send(9, {254: b'\x04', 255: u32(77)})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[250]), (4, 10, u32(77)))
        tool.send(4, {254: b'\x03', 255: u32(78)})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[255], params[1], 250 in params), (3, 20, u32(78), u32(78), False))

    def test_settings_both_ways(self):
        stand, tool = self.connected()
        for kind, value, data, descriptor in (
                ('bool', True, b'\x01', 0x1000000000),
                ('i32', -2, struct.pack('<i', -2), 0x200000000),
                ('string', 'C:', wide('C:'), 0x800000000),
                ('vec_i32', [1], u32(4) + struct.pack('<i', 1), 0x4200000000),
                ('vec_string', [], None, 0x4800000000)):
            with self.subTest(kind=kind):
                stand.control(op='setting', name='Key', type=kind, value=value)
                cls, ctype, params = tool.recv()
                self.assertEqual((cls, ctype, params[1]), (1, 3, wide('Key')))
                self.assertEqual(params.get(2), data)
                self.assertEqual(params[5], struct.pack('<Q', descriptor))
        tool.send(3, {254: b'\x01', 1: wide('Log_Level'), 2: struct.pack('<i', 5), 5: struct.pack('<Q', 0x200000000),
                      4: b'\x00', 6: struct.pack('<Q', 0x1000000000)})
        decoded = stand.wait(kind='frame', type=3)['decoded']
        self.assertEqual((decoded['name'], decoded['value'], decoded['type'], decoded['previous'],
                          decoded['previous_type']), ('Log_Level', 5, 'i32', False, 'bool'))
        tool.send(23, {254: b'\x01', 1: u32(119), 4: b'\x01'})
        self.assertEqual(stand.wait(kind='frame', type=23)['decoded'], {'id': 119, 'value': 1})
        tool.send(70, {254: b'\x01', 1: b'\x05', 2: b'', 3: b''})
        self.assertEqual(stand.wait(kind='frame', type=70)['decoded'], {'1': '05', '2': '', '3': ''})

    def test_secure_network(self):
        stand, tool = self.connected(secure_network={'rules': [
            {'match': {'destination': 18}, 'error': 8, 'category': 'SecureNetwork', 'omit_answer': True},
            {'match': {'destination': 19}, 'no_ack': True},
            {'match': {'destination': 20}, 'delay': 0.01, 'answer': {'class': 26, 'type': 132}}]})
        inner = wire.encode(131, {254: b'\x1a', 1: b'tok'})
        for callback_id, destination in ((0, 17), (1, 18), (2, 19), (3, 20)):
            tool.send(75, {254: b'\x01', 2: u32(destination), 3: u32(callback_id), 1: inner})
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[1], params[2], params[3], params[4]), (76, inner, u32(0), b'\0' * 4, b'system'))
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, 1 in params, params[3], params[4]), (76, False, struct.pack('<i', 8),
                                                                       b'SecureNetwork'))
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[2], wire.decode(params[1])[0]), (76, u32(3), 132))
        stand.wait(kind='event', name='sn_no_ack', detail='2')
        order = stand.wait(kind='frame', type=75)['order']
        self.assertEqual(order, [1, 2, 3, 254])
        registration = os.urandom(16)
        tool.send(78, {254: b'\x01', 1: registration, 2: u32(9)})
        stand.wait(kind='frame', type=78)
        stand.control(op='sn_deliver', **{'class': 9, 'answer_id': 5, 'routing': [1, 2, 4],
                                          'payload': {'class': 9, 'type': 3}})
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[1]), (80, registration))
        envelope = wire.decode(params[2])[1]
        self.assertEqual((envelope[1], envelope[2], envelope[4], envelope[5]), (u32(1), u32(2), u32(4), u32(5)))
        self.assertEqual(wire.decode(envelope[3])[:2], (3, {254: b'\x09'}))
        tool.send(81, {254: b'\x01', 1: u32(5), 2: u32(6), 3: b''})
        self.assertEqual(stand.wait(kind='frame', type=81)['decoded']['result'], 6)

    def test_buddy_provider(self):
        secret = os.urandom(32)
        stand, tool = self.connected(provider={'session_secret': secret.hex(), 'keys': {'7': 'abcd'}})
        token = wire.encode(11, {254: b'\x1a', 1: u32(1)})
        signature = hmac.new(secret, token, hashlib.sha512).digest()

        def ask(callback_id, ctype, extra, sign=signature):
            return self.ask_destination(tool, 18, callback_id, ctype, {254: b'\x1a', 1: token, 2: sign, **extra})

        self.assertEqual(ask(0, 131, {3: u32(7)}), (132, {1: b'\0' * 4, 2: bytes.fromhex('abcd'), 254: b'\x1a'}))
        self.assertEqual(ask(1, 129, {3: u32(8), 4: b'new'}), (130, {1: b'\0' * 4, 254: b'\x1a'}))
        self.assertEqual(ask(2, 131, {3: u32(8)})[1][2], b'new')
        # A signature under another secret, or cut to 16 bytes, is refused.
        for callback_id, bad in ((3, bytes(64)), (4, signature[:16])):
            self.assertEqual(ask(callback_id, 131, {3: u32(7)}, bad), (132, {1: struct.pack('<i', 9), 254: b'\x1a'}))
        def mode(name, **extra):
            # Control lines and frames travel separately: wait until the mode is in.
            stand.control(op='provider_mode', mode=name, **extra)
            stand.control(op='ping', id=name)
            stand.wait(kind='event', name='pong', detail=name)

        mode('wrong_type')
        self.assertEqual(ask(5, 131, {3: u32(7)})[0], 133)
        mode('error', error_code=5)
        self.assertEqual(ask(6, 129, {3: u32(7), 4: b'k'}), (130, {1: struct.pack('<i', 5), 254: b'\x1a'}))
        mode('silent')
        tool.send(75, {254: b'\x01', 2: u32(18), 3: u32(7), 1: wire.encode(131, {254: b'\x1a', 3: u32(7)})})
        stand.wait(kind='event', name='sn_no_ack', detail='7')
        checked = [r for r in stand.records() if r.get('name') == 'provider_request']
        self.assertEqual([r['signature_ok'] for r in checked], [True, True, True, False, False, True, True, False])
        self.assertEqual(checked[0]['param_ids'], [1, 2, 3, 254])

    def test_buddy_provider_opens_buddy_keys_and_envelopes(self):
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        secret, office, home = os.urandom(32), os.urandom(32), os.urandom(32)
        stand, tool = self.connected(
            provider={'session_secret': secret.hex(), 'unknown_key': 'empty'},
            partner_list={'groups': [{'account': 1, 'id': 5, 'key': office.hex()},
                                     {'account': 1, 'id': 6, 'key': home.hex()}],
                          'computers': [{'account': 1, 'id': 1001, 'group': 5}]})
        token = wire.encode(11, {254: b'\x1a', 1: u32(1)})
        signature = hmac.new(secret, token, hashlib.sha512).digest()

        def ask(callback_id, ctype, extra):
            params = {254: b'\x1a', 1: token, 2: signature, **extra}
            return self.ask_destination(tool, 18, callback_id, ctype, params)

        def gcm(key, plain):
            nonce = os.urandom(12)
            return u32(12) + nonce + AESGCM(key).encrypt(nonce, plain, None)

        # No key yet: an empty 2, as asked.
        self.assertEqual(ask(0, 131, {3: u32(1001)}), (132, {1: b'\0' * 4, 2: b'', 254: b'\x1a'}))
        buddy_key = os.urandom(32)
        self.assertEqual(ask(1, 129, {3: u32(1001), 4: gcm(office, pl.aes_blob(buddy_key))})[0], 130)
        stored = [r for r in stand.records() if r.get('name') == 'provider_request'][-1]
        self.assertEqual((stored['key_opened'], stored['key_group'], stored['buddy_key']), (True, 5, buddy_key.hex()))

        stand.control(op='provider_open_key', buddy=1001, group=6, key=gcm(home, pl.aes_blob(buddy_key)).hex())
        opened = stand.wait(kind='event', name='provider_key')
        self.assertEqual((opened['opened'], opened['matches_stored']), (True, True))
        message_key = os.urandom(32)
        envelope = wire.encode(1, {1: gcm(buddy_key, pl.aes_blob(message_key)), 2: gcm(message_key, b'sealed')})
        stand.control(op='provider_open_envelope', buddy=1001, envelope=envelope.hex())
        got = stand.wait(kind='event', name='provider_envelope')
        self.assertEqual((got['opened'], got['data'], got['param_ids']), (True, b'sealed'.hex(), [1, 2]))
        # A cut tag does not open.
        stand.control(op='provider_open_envelope', buddy=1001, envelope=envelope[:-1].hex())
        both = until(lambda: [r for r in stand.records() if r.get('name') == 'provider_envelope'][1:] or None,
                     'second envelope')
        self.assertFalse(both[0]['opened'])

    def test_flushed_commands_are_listed_when_the_link_is_up(self):
        stand, tool = self.start()
        tool.handshake()
        self.assertEqual(tool.recv()[1], 2)
        tool.send(3, {254: b'\x01'})
        tool.send(7, {254: b'\x03'})
        tool.send(60, {254: b'\x01'})
        self.assertEqual(stand.wait(kind='event', name='ipc_connected')['detail'], '1/3 3/7')

    def test_extra_commands_share_the_write_of_the_auth_reply(self):
        stand, tool = self.start(auth_reply_extra=[{'class': 3, 'type': 8}])
        self.assertEqual(tool.challenge()[1], 45)
        self.assertEqual(tool.recv()[:2], (3, 8))
        sent = [r for r in stand.records() if r['kind'] == 'sent']
        self.assertEqual([r['type'] for r in sent], [45, 8])

    def test_split_frame_and_reset(self):
        stand, tool = self.connected()
        stand.control(op='send_split', type=53, chunk=3, params={'1': '0102'}, **{'class': 1})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[1]), (1, 53, b'\x01\x02'))
        stand.wait(kind='event', name='split_sent')
        stand.control(op='close', reset=True)
        with self.assertRaises(ConnectionResetError):
            tool.recv()

    def test_handshakes_that_never_end(self):
        # The proof is taken and checked, the announcement read and recorded, and never answered; in the
        # half-frame mode a header announcing 16 MiB comes with half of the body, the rest never.
        for mode, half in (('unanswered_announcement', False), ('half_frame_after_auth', True)):
            with self.subTest(mode):
                stand, tool = self.start(mode=mode)
                tool.handshake()
                stand.wait(kind='event', name='announcement_unanswered')
                self.assertEqual('', stand.wait(kind='event', name='initipc_ok')['detail'])
                tool.sock.settimeout(0.2)
                received = b''
                try:
                    while len(received) < 8 + 8 * 1024 * 1024:
                        data = tool.sock.recv(1 << 20)
                        if not data:
                            break
                        received += data
                except socket.timeout:
                    pass
                if half:
                    self.assertEqual(struct.pack('<HHI', 8, 1, 16 * 1024 * 1024), received[:8])
                    self.assertEqual(8 + 8 * 1024 * 1024, len(received))
                else:
                    self.assertEqual(b'', received)
                # Not ended: a wrong proof is still refused on a later connection.
                other = Tool(stand.port)
                self.addCleanup(other.close)
                other.challenge()
                other.send(45, {10: b'\x00' * 16, 254: b'\x01'})
                self.assertIsNone(other.recv())

    def test_floods_once_the_link_is_up(self):
        # Announcements of process 8, never read: the stand-in stops reading the connection it floods.
        stand, tool = self.connected(flood={'kind': 'initipc', 'frames': 3000})
        stand.wait(kind='event', name='flood_started', detail='initipc')
        commands = [tool.recv() for _ in range(3000)]
        self.assertEqual({(1, 1)}, {c[:2] for c in commands})
        self.assertEqual((u32(8), u32(8), u32(TOOL)), (commands[0][2][2], commands[0][2][243], commands[0][2][253]))
        self.assertEqual(3000, stand.wait(kind='event', name='flood_ended', detail='bound')['frames'])
        # What the tool sends now stays in the socket.
        tool.send(53, {254: b'\x01'})
        stand.control(op='ping', id='after')
        stand.wait(kind='event', name='pong', detail='after')
        self.assertFalse([r for r in stand.records() if r['kind'] == 'frame' and r['type'] == 53])
        # A command the tool has no handler for, read on; bounded by time as well as by count.
        stand, tool = self.connected(flood={'kind': 'unhandled', 'class': 1, 'type': 200, 'frames': 10})
        self.assertEqual([(1, 200)] * 10, [tool.recv()[:2] for _ in range(10)])
        stand.wait(kind='event', name='flood_ended', detail='bound')
        tool.send(53, {254: b'\x01'})
        stand.wait(kind='frame', type=53)
        stand, tool = self.connected(flood={'kind': 'unhandled', 'seconds': 0})
        self.assertEqual(0, stand.wait(kind='event', name='flood_ended', detail='bound')['frames'])
        # Started by a control line on the current connection; a flood that the tool ends by closing.
        stand, tool = self.connected()
        stand.control(op='flood', kind='initipc')
        stand.wait(kind='event', name='flood_started')
        tool.close()
        self.assertTrue(stand.wait(kind='event', name='flood_ended')['detail'].startswith('closed'))

    def test_goodbye_of_the_tool_closes_the_connection(self):
        stand, tool = self.connected()
        tool.send(22, {254: b'\x01', 1: struct.pack('<i', 2), 7: wide('Logoff'), 2: u32(TOOL)})
        self.assertIsNone(tool.recv())
        decoded = stand.wait(kind='frame', type=22)['decoded']
        self.assertEqual((decoded['reason'], decoded['reason_name']), (2, 'Logoff'))
        stand.wait(kind='event', name='closed', detail='tool_left')

    def test_configuration_handler(self):
        stand, tool = self.connected()
        registration = os.urandom(16)
        tool.send(110, {254: b'\x01', 1: u32(4), 2: u32(0x100000), 3: u32(1337), 4: u32(33), 5: registration,
                        255: u32(77)})
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[250]), (110, u32(77)))
        decoded = stand.wait(kind='frame', type=110)['decoded']
        self.assertEqual((decoded['action'], decoded['feature'], decoded['registration'], decoded['request']),
                         (4, 33, registration.hex(), 77))
        inner = wire.encode(1, {4: u32(27), 5: b'', 6: u32(2)})
        tool.send(110, {254: b'\x01', 1: u32(1), 4: struct.pack('<I', len(inner)) + inner, 5: u32(1337)})
        tool.send(110, {254: b'\x01', 1: u32(2), 4: u32(16) + u32(17), 5: u32(1337)})
        def hub_frames():
            found = [r['decoded'] for r in stand.records() if r.get('kind') == 'frame' and r['type'] == 110]
            return found if len(found) >= 3 else None
        set_, clear = until(hub_frames, 'actions 1 and 2')[1:3]
        self.assertEqual(set_['entries'][0]['key'], 27)
        self.assertEqual((set_['entries'][0]['has_value'], set_['entries'][0]['value']), (True, ''))
        self.assertEqual(clear['keys'], [16, 17])
        stand.control(op='config_push', feature=33, records=[{'id': 1, 'value_hex': '01'}, {'raw_hex': 'ff'}])
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[1], params[4]), (110, u32(7), u32(33)))
        first = wire.encode(6, {1: u32(1), 2: b'\x01', 254: bytes([37])})
        self.assertEqual(params[5], struct.pack('<I', len(first)) + first + struct.pack('<I', 1) + b'\xff')

    def test_console_configuration_pushes(self):
        stand, tool = self.connected()
        stand.control(op='console_config', pages=[['Console_MainPage', 'https://c.test/ü']], logon_path='L?')
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[1], params[4]), (110, u32(7), u32(9)))
        records = [wire.decode(r) for r in split_prefixed(params[5])]
        self.assertEqual([(t, p[1]) for t, p, _ in records], [(6, u32(1)), (6, u32(2))])
        self.assertEqual(records[1][1][2], b'L?')
        (entry,) = split_prefixed(records[0][1][2])
        ctype, page, _ = wire.decode(entry)
        self.assertEqual((ctype, page[254], page[0], page[1]),
                         (1, bytes([52]), b'Console_MainPage', 'https://c.test/ü'.encode('utf-8')))
        stand.control(op='url_config', url='https://x.test/@@id@@')
        _, ctype, params = tool.recv()
        self.assertEqual((params[4], wire.decode(split_prefixed(params[5])[0])[1][2]), (u32(6), b'https://x.test/@@id@@'))

    def test_name_cache_push_is_decoded(self):
        stand, tool = self.connected()
        tool.send(63, {254: b'\x01', 1: u32(7), 2: b'\0\0', 3: b'\0\0', 253: u32(4)})
        decoded = stand.wait(kind='frame', type=63)['decoded']
        self.assertEqual(decoded, {'id': 7, 'primary': '', 'secondary': '', 'has_250': False, 'destination': 4})

    def test_message_box_requests_and_answers(self):
        stand, tool = self.connected()
        stand.control(op='msgbox_show', id=7, caption='C', text='T', buttons=['A', 'B'], modal=True, request_id=0x61)
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[255], params[4], params[2], params[3], params[6], params[7], params[1]),
                         (1, 4, u32(0x61), u32(7), wide('C'), wide('T'), wide('A'), wide('B'), b'\x01'))
        self.assertNotIn(8, params)
        stand.control(op='msgbox_close', id=7)
        cls, ctype, params = tool.recv()
        self.assertEqual((ctype, params[4], params[12]), (4, u32(7), b'\x01'))
        for c, t in ((1, 9), (1, 67), (1, 69), (2, 20), (2, 4)):
            stand.control(op='msgbox_notice', **{'class': c, 'type': t})
            self.assertEqual(tool.recv()[:2], (c, t))
        # The request to confirm travels serialized in parameter 2.
        stand.control(op='quick_access', caption='Cap', text='Txt', number9=5, request_id=0x62)
        _, ctype, params = tool.recv()
        inner_type, inner, _ = wire.decode(params[2])
        self.assertEqual((ctype, 1 in params, inner[5], inner[4], inner[9]), (26, False, wide('Cap'), wide('Txt'), u32(5)))
        stand.control(op='quick_access', p1=3, inner_hex='ff')
        _, _, params = tool.recv()
        self.assertEqual((params[1], params[2]), (u32(3), b'\xff'))
        tool.send(26, {254: b'\x01', 250: u32(0x62), 3: u32(2), 253: u32(4)})
        decoded = stand.wait(kind='frame', type=26)['decoded']
        self.assertEqual((decoded['answered'], decoded['result'], decoded['result_name'], decoded['destination']),
                         (0x62, 2, 'declined', 4))

    def test_account_requests_and_answers(self):
        stand, tool = self.connected()
        stand.control(op='announce_peer', type=8)
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[2], params[243]), (1, u32(8), u32(8)))
        stand.control(op='account_info', answer_to=8, sender=8, request_id=0x63)
        _, ctype, params = tool.recv()
        self.assertEqual((ctype, params[1], params[243], 2 in params), (37, u32(8), u32(8), False))
        stand.control(op='account_query', guid='g-1', marrock_id=9, client_type=1, correlation=0x44)
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[2], params[5], params[6], params[252]),
                         (2, 33, wide('g-1'), u32(9), u32(1), u32(0x44)))
        tool.send(37, {254: b'\x01', 250: u32(0x63), 2: u32(0), 3: b'\0\0', 4: b'\0\0', 253: u32(8)})
        decoded = stand.wait(kind='frame', type=37)['decoded']
        self.assertEqual(decoded, {'answered': 0x63, 'account_id': 0, 'name': '', 'email': '', 'destination': 8})
        tool.send(16, {254: b'\x08', 101: u32(5), 100: u32(9), 104: b'g-1', 103: wide('Al'), 105: u32(3),
                       252: u32(0x44), 253: u32(1)})
        decoded = stand.wait(kind='frame', type=16)['decoded']
        self.assertEqual((decoded['account_id'], decoded['client_guid'], decoded['display_name'],
                          decoded['company_id'], decoded['client_type'], decoded['correlation'], decoded['has_250']),
                         (5, 'g-1', 'Al', None, 3, 0x44, False))

    def test_account_master_answers_as_scripted(self):
        stand, tool = self.connected(account_master={'rules': [{'type': 18, 'do': 'success', 'answer_type': 22,
                                                                'u32s': {'17': 5}}]})
        stand.control(op='account_rule', type=33, do='error', code=41, text='srv', result_text='42')
        stand.control(op='account_rule', type=5, do='silence')
        stand.control(op='account_rule', type=7, do='delay', delay=0.2, then='error', code=9)
        stand.control(op='account_rule', type=98, do='success', omit_request_id=True, times=1)
        # Control lines and the tool's frames come on different channels.
        stand.control(op='ping', id='rules')
        stand.wait(kind='event', name='pong', detail='rules')
        tool.send(18, {254: b'\x03', 255: u32(70)})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[1], params[17], 255 in params, 2 in params),
                         (3, 22, u32(70), u32(5), False, False))
        tool.send(33, {254: b'\x03', 255: u32(71)})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[1], params[2], params[3], params[14], params[11]),
                         (3, 20, u32(71), u32(1), u32(41), wide('srv'), wide('42')))
        tool.send(5, {254: b'\x03', 255: u32(72)})
        stand.wait(kind='event', name='account_not_answered', request_id=72)
        sent_at = time.monotonic()
        tool.send(7, {254: b'\x03', 255: u32(73)})
        cls, ctype, params = tool.recv()
        self.assertGreaterEqual(time.monotonic() - sent_at, 0.2)
        self.assertEqual((ctype, params[1], params[3]), (20, u32(73), u32(9)))
        tool.send(98, {254: b'\x03', 255: u32(74)})
        self.assertNotIn(1, tool.recv()[2])
        tool.send(98, {254: b'\x03', 255: u32(75)})
        stand.wait(kind='event', name='account_unscripted', command_type=98)

    def test_account_master_checks_the_session(self):
        secret = bytes(range(1, 33))
        stand, tool = self.connected()
        stand.control(op='account_rule', do='silence')
        stand.control(op='ping', id='rules')
        stand.wait(kind='event', name='pong', detail='rules')
        tool.send(16, {254: b'\x03', 255: u32(80), 6: u32(10), 22: u32(20), 93: secret})
        self.assertEqual(stand.wait(kind='event', name='account_session', request_id=80)['detail'], 'no identity')
        stand.control(op='account_identity', account=10, session=20, secret=secret.hex())
        stand.wait(kind='event', name='account_identity')
        for request, extra, verdict in ((81, {6: u32(10), 22: u32(20), 93: secret}, 'match'),
                                        (82, {6: u32(10), 22: u32(20), 93: secret[:20]}, 'mismatch: secret'),
                                        (83, {6: u32(11), 22: u32(21), 93: secret}, 'mismatch: account, session'),
                                        (84, {}, 'no session parameters')):
            with self.subTest(request=request):
                tool.send(16, {254: b'\x03', 255: u32(request), **extra})
                event = stand.wait(kind='event', name='account_session', request_id=request)
                self.assertEqual((event['detail'], event['matched']), (verdict, verdict == 'match'))
        decoded = stand.wait(kind='frame', type=16, params={'22': u32(20).hex(), '254': '03', '255': u32(81).hex(),
                                                            '6': u32(10).hex(), '93': secret.hex()})['decoded']
        self.assertEqual((decoded['account'], decoded['session'], decoded['secret_length']), (10, 20, 32))

    def test_account_master_pushes(self):
        secret = bytes(range(1, 33))
        stand, tool = self.connected()
        stand.control(op='account_identity', account=10, session=20, secret=secret.hex())
        for identity, expected in (('session', (u32(10), u32(20), secret)),
                                   ('short_secret:15', (u32(10), u32(20), secret[:15])),
                                   ('long_secret', (u32(10), u32(20), secret + b'\x00')),
                                   ('none', (None, None, None))):
            with self.subTest(identity=identity):
                stand.control(op='account_push', type=99, identity=identity)
                cls, ctype, params = tool.recv()
                self.assertEqual((cls, ctype, params.get(6), params.get(22), params.get(93)), (3, 99) + expected)
        for identity, index in (('wrong_account', 6), ('wrong_session', 22), ('wrong_secret', 93)):
            with self.subTest(identity=identity):
                stand.control(op='account_push', type=90, identity=identity)
                params = tool.recv()[2]
                right = {6: u32(10), 22: u32(20), 93: secret}
                self.assertEqual([p for p in right if params[p] != right[p]], [index])
        stand.control(op='account_push', type=16, texts={'33': 'Ann'}, params={'6': '0a00000000000000'},
                      drop=['93'], **{'class': 2})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[33], params[6], 93 in params), (2, 16, wide('Ann'),
                                                                           bytes.fromhex('0a00000000000000'), False))

    # ---- account login ---------------------------------------------------------------------------------------
    def login_client(self, tool, name, password, request, token=None, tfa=None, expect='final'):
        """The tool's side of the password login, from the formulas of ../crypto_srp.py; returns
        (answers, K, session)."""
        a = int.from_bytes(os.urandom(32), 'big')
        big_a = srp.to_bytes(pow(srp.G, a, srp.N))
        first = {254: b'\x03', 255: u32(request), 201: b'\x01', 4: wide(name), 200: big_a}
        if token is not None:
            first[100] = u32(token)
        tool.send(4, first)
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[1], params[201]), (3, 20, u32(request), b'\x01'))
        account, session = struct.unpack('<I', params[6])[0], params[22]
        b_bytes, salt = params[200], params[97]
        x = srp.password_value(salt, str(account).encode(), password.encode())
        u = int.from_bytes(srp.h(b_bytes)[:4], 'big')
        shared = pow((int.from_bytes(b_bytes, 'big') - pow(srp.G, x, srp.N)) % srp.N, a + u * x, srp.N)
        key = srp.session_key(shared)
        tool.send(4, {254: b'\x03', 255: u32(request + 1), 39: struct.pack('<i', 1), 201: b'\x02', 93: key,
                      22: session, 208: u32(1)})
        answers = [tool.recv()]
        if tfa is not None and answers[-1][2].get(201) == b'\x05':
            tool.send(4, {254: b'\x03', 255: u32(request + 2), 39: struct.pack('<i', 1), 201: b'\x06', 93: key,
                          212: struct.pack('<i', tfa), 22: session, 208: u32(1)})
            answers.append(tool.recv())
        return answers, key, session

    def session_params(self, account, session, key, request, extra=None):
        return {254: b'\x03', 255: u32(request), 6: u32(account), 22: session, 93: key, **(extra or {})}

    def test_login_with_two_factor_step_token_and_password_change(self):
        stand, tool = self.connected(account_login={'accounts': [
            {'name': 'ann', 'account': 4711, 'password': 'pw-1', 'tfa_code': 424242, 'result': '42',
             'next_password': 'pw-2', 'final': {'u32s': {'95': 3}}}]})
        account = stand.wait(kind='event', name='login_account')
        answers, key, session = self.login_client(tool, 'ann', 'pw-1', 10, tfa=424242)
        self.assertEqual([a[2][201] for a in answers], [b'\x05', b'\x04'])
        final = answers[-1][2]
        self.assertEqual((answers[-1][1], final[1], final[6], final[22], final[3], final[11], final[95]),
                         (20, u32(12), u32(4711), session, u32(33), wide('42'), u32(3)))
        self.assertEqual(stand.wait(kind='event', name='login_challenge')['key'], key.hex())
        # 90 is the account key under the password cipher; the independent reader opens it.
        plain = accountlogin.open_with_password('pw-1', final[90])
        self.assertEqual(plain.hex(), account['key_plain'])
        self.assertEqual(final[90][:8].hex(), '0800000810001000')
        # A wrong key still ends in valid padding once in 256: what it must
        # never give is the key.
        self.assertNotEqual(accountlogin.open_with_password('pw-x', final[90]), plain)
        stand.wait(kind='event', name='account_identity', detail='account 4711 session %d secret of 32 bytes'
                   % struct.unpack('<I', session)[0])

        # A token stored with the session's proof logs in later with the token text as secret.
        salt = os.urandom(8)
        tool.send(97, self.session_params(4711, session, key, 20, {97: salt,
                  99: accountlogin.verifier(salt, '4711', 'T' * 96), 101: wide('S' * 16), 90: b'blob'}))
        _, _, params = tool.recv()
        token = struct.unpack('<I', params[100])[0]
        # A wrong secret is refused with code 9 and changes nothing.
        tool.send(100, self.session_params(4711, session, key[:16], 21))
        self.assertEqual(tool.recv()[2][3], u32(9))
        # Password change: 203 proves the current verifier, 90 opens with the new password.
        tool.send(100, self.session_params(4711, session, key, 22))
        old_salt = tool.recv()[2][97]
        new_salt = os.urandom(8)
        blob = accountlogin.seal_with_password('pw-2', plain)
        tool.send(17, self.session_params(4711, session, key, 23, {
            202: u32(1), 99: accountlogin.verifier(new_salt, '4711', 'pw-2'), 97: new_salt,
            203: accountlogin.verifier(old_salt, '4711', 'pw-1'), 90: blob}))
        self.assertNotIn(2, tool.recv()[2])
        change = stand.wait(kind='event', name='login_password_change')
        self.assertEqual((change['current_ok'], change['new_verifier_ok'], change['key_opened']), (True, True, True))
        answers, key2, session2 = self.login_client(tool, 'ann', 'T' * 96, 30, token=token, tfa=424242)
        self.assertEqual((answers[-1][2][201], answers[-1][2][90]), (b'\x04', b'blob'))
        answers, _, _ = self.login_client(tool, 'ann', 'pw-1', 40, tfa=424242)
        self.assertEqual((answers[0][2][2], answers[0][2][3]), (u32(1), u32(1)))
        answers, _, _ = self.login_client(tool, 'ann', 'pw-2', 50, tfa=1)
        self.assertEqual([a[2].get(3) for a in answers], [None, u32(87)])
        # Logout ends the session identity.
        tool.send(5, self.session_params(4711, session2, key2, 60, {16: u32(99), 200: b'\x00'}))
        self.assertEqual(tool.recv()[1], 1)
        self.assertEqual(stand.wait(kind='event', name='login_logout')['device'], 99)

    def test_login_scripts(self):
        stand, tool = self.connected(account_login={'accounts': [{'name': 'bo', 'account': 9, 'password': 'p'}]})
        stand.control(op='login_script', step=1, do='error', code=41, result_text='x', times=1)
        stand.control(op='login_script', step=2, do='silence', times=1)
        stand.control(op='login_script', step=2, do='answer', times=1,
                      before=[{'op': 'setting', 'name': 'Is_Logged_In', 'type': 'bool', 'value': False}])
        stand.control(op='login_script', step=2, do='drop_key', times=1)
        stand.control(op='ping', id='scripts')
        stand.wait(kind='event', name='pong', detail='scripts')
        tool.send(4, {254: b'\x03', 255: u32(1), 201: b'\x01', 4: wide('bo'), 200: b'\x05'})
        _, _, params = tool.recv()
        self.assertEqual((params[2], params[3], params[11]), (u32(1), u32(41), wide('x')))
        tool.send(4, {254: b'\x03', 255: u32(2), 201: b'\x01', 4: wide('bo'), 200: b'\x05'})
        session = tool.recv()[2][22]
        tool.send(4, {254: b'\x03', 255: u32(3), 201: b'\x02', 22: session, 93: b'\x00' * 32})
        stand.wait(kind='event', name='login_not_answered', request_id=3)
        # The keep-alive push goes out before the answer of the step.
        answers, _, _ = self.login_client(tool, 'bo', 'p', 10)
        self.assertEqual(answers[0][:2], (1, 3))
        self.assertEqual(tool.recv()[2][201], b'\x04')
        answers, _, _ = self.login_client(tool, 'bo', 'p', 20)
        self.assertEqual((answers[0][2][201], answers[0][2][90]), (b'\x04', b''))
        # A wrong proof is refused with the configured code.
        answers, _, _ = self.login_client(tool, 'bo', 'not p', 30)
        self.assertEqual(answers[0][2][3], u32(1))
        self.assertFalse(stand.wait(kind='event', name='login_proof', ok=False)['ok'])

    # ---- registration (registration.py) ---------------------------------------------------------------------------
    def registration_command(self, password, email, request, drop=(), sealed_with=None):
        """An account-create command as the tool builds it, with key material made here in python."""
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import padding
        plain = accountlogin.new_account_key()
        key = registration.rsa_private(plain)
        numbers = key.public_key().public_numbers()
        n, e = srp.to_bytes(numbers.n), srp.to_bytes(numbers.e)
        inner = struct.pack('<HHHH', 8, len(n), len(e), 0) + n + e
        public = struct.pack('<HHHH', 8, len(inner), 1, 1) + inner
        oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
        data_keys = [key.public_key().encrypt(registration.DATA_KEY_HEADER + os.urandom(32), oaep) for _ in range(2)]
        tracking = registration.tracking_header(os.urandom(16), os.urandom(16), os.urandom(16))
        params = {254: b'\x03', 255: u32(request), 33: wide('Ann'), 23: wide(email), 10: wide('note'),
                  91: public, 90: accountlogin.seal_with_password(sealed_with or password, plain),
                  89: data_keys[0], 96: b'\x00' * 256, 203: data_keys[1], 202: u32(1), 46: u32(2), 54: wide('en'),
                  71: u32(7), 110: u32(3), 204: b'\x00', 249: u32(3), 238: tracking}
        for pid in drop:
            params.pop(pid)
        return params

    def test_registration_checks_and_hands_the_account_to_the_login(self):
        stand, tool = self.connected()
        stand.control(op='registration_account', password='pw-r', account=321, text='h1')
        stand.control(op='registration_account', password='pw-s', account=322, text='h2')
        tool.send(2, self.registration_command('pw-r', 'a@b.cd', 1))
        cls, ctype, answer = tool.recv()
        self.assertEqual((cls, ctype, answer[1], answer[6], answer[98]), (3, 1, u32(1), u32(321), wide('h1')))
        created = stand.wait(kind='event', name='registration_create', account=321)
        for check in ('exact_params', 'key_opened', 'key_matches', 'data_keys_ok'):
            self.assertTrue(created[check], check)
        self.assertEqual((created['p202'], created['p110'], created['p249'], created['email']), (1, 3, 3, 'a@b.cd'))
        answer_tracking = registration.tracking(answer[238])
        self.assertEqual(answer_tracking[1:], tuple(created['tracking'][k] for k in (0, 2)))

        salt = os.urandom(8)
        chain = registration.tracking_header(os.urandom(16), bytes.fromhex(answer_tracking[0]),
                                             bytes.fromhex(answer_tracking[2]))
        tool.send(96, {254: b'\x03', 255: u32(2), 99: accountlogin.verifier(salt, '321', 'pw-r'), 97: salt,
                       202: u32(1), 29: wide('h1'), 249: u32(3), 238: chain})
        self.assertEqual(tool.recv()[2][1], u32(2))
        password = stand.wait(kind='event', name='registration_password', account=321)
        self.assertEqual((password['verifier_ok'], password['exact_params'], password['chain_ok']), (True, True, True))
        # The new account logs in by its e-mail address and gets its key back.
        answers, _, _ = self.login_client(tool, 'a@b.cd', 'pw-r', 10)
        self.assertEqual(answers[-1][2][201], b'\x04')
        self.assertIsNotNone(accountlogin.open_with_password('pw-r', answers[-1][2][90]))

        # A command without 204, whose 90 another password sealed, and a wrong verifier.
        tool.send(2, self.registration_command('pw-s', 'c@d.ef', 20, drop=(204,), sealed_with='other'))
        tool.recv()
        created = stand.wait(kind='event', name='registration_create', account=322)
        self.assertEqual((created['exact_params'], created['key_opened'], created['key_matches']), (False, False, False))
        tool.send(96, {254: b'\x03', 255: u32(21), 99: accountlogin.verifier(salt, '322', 'wrong'), 97: salt,
                       202: u32(1), 29: wide('h2'), 249: u32(3)})
        tool.recv()
        self.assertFalse(stand.wait(kind='event', name='registration_password', account=322)['verifier_ok'])
        tool.send(4, {254: b'\x03', 255: u32(30), 201: b'\x01', 4: wide('c@d.ef'), 200: b'\x05'})
        self.assertEqual(tool.recv()[2][3], u32(1))
        # A handle nobody handed out is refused; without an announcement type 2 is not served.
        stand.control(op='registration_account', password='pw-t', account=323)
        tool.send(2, self.registration_command('pw-t', 'e@f.gh', 40))
        self.assertEqual(tool.recv()[2][6], u32(323))
        tool.send(96, {254: b'\x03', 255: u32(41), 29: wide('nobody')})
        self.assertEqual(tool.recv()[2][2], u32(1))
        stand.wait(kind='event', name='registration_unexpected')
        tool.send(2, self.registration_command('pw-t', 'e@f.gh', 42))
        stand.wait(kind='event', name='account_unscripted', command_type=2)

    def test_server_side_known_answer(self):
        # Fixed a and b against the vector worked out apart from the stand-in (top of this file).
        salt, identity, password = bytes.fromhex('0102030405060708'), '4711', 'pw-1'
        a = 0x1234567890ABCDEF
        big_a = srp.to_bytes(pow(srp.G, a, srp.N))
        v = accountlogin.verifier(salt, identity, password)
        b_bytes, key = accountlogin.server_values(v, big_a, b=0xFEDCBA0987654321)
        self.assertEqual(hashlib.sha256(b_bytes).hexdigest()[:16], KNOWN_B_SHA256)
        self.assertEqual(key.hex(), KNOWN_K)
        # The client side of the same exchange reaches the same K.
        x = srp.password_value(salt, identity.encode(), password.encode())
        u = int.from_bytes(srp.h(b_bytes)[:4], 'big')
        shared = pow((int.from_bytes(b_bytes, 'big') - pow(srp.G, x, srp.N)) % srp.N, a + u * x, srp.N)
        self.assertEqual(srp.session_key(shared), key)

    def test_global_conf_from_entries(self):
        stand = Stand({'global_conf': {'entries': [{'name': 'Log_Level', 'type': 'int32', 'value': 5}]}})
        self.addCleanup(stand.close)
        path = stand.wait(kind='event', name='global_conf')['detail']
        import settings_textfile
        with open(path, 'rb') as f:
            read = settings_textfile.read_file(1, f.read())
        self.assertTrue(read['header_ok'])
        self.assertIn('Log_Level', read['entries'])

    def runtime_stand(self, **scenario):
        """A stand-in that writes its runtime files into a folder of the test's own."""
        folder = tempfile.mkdtemp(prefix='dsruntime-')
        self.addCleanup(shutil.rmtree, folder, True)
        stand = Stand(dict(scenario, runtime_dir=folder))
        self.addCleanup(stand.close)
        return folder, stand

    def test_record_reader_leaves_out_a_line_being_written(self):
        folder = tempfile.mkdtemp(prefix='dsrecord-')
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, 'record.jsonl')
        self.assertEqual(json_lines.complete_records(path), [])
        whole = json.dumps({'kind': 'event', 'name': 'x' * 12000}) + '\n'
        for written, expected in ((whole[:8192], []), (whole + whole[:-1], [{'kind': 'event', 'name': 'x' * 12000}]),
                                  (whole * 2, [json.loads(whole)] * 2)):
            with open(path, 'w') as f:
                f.write(written)
            self.assertEqual(json_lines.complete_records(path), expected)

    def test_runtime_files_are_locked(self):
        folder, stand = self.runtime_stand(runtime_pid=812)
        stand.wait(kind='event', name='runtime_files')
        for name, content in (('halyard.pid', b'812'), ('halyard.ipc', str(stand.port).encode())):
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                self.assertEqual(f.read(), content)
            self.assertTrue(lock_taken(path), name)

    def test_runtime_files_left_unlocked(self):
        folder, stand = self.runtime_stand(runtime_unlocked=True)
        self.assertFalse(stand.wait(kind='event', name='runtime_files')['locked'])
        for name in ('halyard.pid', 'halyard.ipc'):
            self.assertFalse(lock_taken(os.path.join(folder, name)), name)

    def test_socket_opens_late_on_the_announced_port(self):
        # The stand-in listens again listen_after seconds after its start at the
        # earliest: a connect asked before then must be refused. One asked later
        # (a busy machine can hold this process that long) proves nothing, and
        # the check is made again with a longer wait.
        for listen_after in (0.5, 2.0, 8.0):
            folder, stand = self.runtime_stand(listen_after=listen_after)
            with open(os.path.join(folder, 'halyard.ipc'), 'rb') as f:
                self.assertEqual(f.read(), str(stand.port).encode())
            asked = time.monotonic()
            try:
                socket.create_connection(('127.0.0.1', stand.port), timeout=WAIT).close()
            except ConnectionRefusedError:
                self.assert_port_held(stand.port)
                break
            self.assertGreaterEqual(asked, stand.started + listen_after, 'a connect was taken before the socket opened')
        else:
            self.fail('no connect could be asked before the socket opened')
        stand.wait(kind='event', name='listening', detail=str(stand.port))
        until(lambda: len([r for r in stand.records() if r.get('name') == 'listening']) == 2, 'listening again')
        tool = Tool(stand.port)
        self.addCleanup(tool.close)
        tool.handshake()
        stand.wait(kind='event', name='initipc_ok')

    def test_keep_alive_pushes_from_the_connected_link(self):
        stand, tool = self.start(keep_alive={'interval': 0.05})
        tool.handshake()
        self.assertEqual(tool.recv()[1], 2)
        tool.send(60, {254: b'\x01'})
        pushes = []
        while len(pushes) < 2:
            cls, ctype, params = tool.recv()
            if (cls, ctype) == (1, 3):
                pushes.append(params)
        for params in pushes:
            self.assertEqual((params[1], params[2], params[5]),
                             (wide('Is_Logged_In'), b'\x01', struct.pack('<Q', 0x1000000000)))

    # ---- account store and carried commands -------------------------------------------------------------------
    def test_account_store(self):
        secret = os.urandom(32)
        stand, tool = self.connected()
        stand.control(op='account_identity', account=10, session=20, secret=secret.hex())
        stand.control(op='ping', id='identity')
        stand.wait(kind='event', name='pong', detail='identity')
        token = wire.encode(11, {254: b'\x1a', 1: u32(3), 2: u32(10), 3: u32(20), 5: b'AccountStorageProvider'})
        signature = hmac.new(secret, token, hashlib.sha512).digest()
        area, key = bytes(range(16)), wide('k')

        def ask(callback_id, ctype, extra, sign=signature):
            return self.ask_destination(tool, 24, callback_id, ctype, {254: b'\x1f', 1: sign, 2: token, **extra})

        ok = struct.pack('<i', 0)
        self.assertEqual(ask(0, 1, {3: u32(2), 4: area, 5: key, 6: b'v', 7: bytes(16)}), (2, {1: ok, 254: b'\x1f'}))
        self.assertEqual(ask(1, 3, {3: u32(2), 4: area, 5: key}), (4, {1: ok, 6: b'v', 7: bytes(16), 254: b'\x1f'}))
        self.assertEqual(ask(2, 3, {3: u32(1), 4: area, 5: key})[1][1], struct.pack('<i', 5))
        self.assertEqual(ask(3, 5, {3: u32(1), 4: area}, sign=signature[:32])[1][1], struct.pack('<i', 9))
        stand.control(op='store_answer', type=10, result=7, params={'8': 'aa'})
        # Control lines and frames travel separately: wait until the answer is in.
        stand.control(op='ping', id='scripted')
        stand.wait(kind='event', name='pong', detail='scripted')
        self.assertEqual(ask(4, 10, {3: u32(1), 4: area}), (11, {1: struct.pack('<i', 7), 8: b'\xaa', 254: b'\x1f'}))
        checked = [r for r in stand.records() if r.get('name') == 'store_request']
        self.assertEqual([r['signature_ok'] for r in checked], [True, True, True, False, True])
        self.assertEqual(checked[0]['param_ids'], [1, 2, 3, 4, 5, 6, 7, 254])
        self.assertEqual((checked[0]['key'], checked[0]['p3'], checked[0]['token']['purpose']),
                         ('k', 2, 'AccountStorageProvider'))
        self.assertEqual((checked[4]['key'], checked[4]['operation']), (None, 'list_values'))

    def test_pushed_message_carries_a_command(self):
        stand, tool = self.connected()
        stand.control(op='account_push', type=31, identity='none', u32s={'7': 16, '3': 5},
                      commands={'34': {'type': 40, 'class': 3, 'params': {'1': '6162'}, 'u32s': {'6': 7}}})
        cls, ctype, params = tool.recv()
        self.assertEqual((cls, ctype, params[7], params[3]), (3, 31, u32(16), u32(5)))
        self.assertEqual(wire.decode(params[34]), (40, {1: b'ab', 6: u32(7), 254: b'\x03'}, len(params[34])))

    # ---- single sign-on (sso.py) ----------------------------------------------------------------------------------
    def test_single_sign_on_service(self):
        stand, tool = self.connected(sso={'query': {'active': True, 'url': 'https://sso.test/login'}})

        def ask(callback_id, ctype, params):
            answer_type, answer = self.ask_destination(tool, 25, callback_id, ctype, {**params, 254: b'\x42'})
            answer.pop(254)
            return answer_type, answer

        self.assertEqual(ask(0, 1, {1: wide('a@b.c')}),
                         (2, {1: b'\0' * 4, 2: b'\x01', 3: wide('https://sso.test/login')}))
        self.assertEqual(stand.wait(kind='event', name='sso_query')['email'], 'a@b.c')
        verification = b'\x01\x02\x03'
        self.assertEqual(ask(1, 35, {1: verification}), (36, {1: struct.pack('<i', 5)}))
        # The notification brings the key text; a stored blob is then opened with it.
        registration = os.urandom(16)
        tool.send(78, {254: b'\x01', 1: registration, 2: u32(61)})
        stand.wait(kind='frame', type=78)
        stand.control(op='sso_notify', verification_hex=verification.hex(), correlation=-5, key_text='k', answer_id=9)
        _, ctype, params = tool.recv()
        payload_type, payload, _ = wire.decode(wire.decode(params[2])[1][3])
        self.assertEqual((ctype, payload_type, payload[3], payload[4]), (80, 1, struct.pack('<i', -5), wide('k')))
        tool.send(81, {254: b'\x01', 1: u32(9), 2: u32(1), 3: wire.encode(2, {254: b'\x3d', 1: b'\0' * 4})})
        self.assertEqual(stand.wait(kind='event', name='sso_reply')['reply'], 0)
        blob = sso_token_blob.write('k', 'the token')
        self.assertEqual(ask(2, 37, {1: verification, 2: u32(77), 3: blob}), (38, {1: b'\0' * 4}))
        stored = stand.wait(kind='event', name='sso_token_stored')
        self.assertEqual((stored['opened'], stored['token'], stored['token_id']), (True, 'the token', 77))
        self.assertEqual(ask(3, 35, {1: verification}), (36, {1: b'\0' * 4, 2: u32(77), 3: blob}))
        stand.control(op='sso_get_answer', error=9, times=1)
        stand.control(op='ping', id='scripted')
        stand.wait(kind='event', name='pong', detail='scripted')
        self.assertEqual(ask(4, 35, {1: verification})[1][1], struct.pack('<i', 9))
        self.assertEqual(ask(5, 35, {1: verification})[1][1], b'\0' * 4)

    # ---- partner list (partnerlist.py) ----------------------------------------------------------------------------
    def partner_session(self):
        """A stand-in with account 4711 holding group 5 (key K) and computer 7 in it, logged in; returns
        (stand, tool, session parameters maker, the account's private key, K)."""
        group_key = bytes(range(32))
        stand, tool = self.connected(account_login={'accounts': [{'name': 'ann', 'account': 4711, 'password': 'pw'}]},
                                     partner_list={'first_group': 40, 'first_buddy': 900})
        account = stand.wait(kind='event', name='login_account')
        stand.control(op='pl_group', id=5, name='A', key=group_key.hex(), expanded=1)
        stand.control(op='pl_group', id=6, name='B', no_key=True, own=False, owner=12)
        stand.control(op='pl_computer', id=7, marrock=123456789, group=5, alias='pc', password='old secret')
        stand.control(op='pl_contact_computer', contact=9, number=1, online=2)
        stand.control(op='pl_account', account=11, name='Ben', bits=1024)
        stand.wait(kind='event', name='pl_account')
        answers, key, session = self.login_client(tool, 'ann', 'pw', 10)
        private = registration.rsa_private(bytes.fromhex(account['key_plain']))
        self.final = answers[-1][2]

        def params(request, extra):
            return self.session_params(4711, session, key, request, extra)
        return stand, tool, params, private, group_key

    def test_partner_list_in_the_login_and_pushes(self):
        stand, tool, params, private, group_key = self.partner_session()
        records = buddy_list.read_list(self.final[15] + self.final.get(94, b''))
        groups = {g['groupId']: g for g in records['groups']}
        self.assertEqual((groups[5]['name'], groups[5]['expandedState'], groups[5]['ownGroup']), ('A', 1, True))
        # 89 is the group key for the account key; a group without a key has an empty 89.
        opened = pl.read_aes_blob(registration.open_rsa(private, bytes.fromhex(groups[5]['keyBlob'])))
        self.assertEqual(opened, group_key)
        self.assertEqual((groups[6]['keyBlob'], groups[6]['ownGroup'], groups[6]['ownerAccountId']), ('', False, 12))
        computer = records['computers'][0]
        self.assertEqual((computer['buddyId'], computer['marrockId'], computer['groupId'], computer['alias']),
                         (7, 123456789, 5, 'pc'))
        self.assertEqual(pl.open_text(group_key, bytes.fromhex(computer['encryptedPassword'])), 'old secret')
        self.assertEqual(records['contactComputers'][0]['onlineState'], 2)
        # A list request is answered, then the list comes as a type-8 push split over 15 and 94.
        tool.send(18, params(20, {}))
        self.assertEqual(tool.recv()[1:], (1, {1: u32(20), 254: b'\x03', 243: u32(1), 253: u32(TOOL)}))
        cls, ctype, pushed = tool.recv()
        self.assertEqual((cls, ctype, pushed[6], pushed[22]), (3, 8, u32(4711), params(0, {})[22]))
        self.assertEqual(len(buddy_list.read_list(pushed[15])['groups']), 2)
        stand.control(op='pl_push_list', split=3)
        pushed = tool.recv()[2]
        again = buddy_list.read_list(pushed[15] + pushed[94])
        for group in again['groups'] + records['groups']:
            group.pop('keyBlob')  # wrapped anew for every list
        self.assertEqual((len(pushed[15]), again), (3, records))
        # A set-group-key push with a new key, which the list keeps.
        stand.control(op='pl_push', type=93, group=6, new_key=True)
        cls, ctype, pushed = tool.recv()
        new_key = pl.read_aes_blob(registration.open_rsa(private, pushed[89]))
        self.assertEqual((ctype, pushed[17], stand.wait(kind='event', name='pl_pushed')['key']),
                         (93, u32(6), new_key.hex()))
        # An added buddy pushed as the list of that one buddy; other types name it in 18.
        stand.control(op='pl_push', type=111, buddy=7)
        pushed = tool.recv()[2]
        fragment = buddy_list.read_list(pushed[15])
        self.assertEqual(([c['buddyId'] for c in fragment['computers']], fragment['groups'], pushed[22]),
                         ([7], [], params(0, {})[22]))
        stand.control(op='pl_push', type=7, buddy=7, drop=['22'])
        pushed = tool.recv()[2]
        self.assertEqual((pushed[18], 22 in pushed, 15 in pushed), (u32(7), False, False))
        # A forgotten group leaves the next list with its buddies.
        stand.control(op='pl_forget', group=5)
        stand.control(op='pl_forget', contact_computer=[9, 1])
        stand.control(op='pl_push_list')
        pushed = buddy_list.read_list(tool.recv()[2][15])
        self.assertEqual(([g['groupId'] for g in pushed['groups']], pushed['computers'], pushed['contactComputers']),
                         ([6], [], []))

    def test_partner_list_requests_are_opened_and_answered(self):
        stand, tool, params, private, group_key = self.partner_session()
        public = private.public_key()
        # Add buddy into a new group: 35 opens under the key that 89 brings.
        fresh = os.urandom(32)
        tool.send(6, params(30, {201: b'\x00', 249: u32(1), 10: wide('G'), 89: pl.seal_rsa(public, pl.aes_blob(fresh)),
                                 7: u32(0x075BCD15), 50: b'\x00', 35: pl.encrypt_text(fresh, 'pw!'), 9: wide('A'),
                                 28: u32(0), 69: u32(1)}))
        cls, ctype, answer = tool.recv()
        self.assertEqual((cls, ctype, answer[1]), (3, 1, u32(30)))
        added = buddy_list.read_list(answer[15])
        self.assertEqual((len(added['computers']), added['computers'][0]['marrockId'],
                          added['computers'][0]['groupId'], added['computers'][0]['conn']['69']),
                         (1, 0x075BCD15, 40, 1))
        event = stand.wait(kind='event', name='pl_add_buddy')
        self.assertEqual((event['key_opened'], event['password'], event['password_opened'], event['p249'],
                          event['new_group'], event['buddy'], event['session_ok']), (True, 'pw!', True, 1, 40, 900, True))
        # Add group: type 22 with the id set by the test; its key is kept for the notes that follow.
        stand.control(op='pl_ids', group=42)
        stand.control(op='ping', id='ids')
        stand.wait(kind='event', name='pong', detail='ids')
        group42 = os.urandom(32)
        tool.send(10, params(31, {10: wide('G'), 89: pl.seal_rsa(public, pl.aes_blob(group42))}))
        cls, ctype, answer = tool.recv()
        self.assertEqual((ctype, answer[1], answer[17], answer[10], answer[80]), (22, u32(31), u32(42), wide('G'),
                                                                                 b'\x01'))
        self.assertEqual(stand.wait(kind='event', name='pl_add_group')['key'], group42.hex())
        # A move: 35/36 open under the target group's key only; 201 is recorded as sent.
        tool.send(11, params(32, {18: u32(7), 17: u32(42), 200: u32(0), 35: pl.encrypt_text(group42, 'moved'),
                                  36: pl.encrypt_text(group_key, 'old'), 201: b'\x01\x02'}))
        self.assertNotIn(2, tool.recv()[2])
        move = stand.wait(kind='event', name='pl_move_buddy')
        self.assertEqual((move['group'], move['p200'], move['password'], move['password_opened'],
                          move['note_opened'], move['buddy_key']), (42, 0, 'moved', True, False, '0102'))
        # Password and note of the moved computer open with group 42's key; a wrong key is seen as such.
        tool.send(25, params(33, {18: u32(7), 35: pl.encrypt_text(group42, 'new'), 249: u32(1)}))
        tool.send(25, params(34, {18: u32(7), 36: pl.encrypt_text(group_key, 'note')}))
        self.assertEqual([tool.recv()[2][1], tool.recv()[2][1]], [u32(33), u32(34)])
        changes = [r for r in stand.records() if r.get('name') == 'pl_change_buddy']
        self.assertEqual([(c['password'], c['password_opened'], c['note'], c['note_opened'], c['p249'])
                          for c in changes], [('new', True, None, None, 1), (None, None, None, False, None)])
        # Expanded flags as integer vectors; a group's set key replaces the old one.
        tool.send(69, params(35, {66: u32(4) + u32(9)}))
        self.assertEqual(stand.wait(kind='event', name='pl_expanded_flags')['expanded'], [9])
        tool.recv()
        tool.send(93, params(36, {17: u32(6), 89: pl.seal_rsa(public, pl.aes_blob(fresh))}))
        tool.recv()
        event = stand.wait(kind='event', name='pl_set_group_key')
        self.assertEqual((event['key_opened'], event['replaced']), (True, False))

    def test_partner_list_sharing_opens_each_accounts_blob(self):
        stand, tool, params, private, group_key = self.partner_session()
        tool.send(94, params(40, {200: u32(11)}))
        ben = tool.recv()[2]
        self.assertEqual(ben[200], u32(11))
        ben_key = pl.read_public_blob(ben[201])
        tool.send(94, params(41, {200: u32(12)}))
        self.assertEqual(tool.recv()[2][3], u32(8))
        # 92: one blob per account; the stand-in holds 11's key and opens it, 12's it cannot.
        blobs = [pl.seal_rsa(ben_key, pl.aes_blob(group_key)), pl.seal_rsa(private.public_key(), pl.aes_blob(group_key))]
        tool.send(83, params(42, {17: u32(5), 75: u32(11) + u32(4711), 76: u32(1) + u32(2), 92: pl.vector(blobs)}))
        self.assertNotIn(2, tool.recv()[2])
        share = stand.wait(kind='event', name='pl_share')
        self.assertEqual([(b['account'], b['opened'], b['matches']) for b in share['blobs']],
                         [(11, True, True), (4711, True, True)])
        # The user form: one account, a blob per group; a blob for the wrong account does not open.
        tool.send(83, params(47, {200: u32(11), 201: u32(5) + u32(6), 202: u32(1) + u32(1),
                                  203: pl.vector([blobs[0], blobs[1]])}))
        self.assertNotIn(2, tool.recv()[2])
        user = [r for r in stand.records() if r.get('name') == 'pl_share'][-1]
        self.assertEqual([(b['opened'], b['matches']) for b in user['blobs']], [(True, True), (False, False)])
        tool.send(85, params(43, {17: u32(5), 200: b'\x00'}))
        answer = tool.recv()[2]
        self.assertEqual((answer[75], answer[76], answer[77], pl.read_vector(answer[78])[0]),
                         (u32(11) + u32(4711), u32(1) + u32(2), b'\x01\x01', 'Ben'.encode('utf-16-le')))
        tool.send(87, params(44, {201: u32(11), 202: u32(5), 203: pl.vector([u32(3)])}))
        tool.recv()
        tool.send(84, params(45, {17: u32(5), 75: u32(4711)}))
        tool.recv()
        tool.send(120, params(46, {200: u32(11)}))
        answer = tool.recv()[2]
        self.assertEqual((answer[201], answer[202], pl.read_vector(answer[204])),
                         (u32(5) + u32(6), u32(3) + u32(1), ['A'.encode('utf-16-le'), 'B'.encode('utf-16-le')]))

    def test_partner_list_push_session_ids(self):
        stand, tool, params, private, group_key = self.partner_session()
        session = params(0, {})[22]
        wrong = None
        for mode, expected in (('session', session), ('absent', None), ('zero', u32(0)), ('wrong', 'other'),
                               (12345, u32(12345))):
            stand.control(op='pl_push', type=12, group=5, session_id=mode)
            pushed = tool.recv()[2]
            event = stand.wait(kind='event', name='pl_push_session', session_id=mode)
            if expected == 'other':
                wrong = pushed[22]
                self.assertNotIn(wrong, (session, u32(0)))
                expected = wrong
            # 6 and 93 stay whatever becomes of 22.
            self.assertEqual((pushed.get(22), pushed[6], pushed[93], pushed[17]),
                             (expected, u32(4711), params(0, {})[93], u32(5)), mode)
            self.assertEqual(event['p22'], None if expected is None else int.from_bytes(expected, 'little'))
        # The whole list as a push takes the same control.
        stand.control(op='pl_push_list', session_id='absent')
        cls, ctype, pushed = tool.recv()
        self.assertEqual((ctype, 22 in pushed, 15 in pushed), (8, False, True))

    def test_partner_list_scripts_and_session_check(self):
        stand, tool, params, private, group_key = self.partner_session()
        stand.control(op='pl_script', type=10, do='error', code=14, text='no', times=1)
        stand.control(op='pl_script', type=10, do='silence', times=1)
        stand.control(op='pl_script', type=10, answer_type=21, times=1)
        stand.control(op='ping', id='scripts')
        stand.wait(kind='event', name='pong', detail='scripts')
        blob = pl.seal_rsa(private.public_key(), pl.aes_blob(os.urandom(32)))
        tool.send(10, params(50, {10: wide('G'), 89: blob}))
        answer = tool.recv()[2]
        self.assertEqual(tuple(answer.get(k) for k in (1, 2, 3, 14)), (u32(50), u32(1), u32(14), wide('no')))
        tool.send(10, params(51, {10: wide('G'), 89: blob}))
        stand.wait(kind='event', name='pl_not_answered', request_id=51)
        tool.send(10, params(52, {10: wide('G'), 89: blob}))
        cls, ctype, answer = tool.recv()
        self.assertEqual((ctype, answer[1], 17 in answer), (21, u32(52), True))
        # Only the answered request made a group; a wrong secret is refused with the session code.
        self.assertEqual([r['answer'] for r in stand.records() if r.get('name') == 'pl_add_group'],
                         ['error', 'silence', 'answer'])
        wrong = params(53, {10: wide('G'), 89: blob})
        wrong[93] = wrong[93][:16]
        tool.send(10, wrong)
        self.assertEqual(tool.recv()[2][3], u32(9))
        self.assertFalse(stand.wait(kind='event', name='pl_session_refused')['session_ok'])
        tool.send(12, params(54, {17: u32(77), 10: wide('x')}))
        self.assertEqual(tool.recv()[2][3], u32(13))
        # A held answer goes out only when the test releases it.
        stand.control(op='pl_script', type=7, hold=True, times=1)
        self.settle(stand)
        tool.send(7, params(55, {18: u32(7)}))
        stand.wait(kind='event', name='pl_answer_held', command_type=7)
        stand.control(op='pl_release', type=7)
        self.assertEqual(tool.recv()[2][1], u32(55))


    # ---- managed devices ------------------------------------------------------------------------------------------
    def managed_session(self, **config):
        """partner_session with the managed-device module on, the packet callbacks registered; returns
        (stand, tool, session parameters maker, the account's private key, fn-71 sender, callbacks)."""
        stand, tool, params, private, _ = self.partner_session()
        stand.control(op='md_config', **config)
        callbacks = {}
        for ctype in (5, 7, 13, 15, 53):
            callbacks[ctype] = os.urandom(16)
            tool.send(71, {254: b'\x01', 1: u32(1), 2: u32(14), 3: bytes([ctype]), 4: callbacks[ctype]})
        stand.control(op='ping', id='registered')
        stand.wait(kind='event', name='pong', detail='registered')
        numbers = iter(range(100, 1000))
        info = ccrecords.encode_account_info({'account_id': 4711, 'context_id': MID.hex()})

        def fn(number, fields, command=None):
            out = {254: b'\x01', 1: u32(number)}
            out.update(fields)
            if command is not None:
                ctype, cparams = command
                out[3] = ordered(ctype, list(cparams.items()) + [(254, b'\x0e')])
                n = next(numbers)
                out[4] = u32(n)
                out[{3: 5, 4: 6}[number]] = info
            tool.send(71, out)
            return tool.recv()
        return stand, tool, params, private, fn, callbacks

    def settle(self, stand):
        """Every control line sent so far has been carried out."""
        self.settled = getattr(self, 'settled', 0) + 1
        stand.control(op='ping', id='settle-%d' % self.settled)
        stand.wait(kind='event', name='pong', detail='settle-%d' % self.settled)

    def md(self, stand, **op):
        stand.control(**op)
        self.settle(stand)

    def md_steps(self, stand):
        return [r for r in stand.records() if r.get('name') == 'md_step']

    def provider(self, fn, command):
        return fn(3, {2: u32(7)}, command)

    def device(self, fn, command, marrock=123456789):
        return fn(4, {2: u32(marrock), 5: u32(8)}, command)

    def answer_of(self, reply):
        """The command in a send result (fn 5), with its error and category."""
        cls, ctype, params = reply
        self.assertEqual((cls, ctype, params[1]), (1, 71, u32(5)))
        inner = wire.decode(params[5]) if params.get(5) else None
        return struct.unpack('<I', params[3])[0], params.get(4), inner

    def test_managed_device_local_road_in_order(self):
        stand, tool, params, private, fn, callbacks = self.managed_session(
            management_id=MID.hex(), rights=9, options=3, company=77, restrictions=2,
            shares=[{'account': 4711, 'management_id': MID.hex()}, {'account': 11}])
        # Management information before the assignment: an empty list.
        error, _, (ctype, answer, _) = self.answer_of(self.provider(fn, (8, {1: u32(2), 2: u32(7)})))
        self.assertEqual((error, ctype, answer[254], answer[2]), (0, 9, b'\x0e', b''))
        # Local assignment: accepted, then the manager-added packet to the (14, 5) callback.
        uuid = os.urandom(16)
        cls, ctype, answer = fn(2, {2: u32(4711), 3: u32(3), 4: u32(7), 5: pl.public_blob(private.public_key()),
                                    6: uuid})
        self.assertEqual((cls, ctype, answer[1], answer[6], answer[7]), (1, 71, u32(2), uuid, b'\x01'))
        cls, ctype, push = tool.recv()
        self.assertEqual((push[1], push[3], push[4]), (u32(6), u32(0), callbacks[5]))
        record = ccrecords.decode_callback_data(push[2])
        self.assertEqual((record['account_id'], record['sender']), (4711, 123456789))
        self.assertEqual((record['command']['type'], record['command']['params']),
                         (5, {'1': MID.hex(), '2': u32(123456789).hex(), '3': u32(9).hex(), '4': u32(7).hex(),
                              '254': '0e'}))
        # Sync, shares (the own account managed, account 11 not yet), its key, the new manager at the device
        # and at the provider under one relation id, the had-connection change.
        error, _, _ = self.answer_of(self.device(fn, (11, {})))
        self.assertEqual(error, 0)
        _, _, (_, answer, _) = self.answer_of(self.provider(fn, (8, {1: u32(4), 2: u32(7), 3: u32(5)})))
        shares = manageddevice.read_info_list(answer[2])
        self.assertEqual([(e['account'], e['management_id']) for e in shares], [(4711, MID.hex()), (11, '00' * 16)])
        tool.send(94, params(40, {200: u32(11)}))
        key_answer = tool.recv()[2]
        ben = key_answer[201]
        relation = os.urandom(16)
        self.answer_of(self.device(fn, (10, {2: u32(11), 3: u32(9), 1: relation, 4: u32(7), 5: ben})))
        self.answer_of(self.provider(fn, (4, {2: u32(11), 4: u32(9), 3: u32(123456789), 1: relation, 6: u32(7)})))
        tool.send(25, params(41, {18: u32(7), 50: b'\x01'}))
        self.assertNotIn(2, tool.recv()[2])
        # The device now has its entry: all ten fields, type byte 0, 104 bytes.
        _, _, (_, answer, _) = self.answer_of(self.provider(fn, (8, {1: u32(2), 2: u32(7)})))
        self.assertEqual(answer[2][:4].hex(), '68000000')
        self.assertEqual(len(answer[2]), 108)
        self.assertEqual(manageddevice.read_info_list(answer[2]), [
            {'management_id': MID.hex(), 'buddy': 7, 'rights': 9, 'marrock': 123456789, 'account': 4711,
             'options': 3, 'value7': 0, 'owner': 4711, 'company': 77, 'restrictions': 2}])
        # A second shares request lists account 11 with the relation the provider heard of.
        _, _, (_, answer, _) = self.answer_of(self.provider(fn, (8, {1: u32(4), 2: u32(7), 3: u32(5)})))
        self.assertEqual(manageddevice.read_info_list(answer[2])[1]['management_id'], relation.hex())
        self.answer_of(self.device(fn, (51, {1: u32(11)})))
        steps = self.md_steps(stand)
        self.assertEqual([s['step'] for s in steps],
                         ['info', 'assign_local', 'manager_added', 'sync', 'shares', 'public_key', 'add_manager',
                          'inform_provider', 'had_connection', 'info', 'shares', 'owner_change'])
        by = {s['step']: s for s in steps}
        self.assertEqual((by['assign_local']['key']['public_only'], by['assign_local']['key']['matches_account'],
                          by['assign_local']['account_ok'], by['assign_local']['manager_value']), (True, True, True, 3))
        self.assertEqual((by['add_manager']['order'], by['add_manager']['routing_ok'],
                          by['add_manager']['key']['matches_account']), ([2, 3, 1, 4, 5], True, True))
        self.assertEqual((by['inform_provider']['order'], by['inform_provider']['same_relation']),
                         ([2, 4, 3, 1, 6], True))
        self.assertEqual((by['shares']['management_id_ok'], by['had_connection']['had_connection'],
                          by['owner_change']['owner']), (True, '01', 11))

    def test_managed_device_negative_modes(self):
        stand, tool, params, private, fn, callbacks = self.managed_session(management_id=MID.hex())
        public = pl.public_blob(private.public_key())
        # A refusal answers 7 = 00 and pushes nothing; a key with its private part is seen as such.
        self.md(stand, op='md_script', step='assign', accept=False, times=1)
        self.md(stand, op='md_script', step='assign', manager_added=False, times=1)
        self.md(stand, op='md_script', step='assign', manager_added={'identity': 'wrong_account', 'buddy': 8},
                      times=1)
        answer = fn(2, {2: u32(4711), 3: u32(1), 4: u32(7), 5: pl.private_blob(private), 6: bytes(16)})[2]
        self.assertEqual(answer[7], b'\x00')
        self.assertEqual(fn(2, {2: u32(4711), 3: u32(1), 4: u32(7), 5: public, 6: bytes(16)})[2][7], b'\x01')
        self.assertEqual(fn(2, {2: u32(4711), 3: u32(1), 4: u32(7), 5: public, 6: bytes(16)})[2][7], b'\x01')
        record = ccrecords.decode_callback_data(tool.recv()[2][2])
        self.assertEqual((record['account_id'] != 4711, record['command']['params']['4']), (True, u32(8).hex()))
        assigns = [s for s in self.md_steps(stand) if s['step'] == 'assign_local']
        self.assertEqual([(s['answer'], s['key']['public_only']) for s in assigns],
                         [('refuse', False), ('answer', True), ('answer', True)])
        self.assertEqual(len([s for s in self.md_steps(stand) if s['step'] == 'manager_added']), 1)
        self.assertTrue(stand.wait(kind='event', name='md_step', step='manager_added')['registered'])
        # Management-information answers: 0, 2 and foreign records, another type, an overrun, errors.
        entry = {'management_id': MID.hex(), 'buddy': 7, 'marrock': 5}
        for script, check in (
                ({'entries': []}, lambda e, c, a: a[2] == b''),
                ({'entries': [entry, dict(entry, buddy=8, rights=1)]},
                 lambda e, c, a: [x['buddy'] for x in manageddevice.read_info_list(a[2])] == [7, 8]),
                ({'entries': [dict(entry, buddy=99, account=12)]},
                 lambda e, c, a: manageddevice.read_info_list(a[2])[0]['buddy'] == 99),
                ({'answer_type': 25}, lambda e, c, a: a is not None),
                ({'entries': [entry], 'overrun': 1}, lambda e, c, a: a[2][:4] == u32(105)),
                ({'do': 'error', 'value': 5}, lambda e, c, a: (e, c, a) == (5, b'ManagedDevice', None))):
            with self.subTest(script=script):
                self.md(stand, op='md_script', step='info', mode=2, times=1, **script)
                error, category, inner = self.answer_of(self.provider(fn, (8, {1: u32(2), 2: u32(7)})))
                self.assertTrue(check(error, category, inner[1] if inner else None))
                if script.get('answer_type'):
                    self.assertEqual(inner[0], 25)
        with self.assertRaises(ValueError):
            manageddevice.read_info_list(manageddevice.info_list([manageddevice.info_entry(entry)], overrun=1))
        # An empty share list; a key for another account in the public-key answer; device and provider errors.
        self.md(stand, op='md_script', step='shares', entries=[], times=1)
        _, _, (_, answer, _) = self.answer_of(self.provider(fn, (8, {1: u32(4), 2: u32(7), 3: u32(5)})))
        self.assertEqual(answer[2], b'')
        self.md(stand, op='md_key_of', account=11, key_of=4711)
        tool.send(94, params(60, {200: u32(11)}))
        answer = tool.recv()[2]
        self.assertEqual((answer[200], answer[201]), (u32(4711), public))
        self.md(stand, op='md_script', step='add_manager', do='error', value=16, times=1)
        self.md(stand, op='md_script', step='inform_provider', do='error', value=5, times=1)
        relation = os.urandom(16)
        self.assertEqual(self.answer_of(self.device(fn, (10, {2: u32(11), 1: relation, 5: public})))[:2],
                         (16, b'ManagedDevice'))
        self.assertEqual(self.answer_of(self.provider(fn, (4, {2: u32(11), 3: u32(123456789), 1: relation})))[:2],
                         (5, b'ManagedDevice'))
        # Silence per step: the next answer the tool reads is the one of the request after it.
        self.md(stand, op='md_script', step='sync', do='silence', times=1)
        tool.send(71, {254: b'\x01', 1: u32(4), 2: u32(1), 4: u32(555), 3: wire.encode(11, {254: b'\x0e'})})
        self.assertEqual(self.answer_of(self.device(fn, (11, {})))[0], 0)
        self.assertEqual([s['answer'] for s in self.md_steps(stand) if s['step'] == 'sync'], ['silence', 'answer'])

    def remote_client(self, tool, destination, password, user_check=None, callback=1):
        """The tool's side of another computer's assignment; returns (step-2 answer, final answer)."""
        a = int.from_bytes(os.urandom(32), 'big')
        first = wire.encode(25, {254: b'\x0e', 1: u32(1), 3: srp.to_bytes(pow(srp.G, a, srp.N))})
        tool.send(75, {254: b'\x01', 1: first, 2: u32(destination), 3: u32(callback)})
        cls, ctype, ack = tool.recv()
        self.assertEqual((ctype, ack[2], ack[3], ack[4]), (76, u32(callback), b'\0' * 4, b'system'))
        _, challenge, _ = wire.decode(ack[1])
        if challenge.get(1) != u32(2):
            return challenge, None
        salt, b_bytes, user = challenge[2], challenge[3], challenge[7].decode('utf-16-le').rstrip('\0')
        x = srp.password_value(salt, user.encode(), password.encode())
        u = int.from_bytes(srp.h(b_bytes)[:4], 'big')
        k = srp.session_key(pow((int.from_bytes(b_bytes, 'big') - pow(srp.G, x, srp.N)) % srp.N, a + u * x, srp.N))
        proof = ordered(25, [(1, u32(3)), (4, u32(4711)), (8, u32(7)), (5, b'key'), (6, k), (254, b'\x0e')])
        tool.send(75, {254: b'\x01', 1: proof, 2: u32(destination), 3: u32(callback + 1)})
        _, ctype, ack = tool.recv()
        self.assertEqual((ctype, ack[2]), (76, u32(callback + 1)))
        return challenge, wire.decode(ack[1])[1]

    def test_managed_device_remote_steps(self):
        stand, tool, params, private, fn, callbacks = self.managed_session(
            remote={'user': 'admin', 'password': 'device-pw'})
        challenge, final = self.remote_client(tool, 5555, 'device-pw')
        self.assertEqual((final[1], challenge[7]), (u32(5), wide('admin')))
        # Then the manager-added packet, as after a local assignment.
        record = ccrecords.decode_callback_data(tool.recv()[2][2])
        self.assertEqual((record['command']['type'], record['command']['params']['2']), (5, u32(5555).hex()))
        # A wrong password gives a wrong K: code 10; scripted step-4 codes and a wrong step.
        _, final = self.remote_client(tool, 5556, 'other', callback=3)
        self.assertEqual((final[1], final[9]), (u32(4), u32(10)))
        self.md(stand, op='md_script', step='remote_request', do='error', code=12, times=1)
        challenge, _ = self.remote_client(tool, 5557, 'device-pw', callback=5)
        self.assertEqual((challenge[1], challenge[9]), (u32(4), u32(12)))
        self.md(stand, op='md_script', step='remote_proof', do='error', code=11, times=1)
        _, final = self.remote_client(tool, 5558, 'device-pw', callback=7)
        self.assertEqual(final[9], u32(11))
        self.md(stand, op='md_script', step='remote_proof', do='wrong_step', answer_step=2, times=1)
        _, final = self.remote_client(tool, 5559, 'device-pw', callback=9)
        self.assertEqual((final[1], 9 in final), (u32(2), False))
        proofs = [s for s in self.md_steps(stand) if s['step'] == 'remote_proof']
        self.assertEqual([(p['k_ok'], p['answer']) for p in proofs],
                         [(True, 'answer'), (False, 'code'), (True, 'code'), (True, 'wrong_step')])
        self.assertEqual((proofs[0]['order'], proofs[0]['account_ok']), ([1, 4, 8, 5, 6], True))
        # A B that is a multiple of the prime, a challenge without its step.
        self.md(stand, op='md_script', step='remote_request', b_multiple_of_n=2, times=1)
        self.md(stand, op='md_script', step='remote_request', omit=[1], times=1)
        self.assertEqual(self.remote_client(tool, 5560, 'device-pw', callback=11)[0][3], srp.to_bytes(2 * srp.N))
        self.assertNotIn(1, self.remote_client(tool, 5561, 'device-pw', callback=13)[0])
                # Silence: no acknowledgement at all.
        self.md(stand, op='md_script', step='remote_request', do='silence', times=1)
        tool.send(75, {254: b'\x01', 1: wire.encode(25, {254: b'\x0e', 1: u32(1), 3: b'\x02'}), 2: u32(1),
                       3: u32(20)})
        stand.wait(kind='event', name='sn_no_ack', detail='20')

    # ---- the road's reactions ---------------------------------------------------------------------------------
    def settings_pushed(self, tool, count):
        """The next `count` settings pushed to the tool as (name, value bytes); other commands are skipped."""
        out = []
        while len(out) < count:
            cls, ctype, params = tool.recv()
            if (cls, ctype) == (1, 3):
                out.append((params[1][:-2].decode('utf-16-le'), params.get(2)))
        return out

    def write_setting(self, tool, name, value, to=None):
        # Addressed to the keeper unless told otherwise: the process of type 4 for monitoring, the service else.
        to = to if to is not None else (4 if name == 'IoTMonitorEnabled' else 1)
        tool.send(3, {254: b'\x01', 1: wide(name), 2: value, 5: struct.pack('<Q', 0x1000000000), 253: u32(to)})

    def test_road_confirms_writes_and_switches(self):
        stand, tool = self.start(road={'logged_in_after_ms': 50,
                                       'echo': {'IoTMonitorEnabled': {'do': 'echo', 'delay_ms': 300}}},
                                 global_conf={'entries': [{'name': 'ClientIdOfSession', 'type': 'int32',
                                                           'value': 123456789},
                                                          {'name': 'Is_Logged_In', 'type': 'bool', 'value': False}]})
        tool.handshake()
        # The file's entries come ahead of the router's answer, the sign-in once the link is up.
        self.assertEqual(self.settings_pushed(tool, 2), [('ClientIdOfSession', u32(123456789)),
                                                         ('Is_Logged_In', b'\x00')])
        self.assertEqual(tool.recv()[1], 2)
        tool.send(60, {254: b'\x01'})
        self.assertEqual(self.settings_pushed(tool, 1), [('Is_Logged_In', b'\x01')])
        # A write that does not go to the keeper of the setting is refused: not applied, not echoed.
        for name, to in (('EulaAccepted', 4), ('IoTMonitorEnabled', 1), ('Always_Online', 0x100004)):
            self.write_setting(tool, name, b'\x01', to=to)
            refused = stand.wait(kind='event', name='road_write_refused', detail=name)
            self.assertEqual((refused['destination'], refused['keeper']), (to, 4 if name == 'IoTMonitorEnabled' else 1))
        self.write_setting(tool, 'EulaAccepted', b'\x01')
        self.assertEqual(self.settings_pushed(tool, 1), [('EulaAccepted', b'\x01')])
        self.assertEqual([r['to'] for r in stand.records() if r['kind'] == 'frame' and r['type'] == 3][-4:],
                         [4, 1, 0x100004, 1])
        # Echoed after the delay: the push is recorded at least 300 ms after the write arrived.
        self.write_setting(tool, 'IoTMonitorEnabled', b'\x01')
        self.assertEqual(self.settings_pushed(tool, 1), [('IoTMonitorEnabled', b'\x01')])
        written = [r for r in stand.records() if r['kind'] == 'frame' and r['type'] == 3][-1]['t']
        pushed = [r for r in stand.records() if r['kind'] == 'sent' and r.get('note') == 'road: IoTMonitorEnabled']
        self.assertGreaterEqual(pushed[-1]['t'] - written, 0.3)
        self.md(stand, op='road', echo={'IoTMonitorEnabled': {'do': 'opposite'}})
        self.write_setting(tool, 'IoTMonitorEnabled', b'\x01')
        self.assertEqual(self.settings_pushed(tool, 1), [('IoTMonitorEnabled', b'\x00')])
        # Never confirmed, and a setting without a rule (Always_Online) is not echoed either.
        self.md(stand, op='road', echo={'IoTMonitorEnabled': {'do': 'never'}})
        self.write_setting(tool, 'IoTMonitorEnabled', b'\x01')
        self.write_setting(tool, 'Always_Online', b'\x01')
        # Switches: service 0 is the rule engine, 1 edge management; the value follows parameter 2.
        for service, on, name in ((0, 1, 'IotRuleEngineEnabled'), (1, 0, 'IotEdgeManagementEnabled')):
            tool.send(128, {254: b'\x01', 1: struct.pack('<i', service), 2: struct.pack('<i', on), 253: u32(4)})
            self.assertEqual(self.settings_pushed(tool, 1), [(name, bytes([on]))])
        # A switch addressed to the service itself is nobody's business: refused, nothing pushed.
        tool.send(128, {254: b'\x01', 1: struct.pack('<i', 0), 2: struct.pack('<i', 1), 253: u32(1)})
        self.assertEqual(stand.wait(kind='event', name='road_switch_refused')['destination'], 1)
        self.assertEqual([(r['setting'], r['reaction']) for r in stand.records() if r.get('name') == 'road_write'][-2:],
                         [('IoTMonitorEnabled', 'never'), ('Always_Online', 'never')])
        self.assertEqual(stand.wait(kind='frame', type=128)['decoded'], {'service': 0, 'on': 1})
        self.md(stand, op='road', switches={'do': 'opposite', 'delay_ms': 0})
        tool.send(128, {254: b'\x01', 1: struct.pack('<i', 0), 2: struct.pack('<i', 1), 253: u32(4)})
        self.assertEqual(self.settings_pushed(tool, 1), [('IotRuleEngineEnabled', b'\x00')])

    def test_road_removing_the_managers(self):
        cases = (('monitoring off', b'\x00', {}, ['IsManagedDevice']),
                 ('monitoring on', b'\x01', {},
                  ['IsManagedDevice', 'CloudDeprovisionCommandSend', 'MonitoringMetaDataDeleted']),
                 ('no deprovision', b'\x01', {'deprovision': False}, ['IsManagedDevice']),
                 ('no metadata', b'\x01', {'metadata_deleted': False}, ['IsManagedDevice', 'CloudDeprovisionCommandSend']))
        for case, monitoring, unmanage, expected in cases:
            with self.subTest(case):
                stand, tool = self.connected(road={'unmanage': unmanage, 'echo': {'IoTMonitorEnabled': {'do': 'never'}}})
                self.write_setting(tool, 'IoTMonitorEnabled', monitoring)
                tool.send(71, {254: b'\x01', 1: u32(8), 2: u32(55)})
                cls, ctype, answer = tool.recv()
                self.assertEqual((cls, ctype, answer[1], answer[2]), (1, 71, u32(8), u32(55)))
                pushed = self.settings_pushed(tool, len(expected))
                self.assertEqual(pushed, [(name, b'\x00' if name == 'IsManagedDevice' else b'\x01') for name in expected])
        # fn 7 is only recorded.
        tool.send(71, {254: b'\x01', 1: u32(7), 2: u32(2), 3: u32(2)})
        event = stand.wait(kind='event', name='road_value_pair')
        self.assertEqual((event['p2'], event['p3']), (2, 2))

    def test_road_settings_after_an_accepted_assignment(self):
        stand, tool, params, private, fn, callbacks = self.managed_session()
        self.md(stand, op='road')
        uuid = os.urandom(16)
        assign = {2: u32(4711), 3: u32(3), 4: u32(7), 5: pl.public_blob(private.public_key()), 6: uuid}
        self.assertEqual(fn(2, assign)[2][7], b'\x01')
        self.assertEqual(tool.recv()[2][1], u32(6))  # the manager-added packet comes first
        self.assertEqual(self.settings_pushed(tool, 4), [
            ('IsManagedDevice', b'\x01'), ('OwningManagerAccountID', u32(4711)),
            ('OwningManagerAccountName', wide('ann')), ('OwningManagerAccountRights', u32(7))])
        # Another owner as scripted; a refused assignment pushes nothing.
        self.md(stand, op='road', assigned={'owner_account': 5000, 'owner_name': 'Fleet Ops', 'rights': 5})
        self.md(stand, op='md_script', step='assign', accept=False, times=1)
        self.assertEqual(fn(2, {**assign, 4: u32(8)})[2][7], b'\x00')
        self.assertEqual(stand.wait(kind='event', name='road_assigned', detail='not pushed')['computer'], 8)
        fn(2, {**assign, 4: u32(9)})
        self.assertEqual(tool.recv()[2][1], u32(6))
        self.assertEqual(self.settings_pushed(tool, 4), [
            ('IsManagedDevice', b'\x01'), ('OwningManagerAccountID', u32(5000)),
            ('OwningManagerAccountName', wide('Fleet Ops')), ('OwningManagerAccountRights', u32(5))])

    def test_management_information_list_writer(self):
        entry = manageddevice.info_entry({'management_id': MID.hex(), 'buddy': 1, 'rights': 2, 'marrock': 3,
                                          'account': 4, 'options': 5, 'value7': 6, 'owner': 7, 'company': 8,
                                          'restrictions': 9})
        self.assertEqual(len(entry), 104)
        data = manageddevice.info_list([entry, manageddevice.info_entry({'omit': [3], 'type': 7})])
        self.assertEqual(data[:4].hex(), '68000000')
        read = manageddevice.read_info_list(data)
        self.assertEqual((read[0]['restrictions'], read[1]['rights'], read[1]['management_id']), (9, 0, '00' * 16))
        for bad in (data + b'\x01\x00', manageddevice.info_list([entry], overrun=2)):
            with self.assertRaises(ValueError):
                manageddevice.read_info_list(bad)
        line = json.dumps({'op': 'list', 'entries': [{'buddy': 1}], 'overrun': 3})
        out = subprocess.run([sys.executable, os.path.join(HERE, 'manageddevice.py')], input=line + '\n',
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(json.loads(out)['hex'][:8], u32(107).hex())

if __name__ == '__main__':
    unittest.main()
