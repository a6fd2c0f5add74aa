"""Runs the configuration tool on a pseudo terminal against the stand-in device service.

The tool runs as root (or, on request, as an unprivileged user) in a private mount namespace in which
the machine folders it uses are the run's own. Root may be that of a user namespace (tests/peers/root_unittest.py
runs the suites so where the caller is not root); the unprivileged user is then there only if the namespace maps it
(`nobody_is_mapped`).

  /run                 the stand-in's runtime folder (pid and IPC files, locked by the stand-in)
  /var/lib/halyard     the run's data folder (the stand-in writes global.conf there)
  /var/log/halyard     the run's log folder (left behind for the test to read)

A folder that does not exist on the machine is not created there: its parent gets a tmpfs inside the
namespace, and the mount point is made on that. The program is linked (or copied) into a folder of its
own, with the language file given in its resources/ folder, since the tool finds its language files
next to itself. The terminal is 100 columns by 40 lines; output processing is off, so the recorded
bytes are the ones the tool wrote. Standard error goes to a file of its own.

Standard library only (pty, subprocess)."""
import fcntl
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import json_lines

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, 'device_service', 'device_service.py')
NOBODY = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
COLUMNS, LINES = 100, 40


def until(condition, timeout, what, interval=0.005):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError('timed out after %.1f s waiting for %s' % (timeout, what))
        time.sleep(interval)


def nobody_is_mapped():
    """Whether user and group 65534 exist in this user namespace: always outside one; inside the namespace of
    `unshare -r` only the caller is mapped, and there is no one to switch to."""
    def mapped(path):
        try:
            with open(path) as f:
                ranges = [tuple(int(n) for n in line.split()) for line in f if line.strip()]
        except OSError:
            return False
        return any(inside <= 65534 < inside + count for inside, _, count in ranges)
    return mapped('/proc/self/uid_map') and mapped('/proc/self/gid_map')


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class StandIn:
    """The stand-in device service as a child process, with its record."""

    def __init__(self, scenario, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, 'scenario.json')
        with open(path, 'w') as f:
            json.dump(scenario, f)
        self.stderr = open(os.path.join(folder, 'stand-in.stderr'), 'w')
        self.process = subprocess.Popen([sys.executable, STAND_IN, '--scenario', path, '--folder', folder],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                        text=True)
        line = self.process.stdout.readline()
        if not line.startswith('port '):
            raise AssertionError('the stand-in did not start: %r' % line)
        words = line.split()
        self.port = int(words[1])
        # The record's times count from this moment on the shared monotonic clock.
        self.started = float(words[3])

    def our_time(self, record):
        """The moment of a record line on this process's monotonic clock."""
        return self.started + record['t']

    def control(self, **op):
        self.process.stdin.write(json.dumps(op) + '\n')
        self.process.stdin.flush()

    def records(self):
        return json_lines.complete_records(os.path.join(self.folder, 'record.jsonl'))

    def frames(self, cls=None, ctype=None):
        return [r for r in self.records() if r['kind'] == 'frame' and (cls is None or r['class'] == cls)
                and (ctype is None or r['type'] == ctype)]

    def events(self, name):
        return [r for r in self.records() if r['kind'] == 'event' and r['name'] == name]

    def wait(self, timeout=20, **match):
        def find():
            for r in self.records():
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        return until(find, timeout, repr(match))

    def stop(self):
        if self.process.poll() is None:
            try:
                self.control(op='quit')
                self.process.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except BrokenPipeError:
                pass
        self.stderr.close()


class Workspace:
    """The folders of one run: program, runtime, data and log folder, the stand-in's folder."""

    def __init__(self, binary, language_file=None, prefix='halyard-pty-', build_tree=False, log_folder=True):
        """build_tree: the build folder's layout, the program in a folder of its own (configtool/) and the
        language file in resources/ beside that folder. Without log_folder the tool sees an empty /var/log."""
        self.log_folder = log_folder
        self.root = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.root, 0o755)
        self.program_folder = os.path.join(self.root, 'configtool' if build_tree else 'qx_bin')
        self.run = os.path.join(self.root, 'run')
        self.lib = os.path.join(self.root, 'lib')
        self.log = os.path.join(self.root, 'log')
        self.service = os.path.join(self.root, 'service')
        for folder in (self.program_folder, self.run, self.lib, self.log, self.service):
            os.makedirs(folder)
            os.chmod(folder, 0o755)
        # The tool writes its log only into a folder of its own; root-only as installed.
        os.chmod(self.log, 0o700)
        self.program = os.path.join(self.program_folder, os.path.basename(binary))
        link_or_copy(binary, self.program)
        if language_file:
            resources = os.path.join(self.root if build_tree else self.program_folder, 'resources')
            os.makedirs(resources)
            os.chmod(resources, 0o755)
            link_or_copy(language_file, os.path.join(resources, 'QXResource_en.so'))

    def start_stand_in(self, scenario):
        scenario = dict(scenario)
        scenario.setdefault('runtime_dir', self.run)
        scenario.setdefault('global_conf', {'path': os.path.join(self.lib, 'global.conf'), 'entries': []})
        return StandIn(scenario, self.service)

    def log_text(self):
        try:
            with open(os.path.join(self.log, 'halyard_logfile.log'), encoding='utf-8', errors='replace') as f:
                return f.read()
        except FileNotFoundError:
            return ''

    def log_files(self):
        return sorted(os.listdir(self.log))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def namespace_script(workspace, hostname=None):
    """Shell text run inside the private mount namespace before the tool; with a host name the namespace has
    its own host name too (the name itself comes in QXPTY_HOSTNAME, never through the shell text)."""
    lines = ['set -e']
    if hostname is not None:
        lines.append('hostname "$QXPTY_HOSTNAME"')
    for machine, own in (('/run', workspace.run), ('/var/lib/halyard', workspace.lib),
                         ('/var/log/halyard', workspace.log)):
        if machine == '/var/log/halyard' and not workspace.log_folder:
            lines.append('mount -t tmpfs -o mode=0755 qxpty /var/log')
            continue
        if not os.path.isdir(machine):
            parent = os.path.dirname(machine)
            lines.append('mount -t tmpfs -o mode=0755 qxpty %s' % parent)
            lines.append('mkdir -p %s' % machine)
        lines.append('mount --bind %s %s' % (own, machine))
    lines.append('exec "$@"')
    return '\n'.join(lines)


class ToolRun:
    """One run of the tool on a pseudo terminal: output bytes, exit status, times."""

    def __init__(self, workspace, args=(), as_nobody=False, env=None, hostname=None, stdin_bytes=None,
                 stdout_pipe=False):
        """hostname: the host name the tool sees (a private UTS namespace); stdin_bytes: standard input is a
        pipe that holds these bytes and then ends, while output stays on the terminal; stdout_pipe: standard
        output is a pipe (as with "halyard | tee"), standard input stays on the terminal."""
        self.workspace = workspace
        master, slave = os.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack('HHHH', LINES, COLUMNS, 0, 0))
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.master = master
        self.output = bytearray()
        self.output_lock = threading.Lock()
        command = ['unshare', '-m'] + (['-u'] if hostname is not None else []) + [
            '--propagation', 'private', 'sh', '-c', namespace_script(workspace, hostname), 'qxpty']
        if as_nobody:
            command += NOBODY
        command += [workspace.program] + list(args)
        environment = dict(os.environ)
        environment.update({'TERM': 'xterm', 'COLUMNS': str(COLUMNS), 'LINES': str(LINES), 'LANG': 'C.UTF-8'})
        # Sanitizer builds: no core files from the fatal-signal runs, reports to standard error.
        environment.setdefault('ASAN_OPTIONS', 'disable_coredump=1')
        if env:
            environment.update(env)
        if hostname is not None:
            environment['QXPTY_HOSTNAME'] = hostname
        self.stderr_path = os.path.join(workspace.root, 'tool.stderr')
        self.stderr = open(self.stderr_path, 'wb')

        def child_setup():
            os.setsid()
            fcntl.ioctl(0 if stdout_pipe else 1, termios.TIOCSCTTY, 0)
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=slave if stdin_bytes is None else subprocess.PIPE,
                                        stdout=subprocess.PIPE if stdout_pipe else slave, stderr=self.stderr, preexec_fn=child_setup, env=environment,
                                        cwd=workspace.root)
        os.close(slave)
        self.ended = None
        self.reader = threading.Thread(target=self.pump, args=(stdin_bytes,), daemon=True)
        self.reader.start()

    def pump(self, stdin_bytes):
        """Reads the output while it writes the piped input, waiting on both at once: a tool that answers each
        line it takes (a refusal, the question again) stops taking lines once nobody reads what it wrote, so a
        writer that read only afterwards would wait for it for ever. Ends with the output, which ends when the
        tool does (wait() kills one that outlives its time)."""
        source = self.process.stdout.fileno() if self.process.stdout else self.master
        poller = select.poll()
        poller.register(source, select.POLLIN)
        pending, sink = b'', None
        if stdin_bytes is not None:
            pending, sink = memoryview(bytes(stdin_bytes)), self.process.stdin.fileno()
            os.set_blocking(sink, False)
            poller.register(sink, select.POLLOUT)

        def stop_writing():
            nonlocal sink
            if sink is not None:
                poller.unregister(sink)
                sink = None
                self.process.stdin.close()  # the end of the input, which the tool reads as such

        if sink is not None and not pending:
            stop_writing()
        while True:
            for fd, events in poller.poll():
                if fd == source:
                    try:
                        data = os.read(source, 65536)
                    except OSError:
                        data = b''
                    if not data:
                        stop_writing()
                        return
                    with self.output_lock:
                        self.output += data
                elif fd == sink:
                    try:
                        pending = pending[os.write(sink, pending[:65536]):]
                    except BlockingIOError:
                        continue
                    except OSError:  # the tool closed its input or ended: the rest is not wanted
                        pending = b''
                    if not pending:
                        stop_writing()

    def send_keys(self, data):
        os.write(self.master, data if isinstance(data, bytes) else data.encode())

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout):
        """The exit status as a shell reports it (128 + n after signal n)."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError('the tool did not end within %.1f s' % timeout)
        self.ended = time.monotonic()
        self.reader.join(5)
        self.stderr.close()
        return self.status()

    def echo(self):
        """Whether the terminal echoes typed keys (readable also after the tool ended)."""
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass
        if self.process.stdout:
            self.process.stdout.close()

    def status(self):
        code = self.process.returncode
        return 128 - code if code is not None and code < 0 else code

    def elapsed(self):
        return (self.ended or time.monotonic()) - self.started

    def text(self):
        with self.output_lock:
            return bytes(self.output)

    def stderr_text(self):
        with open(self.stderr_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')
