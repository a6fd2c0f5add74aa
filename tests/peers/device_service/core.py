"""Core of the stand-in device service: the listening socket, framing, the
router's side of the handshake, the record, control lines and the negative
modes. Protocol areas live in their own modules, which register with the core
(see device_service.py)."""
import errno
import fcntl
import hashlib
import hmac
import heapq
import itertools
import json
import os
import selectors
import socket
import struct
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import bcommand_wire  # noqa: E402  (the independent codec shared by the python peers)

ROUTER = 1
TOOL = 0x100000
DEFAULT_RUNNING_MASK = 0x100001
ANNOUNCE_MASK = 0x0FCFFF  # what the tool addresses its announcement to (all known types but its own)
HEADER = struct.Struct('<HHI')
# A frame larger than this is refused before its body is read; the tool never
# sends anything near it.
MAX_BODY = 16 * 1024 * 1024

MODES = ('normal', 'wrong_digest', 'digest_15_bytes', 'digest_17_bytes', 'silent', 'refuse', 'no_running_mask',
         'disconnect8', 'terminate', 'close_after_auth', 'drop_after_connected', 'unanswered_announcement',
         'half_frame_after_auth')
# What a connection still has to write before the stand-in asks its filler for more (a flood that keeps the
# socket busy without holding the whole flood in memory).
REFILL_BELOW = 256 * 1024

# Parameters the link adds for routing; the record keeps them, the decoders skip them.
P_CLASS, P_REQUEST, P_SENDER, P_DEST, P_HEADER, P_ANSWERS = 254, 255, 243, 253, 247, 250


def use_rule(rules, rule):
    """Counts one use of a rule; a rule with "times" goes once they are used up."""
    if 'times' in rule:
        rule['times'] -= 1
        if rule['times'] <= 0:
            rules.remove(rule)
    return rule


def use_first(rules, fits):
    """The first rule for which fits(rule) holds, with its use counted; None when none does. Rules are
    tried in the order they were given, so an earlier rule shadows a later one for the same command."""
    for rule in rules:
        if fits(rule):
            return use_rule(rules, rule)
    return None


def add_rule(rules, rule):
    """A rule with "first" goes before the rules there are, to shadow them; any other after them."""
    if rule.get('first'):
        rules.insert(0, rule)
    else:
        rules.append(rule)


def op_members(op):
    """A control line without its "op" name: what a script, rule or setting line carries."""
    return {k: v for k, v in op.items() if k != 'op'}


def enabling(module, function):
    """A control line of a module that stays quiet until its scenario key or one of its lines names it:
    the line switches the module on before it is carried out."""
    def run(op):
        module.enabled = True
        function(op)
    return run


def serve_destination(service, destination, function):
    """Puts function(conn, command bytes) -> answer bytes or None behind a secure-network destination; the
    secure-network module must be added first."""
    for module in service.modules:
        if hasattr(module, 'serve_destination'):
            module.serve_destination(destination, function)


def session_secret(given, master):
    """The secret that signs a session's tokens: the one a scenario or line gave, else the one of the
    account master's session identity (a real login's)."""
    if given:
        return given
    identity = getattr(master, 'identity', None)
    return identity[2] if identity else b''


def signature_holds(secret, token, signature):
    """HMAC-SHA512(secret, token) compared over its full length; without a secret nothing is signed."""
    expected = hmac.new(secret, token, hashlib.sha512).digest()
    return len(secret) > 0 and hmac.compare_digest(expected, signature)


def encode_command(cls, ctype, params):
    """The wire form of a command of class cls (parameter 254); cls None or 0 leaves the class out."""
    params = dict(params)
    if cls:
        params[P_CLASS] = bytes([cls])
    return bcommand_wire.encode(ctype, params)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def i32(v):
    return struct.pack('<i', v)


def u8(v):
    return bytes([v & 0xFF])


def wide(text, terminator=True):
    return text.encode('utf-16-le') + (b'\x00\x00' if terminator else b'')


def read_u32(b):
    return struct.unpack('<I', b)[0] if b is not None and len(b) == 4 else None


def read_i32(b):
    return struct.unpack('<i', b)[0] if b is not None and len(b) == 4 else None


def read_wide(b):
    """UTF-16LE text with or without its terminating NUL; None when not text."""
    if b is None or len(b) % 2:
        return None
    try:
        text = b.decode('utf-16-le')
    except UnicodeDecodeError:
        return None
    return text[:-1] if text.endswith('\x00') else text


def command_class(params):
    c = params.get(P_CLASS)
    return c[0] if c is not None and len(c) == 1 else 0


def params_hex(params):
    return {str(k): v.hex() for k, v in sorted(params.items())}


def params_from_json(obj):
    """{"<id>": "<hex>"} -> {id: bytes}."""
    return {int(k): bytes.fromhex(v) for k, v in (obj or {}).items()}


def frame(body):
    return HEADER.pack(8, 1, len(body)) + body


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.buffer = bytearray()
        self.auth = 0           # 0 waiting for the challenge, 1 own digest sent, 2 authenticated
        self.challenge = None   # our challenge to the tool
        self.initipc = False
        self.connected = False  # the tool reported the link as up (type 60)
        self.out = bytearray()
        self.open = True
        self.frames = 0
        self.after_response = None  # (class, type) of what arrived after the router's answer, until type 60
        self.reading = True     # False: what the tool writes stays in the socket (a peer that never reads)
        self.filler = None      # function() -> bytes, asked for more whenever the output runs low; b'' ends it
        self.closing = []       # functions(conn, detail) called once the connection is closed


class Service:
    def __init__(self, scenario, folder):
        self.scenario = scenario
        self.folder = folder
        self.mode = scenario.get('mode', 'normal')
        self.verification = bytes.fromhex(scenario.get('verification_value', '00' * 16))
        self.answer = bytes.fromhex(scenario.get('answer_value', '00' * 16))
        if len(self.verification) != 16 or len(self.answer) != 16:
            raise SystemExit('verification_value and answer_value take 32 hex digits each')
        self.type4 = bool(scenario.get('type4_peer', False))
        default_mask = DEFAULT_RUNNING_MASK | (4 if self.type4 else 0)
        self.running_mask = int(scenario.get('running_mask', default_mask))
        self.started = time.monotonic()
        self.sel = selectors.DefaultSelector()
        self.record_file = open(os.path.join(folder, 'record.jsonl'), 'a', encoding='utf-8')
        self.conns = {}
        self.current = None
        self.counter = itertools.count(1)
        self.timers = []
        self.timer_seq = itertools.count()
        self.listener = None
        self.holder = None  # the bound socket that keeps the port while connects are refused
        self.port = int(scenario.get('port', 0))
        self.stdin_buffer = b''
        self.running = True
        self.modules = []
        self.ops = {}
        self.handlers = {}  # (class, type) -> list of functions(conn, params)
        self.held_files = []
        self.answers = list(scenario.get('answers', []))
        if 'answer_class3' in scenario:
            self.answers.append({'match': {'class': 3}, 'reply': dict({'class': 3, 'type': 20},
                                                                       **scenario['answer_class3']), 'by': '255'})

    # ---- module registration -------------------------------------------------------------------------------------
    def add_module(self, module):
        self.modules.append(module)
        module.attach(self)

    def on_command(self, cls, ctype, function):
        """function(conn, params) for received commands of (cls, ctype); with ctype None,
        function(conn, params, ctype) for every type of the class."""
        self.handlers.setdefault((cls, ctype), []).append(function)

    def on_op(self, name, function):
        self.ops[name] = function

    # ---- record -----------------------------------------------------------------------------------------------------
    def now(self):
        return round(time.monotonic() - self.started, 6)

    def record(self, entry):
        entry.setdefault('t', self.now())
        self.record_file.write(json.dumps(entry, sort_keys=True) + '\n')
        self.record_file.flush()

    def event(self, name, conn=None, detail='', **extra):
        entry = {'kind': 'event', 'conn': conn.number if conn else 0, 'name': name, 'detail': detail}
        entry.update(extra)
        self.record(entry)

    # ---- timers -----------------------------------------------------------------------------------------------------
    def after(self, seconds, function):
        heapq.heappush(self.timers, (time.monotonic() + seconds, next(self.timer_seq), function))

    def send_after(self, delay, conn, cls, ctype, params, note):
        """Sends now, or delay seconds later (a scripted slow answer) with the note marked late."""
        if delay > 0:
            self.after(delay, lambda: self.send(conn, cls, ctype, params, note='late ' + note))
        else:
            self.send(conn, cls, ctype, params, note=note)

    # ---- listening --------------------------------------------------------------------------------------------------
    def bound_socket(self):
        """A socket bound to the service's port (a free one while that is 0) that does not listen yet.
        SO_REUSEPORT lets the socket that holds the port while connects are refused be bound before
        the listener goes."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        sock.bind(('127.0.0.1', self.port))
        return sock

    def open_listener(self):
        if self.listener is not None:
            return
        sock, self.holder = self.holder or self.bound_socket(), None
        sock.listen(8)
        sock.setblocking(False)
        self.port = sock.getsockname()[1]
        self.listener = sock
        self.sel.register(sock, selectors.EVENT_READ, ('listen', None))
        self.event('listening', detail=str(self.port))

    def close_listener(self):
        if self.listener is None:
            return
        # The port stays bound while connects are refused: a socket that does
        # not listen refuses them as a closed port does, and no other process
        # can take the port meanwhile and answer in the service's place.
        self.holder = self.bound_socket()
        self.sel.unregister(self.listener)
        self.listener.close()
        self.listener = None
        self.event('refusing', detail=str(self.port))

    def accept(self):
        try:
            sock, _ = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(next(self.counter), sock)
        self.conns[conn.number] = conn
        self.current = conn
        self.sel.register(sock, selectors.EVENT_READ, ('conn', conn))
        self.event('connect', conn)

    # ---- runtime files ----------------------------------------------------------------------------------------------
    def write_runtime_files(self):
        folder = self.scenario.get('runtime_dir')
        if folder:
            pid = int(self.scenario.get('runtime_pid', os.getpid()))
            for name, value in (('halyard.pid', pid), ('halyard.ipc', self.port)):
                path = os.path.join(folder, name)
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
                # Unlocked files are what a crashed service leaves behind:
                # readers must not trust them.
                if not self.scenario.get('runtime_unlocked', False):
                    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                os.ftruncate(fd, 0)
                os.pwrite(fd, b'%u' % value, 0)
                self.held_files.append(fd)
            self.event('runtime_files', detail=folder,
                       locked=not self.scenario.get('runtime_unlocked', False))
        conf = self.scenario.get('global_conf')
        if conf is not None:
            if not isinstance(conf, dict):
                conf = {'text': str(conf)}
            path = conf.get('path') or os.path.join(self.folder, 'global.conf')
            if 'entries' in conf:
                # The machine settings file in its typed text form, made by the
                # independent writer the settings tests use.
                import settings_textfile
                data = settings_textfile.write_file(1, conf['entries'])
            else:
                data = conf.get('text', '').encode('utf-8')
            temporary = path + '.tmp'
            with open(temporary, 'wb') as out:
                out.write(data)
                out.flush()
                os.fsync(out.fileno())
            os.replace(temporary, path)
            self.event('global_conf', detail=path)

    # ---- sending ----------------------------------------------------------------------------------------------------
    def send(self, conn, cls, ctype, params, routing=True, note=None):
        """One command to the tool. Routing parameters default to 'from the
        router, to the tool' unless given."""
        if conn is None or not conn.open:
            self.encode_frame(conn, cls, ctype, params, routing, note)
            return False
        self.write(conn, self.encode_frame(conn, cls, ctype, params, routing, note))
        return True

    def encode_frame(self, conn, cls, ctype, params, routing=True, note=None):
        """The frame of one command, recorded as sent (or dropped without a connection)."""
        params = dict(params)
        if cls:
            params[P_CLASS] = u8(cls)
        if routing:
            params.setdefault(P_SENDER, u32(ROUTER))
            params.setdefault(P_DEST, u32(TOOL))
        body = bcommand_wire.encode(ctype, params)
        entry = {'kind': 'sent', 'conn': conn.number if conn else 0, 'class': cls, 'type': ctype,
                 'params': params_hex(params)}
        if note:
            entry['note'] = note
        if conn is None or not conn.open:
            entry['dropped'] = True
        self.record(entry)
        return frame(body)

    def send_raw(self, conn, data):
        self.record({'kind': 'sent', 'conn': conn.number if conn else 0, 'raw': data.hex(),
                     'dropped': conn is None or not conn.open})
        if conn is not None and conn.open:
            self.write(conn, data)

    def write(self, conn, data):
        conn.out += data
        self.flush(conn)

    def flush(self, conn):
        while conn.open:
            if conn.filler is not None and len(conn.out) < REFILL_BELOW:
                more = conn.filler()
                if more:
                    conn.out += more
                else:
                    conn.filler = None
            if not conn.out:
                break
            try:
                # No SIGPIPE: the stand-in ends on that signal (device_service.py), and a tool that closed
                # while a frame was still going out must not end it.
                n = conn.sock.send(conn.out, socket.MSG_NOSIGNAL)
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                self.close(conn, 'write_failed: %s' % errno.errorcode.get(e.errno, e.errno))
                return
            del conn.out[:n]
        if conn.open:
            self.watch(conn)

    def watch(self, conn):
        """Waits for what the connection can do next: read (unless it no longer reads), write what is left."""
        events = (selectors.EVENT_READ if conn.reading else 0) | (selectors.EVENT_WRITE if conn.out else 0)
        registered = conn.sock in self.sel.get_map()
        if events and registered:
            self.sel.modify(conn.sock, events, ('conn', conn))
        elif events:
            self.sel.register(conn.sock, events, ('conn', conn))
        elif registered:
            self.sel.unregister(conn.sock)

    def stop_reading(self, conn):
        """From now on the connection is not read: what the tool sends fills its socket."""
        conn.reading = False
        self.watch(conn)

    def close(self, conn, detail, reset=False):
        if not conn.open:
            return
        conn.open = False
        if reset:
            # An abortive close: the tool reads a connection reset instead of the end of the stream.
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        elif conn.reading:
            # Bytes left unread would turn the close into a reset: take what has arrived.
            try:
                while conn.sock.recv(65536):
                    pass
            except OSError:
                pass
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        conn.sock.close()
        self.event('closed', conn, detail)
        if self.current is conn:
            self.current = None
        for function in conn.closing:
            self.guarded(lambda function=function: function(conn, detail))

    # ---- receiving --------------------------------------------------------------------------------------------------
    def readable(self, conn):
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.close(conn, 'read_failed: %s' % errno.errorcode.get(e.errno, e.errno))
            return
        if not data:
            self.close(conn, 'peer_closed')
            return
        conn.buffer += data
        while conn.open:
            if len(conn.buffer) < 2:
                return
            (size,) = struct.unpack_from('<H', conn.buffer)
            if size != 8:
                self.event('bad_frame', conn, 'header size %d' % size, head=bytes(conn.buffer[:16]).hex())
                self.close(conn, 'bad_frame')
                return
            if len(conn.buffer) < 8:
                return
            _, _, length = HEADER.unpack_from(conn.buffer)
            if length > MAX_BODY:
                self.event('bad_frame', conn, 'length %d over the cap' % length, head=bytes(conn.buffer[:16]).hex())
                self.close(conn, 'bad_frame')
                return
            if len(conn.buffer) < 8 + length:
                return
            raw = bytes(conn.buffer[:8 + length])
            body = raw[8:]
            del conn.buffer[:8 + length]
            conn.frames += 1
            try:
                ctype, params, used = bcommand_wire.decode(body)
            except bcommand_wire.WireError as e:
                self.event('bad_frame', conn, 'body: %s' % e, head=raw[:16].hex())
                self.close(conn, 'bad_frame')
                return
            if used != len(body):
                self.event('trailing_bytes', conn, '%d bytes behind the last parameter' % (len(body) - used))
            # The first frame of a connection is kept byte for byte: its exact form is pinned.
            self.received(conn, ctype, params, raw if conn.frames == 1 else None)

    def received(self, conn, ctype, params, raw=None):
        cls = command_class(params)
        entry = {'kind': 'frame', 'conn': conn.number, 'class': cls, 'type': ctype, 'params': params_hex(params),
                 'order': list(params.keys())}
        # The process types the tool addressed: which peer a command was meant for is part of what it says.
        if P_DEST in params:
            entry['to'] = read_u32(params.get(P_DEST))
        if raw is not None:
            entry['raw'] = raw.hex()
        decoded = self.decode(conn, cls, ctype, params)
        if decoded is not None:
            entry['decoded'] = decoded
        self.record(entry)
        if conn.auth < 2:
            self.authenticate(conn, cls, ctype, params)
            return
        if cls == 1 and ctype == 1 and not conn.initipc:
            self.initipc(conn, params)
            return
        if cls == 1 and ctype == 60:
            conn.connected = True
            # detail: what the tool flushed before it reported the link up, in arrival order
            flushed = ' '.join('%d/%d' % ct for ct in (conn.after_response or []))
            conn.after_response = None
            self.event('ipc_connected', conn, flushed)
            self.after_connected(conn)
        elif conn.after_response is not None:
            conn.after_response.append((cls, ctype))
        if cls == 1 and ctype == 22 and read_u32(params.get(2)) == TOOL \
                and not self.scenario.get('keep_open_on_disconnect', False):
            # The tool says goodbye: as the router, end the connection, which is
            # what the tool waits for before it goes on with its shutdown.
            self.close(conn, 'tool_left')
            return
        # Handlers of the exact (class, type) first, then those registered for every type of the class.
        self.guarded(lambda: [function(conn, params) for function in self.handlers.get((cls, ctype), [])])
        self.guarded(lambda: [function(conn, params, ctype) for function in self.handlers.get((cls, None), [])])
        self.guarded(lambda: self.auto_answer(conn, cls, ctype, params))

    def guarded(self, function):
        """A fault of the stand-in itself goes into the record instead of ending it."""
        try:
            function()
        except Exception as e:  # noqa: BLE001 - the record is where the test can see it
            self.event('stand_in_error', detail=traceback.format_exc(limit=4))

    def decode(self, conn, cls, ctype, params):
        for module in self.modules:
            # A module that only answers has no decoder of its own.
            decoded = module.decode(cls, ctype, params) if hasattr(module, 'decode') else None
            if decoded is not None:
                return decoded
        if cls == 1 and ctype == 1:
            return decode_initipc(params)
        if cls == 1 and ctype == 2:
            return {'process_type': read_u32(params.get(1)), 'pid': read_i32(params.get(4)),
                    'elevated': params.get(5, b'').hex(), 'p6': read_i32(params.get(6)),
                    'version': [read_wide(params.get(i)) for i in (8, 9, 10)]}
        if cls == 1 and ctype == 22:
            return {'reason': read_i32(params.get(1)), 'reason_name': read_wide(params.get(7)),
                    'process_type': read_u32(params.get(2))}
        return None

    # ---- handshake --------------------------------------------------------------------------------------------------
    def authenticate(self, conn, cls, ctype, params):
        if cls != 1 or ctype != 45:
            self.event('unauthenticated_command', conn, 'class %d type %d' % (cls, ctype))
            return
        if conn.auth == 0:
            challenge = params.get(9)
            if challenge is None or len(challenge) != 16:
                self.event('auth_failed', conn, 'challenge of %s bytes' % (len(challenge) if challenge else 0))
                self.close(conn, 'auth_failed')
                return
            if self.mode == 'silent':
                self.event('auth_ignored', conn)
                return
            digest = hashlib.md5(challenge + self.verification).digest()
            if self.mode == 'wrong_digest':
                digest = bytes([digest[0] ^ 0x01]) + digest[1:]
            elif self.mode == 'digest_17_bytes':
                digest += b'\x00'
            elif self.mode == 'digest_15_bytes':
                digest = digest[:15]
            conn.challenge = os.urandom(16)
            conn.auth = 1
            extra = self.scenario.get('auth_reply_extra', [])
            if not extra:
                self.send(conn, 1, 45, {10: digest, 9: conn.challenge}, note='auth')
                return
            # The reply and further commands in one write: the tool must hold
            # the extra commands back until it may dispatch them.
            data = self.encode_frame(conn, 1, 45, {10: digest, 9: conn.challenge}, True, 'auth')
            for item in extra:
                data += self.encode_frame(conn, int(item.get('class', 0)), int(item['type']),
                                          params_from_json(item.get('params')), item.get('routing', True),
                                          'in the write of the auth reply')
            self.write(conn, data)
            return
        answer = params.get(10)
        expected = hashlib.md5(conn.challenge + self.answer).digest()
        if answer is None or not hmac.compare_digest(answer, expected):
            self.event('auth_failed', conn, 'answer does not match')
            self.close(conn, 'auth_failed')
            return
        conn.auth = 2
        self.event('auth_ok', conn)
        if self.mode == 'close_after_auth':
            self.close(conn, 'close_after_auth')
        elif self.mode == 'half_frame_after_auth':
            self.send_half_frame(conn)

    def send_half_frame(self, conn):
        """A header that announces the largest body a frame may have, and half of that body; the rest never
        comes. The tool's announcement is still read and recorded, and never answered."""
        half = MAX_BODY // 2
        self.write(conn, HEADER.pack(8, 1, MAX_BODY) + bytes(half))
        self.event('half_frame', conn, '%d of %d bytes' % (half, MAX_BODY))

    def initipc(self, conn, params):
        conn.initipc = True
        problems = check_initipc(params)
        self.event('initipc_bad' if problems else 'initipc_ok', conn, '; '.join(problems))
        if self.mode in ('unanswered_announcement', 'half_frame_after_auth'):
            # A service that takes the proof and then never lets the handshake end.
            self.event('announcement_unanswered', conn)
            return
        if self.mode == 'disconnect8':
            versions = self.scenario.get('service_version', ['99', '0', '1'])
            self.send(conn, 1, 22, {1: i32(8), 2: u32(ROUTER), 3: wide(versions[0]), 4: wide(versions[1]),
                                    5: wide(versions[2])}, note='incompatible version')
            return
        if self.type4:
            self.send(conn, 1, 1, {1: i32(int(self.scenario.get('type4_pid', 4242))), 2: u32(4), 3: u8(0),
                                   13: u8(0), P_SENDER: u32(4)}, note='type-4 peer announces itself')
        for module in self.modules:
            # What a module sends as the router's first words, ahead of its answer.
            if hasattr(module, 'before_answer'):
                module.before_answer(conn)
        response = {1: u32(ROUTER), 4: i32(os.getpid() or 1), 5: u8(1),
                    7: u8(1 if self.scenario.get('started_by_service', False) else 0),
                    13: u8(int(self.scenario.get('router_flag13', 0)))}
        if self.mode != 'no_running_mask':
            response[3] = u32(self.running_mask)
        self.send(conn, 1, 2, response, note='router answers the announcement')
        conn.after_response = []

    def after_connected(self, conn):
        for module in self.modules:
            if hasattr(module, 'on_connected'):
                module.on_connected(conn)
        for item in self.scenario.get('after_connected', []):
            self.run_op(item)
        if self.mode == 'terminate':
            self.send(conn, 1, 12, {}, note='terminate')
        elif self.mode == 'drop_after_connected':
            # A service that takes every handshake and loses the link right after it.
            self.close(conn, 'drop_after_connected', reset=True)

    # ---- answers to commands of the tool ------------------------------------------------------------------------
    def add_answer(self, rule):
        self.answers.append(op_members(rule))

    def auto_answer(self, conn, cls, ctype, params):
        """Rules: {"match": {"class": C, "type": T}, "reply": {"class","type","params"}, "by": "250" | "255",
        "also_dispatch": bool, "delay": s, "times": N, "silent": bool}. The reply carries the request's
        parameter 255 as 250 (default) or as 255 and 1 (the form of class-3 answers)."""
        def fits(rule):
            match = rule.get('match', {})
            return match.get('class', cls) == cls and match.get('type', ctype) == ctype
        rule = use_first(self.answers, fits)
        if rule is None:
            return
        if rule.get('silent'):
            self.event('not_answered', conn, 'class %d type %d' % (cls, ctype))
            return
        reply = rule.get('reply', {})
        out = params_from_json(reply.get('params'))
        request = params.get(P_REQUEST, b'')
        if rule.get('by', '250') == '255':
            out.setdefault(P_REQUEST, request)
            out.setdefault(1, request)
        else:
            out.setdefault(P_ANSWERS, request)
        if rule.get('also_dispatch'):
            out[240] = b'\x01'
        rcls, rtype = int(reply.get('class', cls)), int(reply.get('type', ctype))
        self.send_after(float(rule.get('delay', 0)), conn, rcls, rtype, out, 'answer')

    # ---- control lines ----------------------------------------------------------------------------------------------
    def control_send(self, op, conn=None):
        conn = conn or self.current
        params = params_from_json(op.get('params'))
        self.send(conn, int(op.get('class', 0)), int(op['type']), params, routing=op.get('routing', True))

    def send_split(self, op):
        """One frame written in chunks of "chunk" bytes (default 1), "interval"
        seconds apart (default 0.002), so that the tool reads it in parts."""
        conn = self.current
        data = self.encode_frame(conn, int(op.get('class', 0)), int(op['type']), params_from_json(op.get('params')),
                                 op.get('routing', True), 'split')
        if conn is None:
            return
        chunk = max(1, int(op.get('chunk', 1)))
        interval = float(op.get('interval', 0.002))
        chunks = [data[i:i + chunk] for i in range(0, len(data), chunk)]
        for n, part in enumerate(chunks):
            self.after(n * interval, lambda part=part: conn.open and self.write(conn, part))
        self.after(len(chunks) * interval, lambda: self.event('split_sent', conn, str(len(chunks))))

    def set_mode(self, mode):
        if mode not in MODES:
            self.event('control_error', detail='unknown mode %s' % mode)
            return
        self.mode = mode
        self.event('mode', detail=mode)
        if mode == 'refuse':
            self.close_listener()
        else:
            self.open_listener()

    def control(self, line):
        try:
            op = json.loads(line)
        except ValueError as e:
            self.event('control_error', detail='%s: %s' % (e, line[:200]))
            return
        self.run_op(op)

    def run_op(self, op):
        if not isinstance(op, dict) or 'op' not in op:
            self.event('control_error', detail='not an op: %s' % json.dumps(op)[:200])
            return
        name = op['op']
        self.record({'kind': 'control', 'op': op})
        try:
            if name == 'send':
                self.control_send(op)
            elif name == 'send_raw':
                self.send_raw(self.current, bytes.fromhex(op['hex']))
            elif name == 'close':
                if self.current is not None:
                    self.close(self.current, 'control_reset' if op.get('reset') else 'control',
                               bool(op.get('reset')))
            elif name == 'send_split':
                self.send_split(op)
            elif name == 'mode':
                self.set_mode(op['mode'])
            elif name == 'answer':
                self.add_answer(op)
            elif name == 'ping':
                self.event('pong', detail=str(op.get('id', '')))
            elif name == 'quit':
                self.running = False
            elif name in self.ops:
                self.ops[name](op)
            else:
                self.event('control_error', detail='unknown op %s' % name)
        except (ValueError, KeyError, TypeError) as e:
            self.event('control_error', detail='%s: %s' % (name, e))

    def stdin_readable(self):
        data = os.read(0, 65536)
        if not data:
            self.running = False
            return
        self.stdin_buffer += data
        while b'\n' in self.stdin_buffer:
            line, self.stdin_buffer = self.stdin_buffer.split(b'\n', 1)
            if line.strip():
                self.control(line.decode('utf-8', 'replace'))

    # ---- main loop --------------------------------------------------------------------------------------------------
    def run(self):
        self.open_listener()
        self.write_runtime_files()
        listen_after = self.scenario.get('listen_after')
        if listen_after is not None:
            # A service that has announced itself but opens its socket late:
            # connects are refused until then.
            self.close_listener()
            self.after(float(listen_after), lambda: self.set_mode('normal' if self.mode == 'refuse' else self.mode))
        elif self.mode == 'refuse':
            self.close_listener()
        os.set_blocking(0, False)
        self.sel.register(0, selectors.EVENT_READ, ('stdin', None))
        # The clock origin of the record's times: time.monotonic() reads the same
        # system-wide clock in every process, so the tests place records on their
        # own time line exactly, however late they read this line.
        print('port %d started %.6f' % (self.port, self.started), flush=True)
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, events in self.sel.select(timeout):
                kind, conn = key.data
                if kind == 'listen':
                    if self.listener is not None:
                        self.accept()
                elif kind == 'stdin':
                    self.stdin_readable()
                elif kind == 'conn' and conn.open:
                    if events & selectors.EVENT_WRITE:
                        self.flush(conn)
                    if events & selectors.EVENT_READ and conn.open:
                        self.readable(conn)
            while self.timers and self.timers[0][0] <= time.monotonic():
                _, _, function = heapq.heappop(self.timers)
                self.guarded(function)
        for conn in list(self.conns.values()):
            self.close(conn, 'stopping')
        self.event('stopped')


INITIPC_EXPECTED = {2: TOOL, 13: 0, 17: 1337, 253: ANNOUNCE_MASK}


def decode_initipc(params):
    out = {'pid': read_i32(params.get(1)), 'process_type': read_u32(params.get(2)),
           'elevated': params[3][0] if len(params.get(3, b'')) == 1 else None,
           'p13': params[13][0] if len(params.get(13, b'')) == 1 else None,
           'version': [read_wide(params.get(i)) for i in (9, 10, 11)],
           'session': read_u32(params.get(17)), 'destination': read_u32(params.get(P_DEST))}
    for key, pid in (('version_setting', 4), ('flavour', 5), ('text_2052', 6)):
        out[key] = read_wide(params.get(pid))
    out['hide_online_state'] = params[7][0] if len(params.get(7, b'')) == 1 else None
    out['capability1'] = read_u32(params.get(14))
    out['capability2'] = read_u32(params.get(15))
    return out


def check_initipc(params):
    """Problems with the tool's announcement, as readable texts (empty = fine).
    The flavour code (5) is not compared: only that it is text."""
    problems = []
    if read_i32(params.get(1)) in (None, 0):
        problems.append('1: no process id')
    if len(params.get(3, b'')) != 1:
        problems.append('3: not one byte')
    if read_u32(params.get(2)) != TOOL:
        problems.append('2: %r' % params.get(2, b'').hex())
    if params.get(13) != b'\x00':
        problems.append('13: %r' % params.get(13, b'').hex())
    if read_u32(params.get(17)) != 1337:
        problems.append('17: %r' % params.get(17, b'').hex())
    if read_u32(params.get(P_DEST)) != ANNOUNCE_MASK:
        problems.append('253: %r' % params.get(P_DEST, b'').hex())
    for pid in (9, 10, 11):
        text = read_wide(params.get(pid))
        if text is None or not text.isdigit():
            problems.append('%d: not decimal text' % pid)
    for pid in (4, 5, 6):
        if read_wide(params.get(pid)) is None:
            problems.append('%d: not text' % pid)
    if len(params.get(7, b'')) != 1:
        problems.append('7: not one byte')
    for pid in (14, 15):
        if read_u32(params.get(pid)) is None:
            problems.append('%d: not 4 bytes' % pid)
    return problems
