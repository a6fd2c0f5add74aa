#!/usr/bin/python3
"""Runs a command of a service unit inside a root with the unit's protections, as far as they can be had
without a running service manager, so that the program is seen to work under them:

  unit_sandbox.py UNIT ROOT SCRATCH (ExecStartPre|ExecStart)

as root. The mount settings (ProtectSystem=strict with ReadWritePaths, StateDirectory and LogsDirectory,
PrivateTmp, ProtectHome=read-only, ProtectKernelTunables, ProtectKernelLogs, ProtectControlGroups) are built
as a view of ROOT under SCRATCH, the capability bounding set and NoNewPrivileges are set, and the system call
settings (SystemCallFilter with the groups that systemd-analyze lists, SystemCallErrorNumber,
SystemCallArchitectures, RestrictAddressFamilies, RestrictNamespaces, RestrictRealtime, LockPersonality,
RestrictSUIDSGID) become a seccomp filter with the rules the service manager installs for them. Then the
command runs chrooted into the view with the manager's environment; it replaces this process, so the
caller's pid is the program's. Its mounts are made in a mount namespace of its own, which ends with the
program.

A [Service] setting that this script does not know stops it with status 2, naming the setting: a new
protection is either reproduced here or its absence is a decision, never an oversight.
"""
import ctypes
import errno
import os
import shlex
import subprocess
import sys

import seccomp

# Settings that are no protection: nothing to reproduce. Delegate= only hands the unit its own control
# group (check_delegation: one it can write); TasksMax= bounds the unit's control group, which only the service manager makes (not reproduced).
PLAIN = {'Type', 'ExecStartPre', 'ExecStart', 'Restart', 'RestartSec', 'KillMode', 'TimeoutStopSec',
         'StateDirectoryMode', 'LogsDirectoryMode', 'Delegate', 'TasksMax'}
# Settings whose value is a list that later lines extend.
LISTS = {'ReadWritePaths', 'StateDirectory', 'LogsDirectory', 'SystemCallFilter', 'RestrictAddressFamilies',
         'CapabilityBoundingSet'}
YES = {'yes', 'true', '1', 'on'}
KNOWN = PLAIN | LISTS | {
    'NoNewPrivileges', 'ProtectSystem', 'PrivateTmp', 'PrivateMounts', 'ProtectHome', 'ProtectKernelTunables',
    'ProtectKernelModules', 'ProtectKernelLogs', 'ProtectControlGroups', 'RestrictSUIDSGID', 'RestrictNamespaces',
    'RestrictRealtime', 'LockPersonality', 'SystemCallArchitectures', 'SystemCallErrorNumber'}

# linux/capability.h
CAPABILITIES = {
    'CAP_CHOWN': 0, 'CAP_DAC_OVERRIDE': 1, 'CAP_DAC_READ_SEARCH': 2, 'CAP_FOWNER': 3, 'CAP_FSETID': 4,
    'CAP_KILL': 5, 'CAP_SETGID': 6, 'CAP_SETUID': 7, 'CAP_SETPCAP': 8, 'CAP_LINUX_IMMUTABLE': 9,
    'CAP_NET_BIND_SERVICE': 10, 'CAP_NET_BROADCAST': 11, 'CAP_NET_ADMIN': 12, 'CAP_NET_RAW': 13,
    'CAP_IPC_LOCK': 14, 'CAP_IPC_OWNER': 15, 'CAP_SYS_MODULE': 16, 'CAP_SYS_RAWIO': 17, 'CAP_SYS_CHROOT': 18,
    'CAP_SYS_PTRACE': 19, 'CAP_SYS_PACCT': 20, 'CAP_SYS_ADMIN': 21, 'CAP_SYS_BOOT': 22, 'CAP_SYS_NICE': 23,
    'CAP_SYS_RESOURCE': 24, 'CAP_SYS_TIME': 25, 'CAP_SYS_TTY_CONFIG': 26, 'CAP_MKNOD': 27, 'CAP_LEASE': 28,
    'CAP_AUDIT_WRITE': 29, 'CAP_AUDIT_CONTROL': 30, 'CAP_SETFCAP': 31, 'CAP_MAC_OVERRIDE': 32,
    'CAP_MAC_ADMIN': 33, 'CAP_SYSLOG': 34, 'CAP_WAKE_ALARM': 35, 'CAP_BLOCK_SUSPEND': 36, 'CAP_AUDIT_READ': 37,
    'CAP_PERFMON': 38, 'CAP_BPF': 39, 'CAP_CHECKPOINT_RESTORE': 40}
FAMILIES = {'AF_UNIX': 1, 'AF_INET': 2, 'AF_INET6': 10, 'AF_NETLINK': 16, 'AF_PACKET': 17}
AF_MAX = 46
NAMESPACE_FLAGS = (0x00020000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000, 0x02000000, 0x00000080)
PR_CAPBSET_DROP, PR_SET_NO_NEW_PRIVS, CLONE_NEWNS = 24, 38, 0x00020000
S_ISUID, S_ISGID, O_CREAT = 0o4000, 0o2000, 0o100
# The service manager's environment for a system service (no Environment= in the unit).
ENVIRONMENT = {'PATH': '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'}
# What ProtectKernelTunables makes read-only and inaccessible, and ProtectKernelLogs inaccessible.
TUNABLES = ('proc/acpi', 'proc/apm', 'proc/asound', 'proc/bus', 'proc/fs', 'proc/irq', 'proc/latency_stats',
            'proc/mtrr', 'proc/scsi', 'proc/sys', 'proc/sysrq-trigger', 'proc/timer_list', 'proc/timer_stats',
            'sys')
TUNABLES_HIDDEN = ('proc/kallsyms', 'proc/kcore')
KERNEL_LOGS = ('proc/kmsg', 'dev/kmsg')


def fail(text, status=1):
    sys.stderr.write('unit_sandbox: %s\n' % text)
    sys.exit(status)


def read_service(path):
    settings = {'name': os.path.basename(path)}
    section = None
    with open(path) as unit:
        for raw in unit:
            line = raw.strip()
            if not line or line[0] in '#;':
                continue
            if line.startswith('['):
                section = line
                continue
            if section != '[Service]':
                continue
            key, _, value = line.partition('=')
            if key not in KNOWN:
                fail('the unit sets %s, which this stand-in of the service manager does not reproduce' % key, 2)
            if key in LISTS:
                settings.setdefault(key, []).append(value)
            else:
                settings[key] = value
    return settings


def flag(settings, key):
    return settings.get(key, 'no').lower() in YES


def run(*command):
    subprocess.run(command, check=True)


def mount_points_below(folder):
    points = []
    with open('/proc/self/mountinfo') as info:
        for line in info:
            point = line.split()[4].encode().decode('unicode_escape')
            if point == folder or point.startswith(folder + '/'):
                points.append(point)
    return points


def check_delegation(settings):
    """Delegate= hands the unit its own control group, which the service manager makes (not reproduced);
    under ProtectControlGroups the group is of use only where ReadWritePaths opens it again."""
    if not (flag(settings, 'Delegate') and flag(settings, 'ProtectControlGroups')):
        return
    own = '/sys/fs/cgroup/system.slice/' + settings['name']
    writable = [p.lstrip('-').replace('%n', settings['name'])
                for entry in settings.get('ReadWritePaths', []) for p in entry.split()]
    if own not in writable:
        fail('Delegate=yes under ProtectControlGroups=yes: %s, the group handed to the unit, is not among '
             'its ReadWritePaths, so it stays read-only' % own)


def make_view(settings, root, view):
    """The root as the unit's processes see it: read-only but the writable paths, a /tmp of its own."""
    check_delegation(settings)
    if settings.get('ProtectSystem') != 'strict':
        fail('ProtectSystem=%s: only strict is reproduced' % settings.get('ProtectSystem'), 2)
    if settings.get('ProtectHome', 'read-only') != 'read-only':
        fail('ProtectHome=%s: only read-only is reproduced (strict makes the home folders so)' %
             settings['ProtectHome'], 2)
    os.makedirs(view, exist_ok=True)
    run('mount', '--rbind', root, view)
    for point in mount_points_below(view):
        relative = os.path.relpath(point, view)
        if relative.split('/')[0] in ('proc', 'dev', 'sys'):
            continue
        run('mount', '-o', 'remount,bind,ro', point)
    # "-" before a path: none is fine; %n is the unit's name. Those below /sys go in after the
    # read-only /sys and /sys/fs/cgroup, as the service manager mounts the deeper path last.
    writable = [p for entry in settings.get('ReadWritePaths', []) for p in entry.split()]
    writable += ['/var/lib/' + n for entry in settings.get('StateDirectory', []) for n in entry.split()]
    writable += ['/var/log/' + n for entry in settings.get('LogsDirectory', []) for n in entry.split()]
    below_sys = []
    for path in writable:
        optional = path.startswith('-')
        path = path.lstrip('-').replace('%n', settings['name'])
        if not os.path.isdir(root + path):
            if optional:
                continue
            fail('%s, writable for the unit, is no folder in the root' % path)
        if path.startswith('/sys/'):
            below_sys.append(path)
        else:
            run('mount', '--bind', root + path, view + path)
    if flag(settings, 'PrivateTmp'):
        for tmp in ('/tmp', '/var/tmp'):
            if os.path.isdir(view + tmp):
                run('mount', '-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', view + tmp)
    hidden = os.path.join(os.path.dirname(view), 'inaccessible')
    os.makedirs(hidden + '/dir', mode=0, exist_ok=True)
    open(hidden + '/file', 'a').close()
    os.chmod(hidden + '/file', 0)

    def read_only(relative):
        if os.path.exists(os.path.join(view, relative)):
            run('mount', '--bind', os.path.join(view, relative), os.path.join(view, relative))
            run('mount', '-o', 'remount,bind,ro', os.path.join(view, relative))

    def inaccessible(relative):
        target = os.path.join(view, relative)
        if os.path.exists(target):
            run('mount', '--bind', hidden + ('/dir' if os.path.isdir(target) else '/file'), target)

    if flag(settings, 'ProtectKernelTunables'):
        for relative in TUNABLES:
            read_only(relative)
        for relative in TUNABLES_HIDDEN:
            inaccessible(relative)
    if flag(settings, 'ProtectKernelLogs'):
        for relative in KERNEL_LOGS:
            inaccessible(relative)
    if flag(settings, 'ProtectControlGroups'):
        read_only('sys/fs/cgroup')
    for path in below_sys:
        run('mount', '--bind', root + path, view + path)


def dropped_capabilities(settings):
    dropped = set()
    for entry in settings.get('CapabilityBoundingSet', []):
        if not entry.startswith('~'):
            fail('CapabilityBoundingSet=%s: only a list of capabilities to drop (~...) is reproduced' % entry, 2)
        for name in entry[1:].split():
            if name not in CAPABILITIES:
                fail('CapabilityBoundingSet names %s, which this stand-in does not know' % name, 2)
            dropped.add(CAPABILITIES[name])
    if flag(settings, 'ProtectKernelModules'):
        dropped.add(CAPABILITIES['CAP_SYS_MODULE'])
    if flag(settings, 'ProtectKernelLogs'):
        dropped.add(CAPABILITIES['CAP_SYSLOG'])
    return dropped


def syscall_group(name):
    """The calls of a group as this system's service manager lists them, nested groups expanded."""
    listing = subprocess.run(['systemd-analyze', 'syscall-filter', name], check=True, capture_output=True,
                             text=True).stdout
    calls = []
    for line in listing.splitlines()[1:]:
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        calls += syscall_group(line) if line.startswith('@') else [line]
    return calls


def add(rules, action, call, *arguments):
    try:
        rules.add_rule(action, call, *arguments)
    except (RuntimeError, ValueError):
        pass  # a call of another architecture, which this one does not have


def make_filter(settings):
    rules = seccomp.SyscallFilter(seccomp.ALLOW)
    # Whether no_new_privs is set is the unit's choice, not the library's.
    rules.set_attr(seccomp.Attr.CTL_NNP, 0)
    if settings.get('SystemCallArchitectures', 'native') != 'native':
        fail('SystemCallArchitectures=%s: only native is reproduced' % settings['SystemCallArchitectures'], 2)
    if 'SystemCallArchitectures' not in settings:
        for arch in (seccomp.Arch.X86, seccomp.Arch.X32):
            rules.add_arch(arch)
    error_name = settings.get('SystemCallErrorNumber')
    denied = seccomp.ERRNO(getattr(errno, error_name)) if error_name else seccomp.KILL_PROCESS
    refused = []
    for entry in settings.get('SystemCallFilter', []):
        if not entry.startswith('~'):
            fail('SystemCallFilter=%s: only a list of calls to refuse (~...) is reproduced' % entry, 2)
        for name in entry[1:].split():
            refused += syscall_group(name) if name.startswith('@') else [name]
    if flag(settings, 'ProtectKernelModules'):
        refused += syscall_group('@module')
    if flag(settings, 'ProtectKernelLogs'):
        refused.append('syslog')
    for call in sorted(set(refused)):
        add(rules, denied, call)
    eperm = seccomp.ERRNO(errno.EPERM)
    for entry in settings.get('RestrictAddressFamilies', []):
        allowed = set()
        for name in entry.split():
            if name not in FAMILIES:
                fail('RestrictAddressFamilies names %s, which this stand-in does not know' % name, 2)
            allowed.add(FAMILIES[name])
        refuse = seccomp.ERRNO(errno.EAFNOSUPPORT)
        for family in range(AF_MAX):
            if family not in allowed:
                add(rules, refuse, 'socket', seccomp.Arg(0, seccomp.EQ, family))
        add(rules, refuse, 'socket', seccomp.Arg(0, seccomp.GE, AF_MAX))
    if flag(settings, 'RestrictNamespaces'):
        for bit in NAMESPACE_FLAGS:
            add(rules, eperm, 'unshare', seccomp.Arg(0, seccomp.MASKED_EQ, bit, bit))
            add(rules, eperm, 'clone', seccomp.Arg(0, seccomp.MASKED_EQ, bit, bit))
            add(rules, eperm, 'setns', seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
        add(rules, eperm, 'setns', seccomp.Arg(1, seccomp.EQ, 0))
        # The flags of clone3 lie in memory that a filter cannot read: refused as unknown, so that the C
        # library falls back to clone.
        add(rules, seccomp.ERRNO(errno.ENOSYS), 'clone3')
    if flag(settings, 'RestrictRealtime'):
        for policy in (1, 2, 6):  # SCHED_FIFO, SCHED_RR, SCHED_DEADLINE, with or without SCHED_RESET_ON_FORK
            add(rules, eperm, 'sched_setscheduler', seccomp.Arg(1, seccomp.MASKED_EQ, 0xbfffffff, policy))
    if flag(settings, 'LockPersonality'):
        add(rules, eperm, 'personality', seccomp.Arg(0, seccomp.NE, 0))
    if flag(settings, 'RestrictSUIDSGID'):
        for bit in (S_ISUID, S_ISGID):
            for call, mode in (('chmod', 1), ('fchmod', 1), ('fchmodat', 2), ('mkdir', 1), ('mkdirat', 2),
                               ('mknod', 1), ('mknodat', 2), ('creat', 1)):
                add(rules, eperm, call, seccomp.Arg(mode, seccomp.MASKED_EQ, bit, bit))
            for call, flags, mode in (('open', 1, 2), ('openat', 2, 3)):
                add(rules, eperm, call, seccomp.Arg(flags, seccomp.MASKED_EQ, O_CREAT, O_CREAT),
                    seccomp.Arg(mode, seccomp.MASKED_EQ, bit, bit))
    return rules


def command_of(settings, key):
    lines = settings.get(key)
    if lines is None:
        fail('the unit has no %s' % key)
    if lines[0] in '-+@!:':
        fail('%s=%s: a prefixed command is not reproduced' % (key, lines), 2)
    return shlex.split(lines)


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in ('ExecStartPre', 'ExecStart'):
        fail('usage: unit_sandbox.py UNIT ROOT SCRATCH ExecStartPre|ExecStart', 2)
    unit, root, scratch, which = sys.argv[1:]
    root, scratch = os.path.abspath(root), os.path.abspath(scratch)
    settings = read_service(unit)
    argv = command_of(settings, which)
    view = os.path.join(scratch, 'view')
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        fail('cannot make a mount namespace: %s' % os.strerror(ctypes.get_errno()))
    run('mount', '--make-rprivate', '/')
    make_view(settings, root, view)
    for capability in sorted(dropped_capabilities(settings)):
        if libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            fail('cannot drop capability %d: %s' % (capability, os.strerror(ctypes.get_errno())))
    if flag(settings, 'NoNewPrivileges') and libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        fail('cannot set no_new_privs: %s' % os.strerror(ctypes.get_errno()))
    rules = make_filter(settings)
    os.chroot(view)
    os.chdir('/')
    os.umask(0o022)
    rules.load()
    os.execve(argv[0], argv, ENVIRONMENT)


if __name__ == '__main__':
    main()
