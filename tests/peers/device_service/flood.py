"""Floods of a hostile peer once the link is up: one command sent again and again, as fast as the tool's
socket takes it, on every connection the tool brings up.

Active once the scenario has the key `flood` or a `{"op":"flood", ...}` line came (which starts a flood on
the current connection with the members given). Members:

  kind     "initipc": Control_InitIPC of another process (2 = `process_type`, default 8; 1 = pid 4343,
           3 = 0, 13 = 0, 243 = the process type), which the tool answers one by one;
           "unhandled": class `class` (default 1) type `type` (default 200), a command the tool has no
           handler for; `params` ({id: hex}) are added to either
  read     whether the stand-in goes on reading the connection (default: false for "initipc", so that the
           tool's answers pile up on its side; true for "unhandled")
  frames   bound of the frames sent over all connections (default 2,000,000)
  seconds  bound of the flood's time from its first frame (default 300)

A flood ends with its connection or at a bound; a later connection floods again while the bounds allow.
Events: `flood_started` (conn, detail = kind), `flood_ended` (conn, `frames` of that connection,
detail = the cause: "closed: ..." or "bound")."""
import time

from core import P_DEST, P_SENDER, ROUTER, TOOL, encode_command, frame, i32, params_from_json, u32, u8

# Frames made at once for the socket: a batch is one bytes object, so a flood costs python little per frame.
BATCH = 512
DEFAULTS = {'kind': 'initipc', 'process_type': 8, 'class': 1, 'type': 200, 'frames': 2000000, 'seconds': 300}


class Flood:
    def __init__(self):
        self.enabled = False
        self.config = dict(DEFAULTS)
        self.sent = 0
        self.first = None

    def attach(self, service):
        self.service = service
        if 'flood' in service.scenario:
            self.enabled = True
            self.config.update(service.scenario['flood'] or {})
        service.on_op('flood', self.flood_op)

    def flood_op(self, op):
        self.enabled = True
        self.config.update({k: v for k, v in op.items() if k != 'op'})
        if self.service.current is not None and self.service.current.connected:
            self.start(self.service.current)

    def on_connected(self, conn):
        if self.enabled:
            self.start(conn)

    def command(self):
        config = self.config
        params = params_from_json(config.get('params'))
        if config['kind'] == 'initipc':
            kind = int(config['process_type'])
            params = dict({1: i32(4343), 2: u32(kind), 3: u8(0), 13: u8(0), P_SENDER: u32(kind)}, **params)
            params.setdefault(P_DEST, u32(TOOL))
            return encode_command(1, 1, params)
        params.setdefault(P_SENDER, u32(ROUTER))
        params.setdefault(P_DEST, u32(TOOL))
        return encode_command(int(config['class']), int(config['type']), params)

    def start(self, conn):
        if conn.filler is not None:
            return
        config = self.config
        one = frame(self.command())
        batch = one * BATCH
        state = {'frames': 0}
        if self.first is None:
            self.first = time.monotonic()

        def fill():
            left = int(config['frames']) - self.sent
            if left <= 0 or time.monotonic() - self.first >= float(config['seconds']):
                self.ended(conn, state, 'bound')
                return b''
            count = min(BATCH, left)
            self.sent += count
            state['frames'] += count
            return batch if count == BATCH else one * count

        def closed(_conn, detail):
            self.ended(conn, state, 'closed: ' + detail)

        conn.closing.append(closed)
        conn.filler = fill
        self.service.event('flood_started', conn, config['kind'])
        if not config.get('read', config['kind'] != 'initipc'):
            self.service.stop_reading(conn)
        self.service.flush(conn)

    def ended(self, conn, state, cause):
        if state.get('ended'):
            return
        state['ended'] = True
        self.service.event('flood_ended', conn, cause, frames=state['frames'])
