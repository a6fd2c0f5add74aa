#!/usr/bin/env bash
# Checks the direction of #include between the folders of the programs and
# libraries (the order is in doc/conventions.md): a folder may
# include only itself and the folders below it, and no two folders, nor two
# sub-folders of one folder at any depth (a folder's own files counting as one
# of them), may include each other, directly or round a longer loop. It also
# checks that the IPC, account, partner-list and tool folders read no
# process-wide instance (the IPC object, the channels over it, the main-thread
# objects; the settings object has no reader at all) outside the entry points
# that wire the program: everything else gets what it needs handed in. In the
# IPC folder the file that makes or owns an instance may read that one. Reads
# the sources only; needs no build. Exits non-zero on the first run that finds
# anything, listing every offending include and look-up.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 - "$@" <<'PYTHON'
import os
import re
import sys

# From the bottom up: each folder may include the folders before it.
CHAIN = ["foundation", "crypto", "settings", "ipc", "account", "partnerlist", "configtool"]
ALLOWED = {folder: set(CHAIN[:i]) for i, folder in enumerate(CHAIN)}
# The two programs outside the chain stand on the foundation alone; the CMI
# library is plain C on nothing of ours, so that it can ship on its own.
ALLOWED["certtool"] = {"foundation"}
ALLOWED["monitoragent"] = {"foundation", "monitoragent/cmi"}
ALLOWED["monitoragent/cmi"] = set()
ALLOWED["resources"] = set()
UNITS = sorted(ALLOWED, key=len, reverse=True)  # longest prefix first

SOURCE = re.compile(r"\.(h|hh|hpp|inl|c|cc|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
TOP_FOLDERS = {d for d in os.listdir(".") if os.path.isdir(d) and not d.startswith(".")}


def unit_of(path):
    for unit in UNITS:
        if path == unit or path.startswith(unit + "/"):
            return unit
    return None


def nodes_of(path, target, unit):
    """The folder of the unit where the two files' folders part, and the
    sub-folder of it that holds each ('.' for the folder's own files); None
    when both lie in one folder. So the sub-folders of a sub-folder are held
    to the same rule as those of the unit."""
    a = os.path.relpath(os.path.dirname(path), unit).split("/")
    b = os.path.relpath(os.path.dirname(target), unit).split("/")
    a, b = [p for p in a if p != "."], [p for p in b if p != "."]
    common = 0
    while common < len(a) and common < len(b) and a[common] == b[common]:
        common += 1
    if common == len(a) and common == len(b):
        return None
    scope = "/".join([unit] + a[:common])
    return scope, (a[common] if common < len(a) else "."), (b[common] if common < len(b) else ".")


def resolve(including, name):
    """The repository path of an included file of ours, or None."""
    local = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(local):
        return local
    if name.split("/", 1)[0] in TOP_FOLDERS and "/" in name:
        return os.path.normpath(name)
    return None


problems = []
unit_edges = {}  # (from unit, to unit) -> first include seen
node_edges = {}  # folder -> {(from sub-folder, to sub-folder) -> first include seen}

for unit in sorted(ALLOWED):
    for root, dirs, files in os.walk(unit):
        dirs.sort()
        for file_name in sorted(files):
            if not SOURCE.search(file_name):
                continue
            path = os.path.join(root, file_name)
            if unit_of(path) != unit:
                continue  # a nested unit of its own, walked separately
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(path, match.group(1))
                    if target is None:
                        continue  # system, library or generated header
                    where = f"{path}:{number}: includes {match.group(1)}"
                    target_unit = unit_of(target)
                    if target_unit is None:
                        problems.append(f"{where}: outside the program and library folders")
                        continue
                    if target_unit != unit:
                        unit_edges.setdefault((unit, target_unit), where)
                        if target_unit not in ALLOWED[unit]:
                            may = "only " + ", ".join(sorted(ALLOWED[unit])) if ALLOWED[unit] else "no other folder"
                            problems.append(f"{where}: {unit} may include {may}")
                        continue
                    parted = nodes_of(path, target, unit)
                    if parted:
                        scope, a, b = parted
                        node_edges.setdefault(scope, {}).setdefault((a, b), where)


def cycles(edges):
    """Strongly connected components with more than one member (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def report_cycles(edges, label):
    for component in cycles(edges):
        members = set(component)
        problems.append(f"include cycle between {label(component)}:")
        for (a, b), where in sorted(edges.items()):
            if a in members and b in members:
                problems.append(f"  {where}")


report_cycles(unit_edges, lambda c: ", ".join(c))
for unit, edges in sorted(node_edges.items()):
    report_cycles(edges, lambda c, unit=unit: ", ".join(f"{unit}/{n}" if n != "." else unit for n in c))

# Process-wide instances: a call of one of these names a look-up. A line that
# starts in the first column is a definition, not a call.
LOOKUP = re.compile(
    r"\b(?:(?:InterProcessGUI|ControlCenterIPCImplementation|SecureNetwork|MainThreadDispatcher|MainThreadCall"
    r"|CEventHub|CNameCache)::GetInstance"
    r"|(?:InterProcessBase|ControlCenterIPCImplementation)::GetProcessInstance)\s*\("
)
LOOKUP_FOLDERS = ["ipc", "account", "partnerlist", "configtool"]
# The only files that read them: the tool's application object.
ENTRY_POINTS = {"configtool/app/ConfigMain.cpp"}
# The files of the IPC folder that make or own an instance, with the look-ups
# of it they may make: the IPC object holds the secure network it makes and
# wires the control-center channel to itself.
OWNERS = {
    "ipc/service/InterProcessGUI.cpp": {
        "qxinterprocessbase::SecureNetwork::GetInstance",
        "qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetProcessInstance",
    },
}


def lookups_in(path):
    found = []
    owned = OWNERS.get(path, set())
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            code = line.split("//", 1)[0]
            if not code[:1].isspace():
                continue
            for match in LOOKUP.finditer(code):
                name = match.group(0).rstrip("(").strip()
                # The qualified name as written, for the owner's own look-ups.
                qualified = re.search(r"[\w:]*" + re.escape(name) + r"$", code[: match.end()].rstrip("(").rstrip())
                if qualified and qualified.group(0) in owned:
                    continue
                found.append(f"{path}:{number}: {name}")
    return found


for folder in LOOKUP_FOLDERS:
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for file_name in sorted(files):
            path = os.path.join(root, file_name)
            if not SOURCE.search(file_name) or path in ENTRY_POINTS:
                continue
            found = lookups_in(path)
            if found:
                problems.append(f"{path}: {len(found)} process-wide look-up(s); "
                                f"hand the instance in from {', '.join(sorted(ENTRY_POINTS))}:")
                problems.extend(f"  {entry}" for entry in found)

if problems:
    print("layering: includes against the folder order (doc/conventions.md), look-ups outside the entry points:",
          file=sys.stderr)
    for problem in problems:
        print(problem, file=sys.stderr)
    sys.exit(1)
checked = sum(len(e) for e in node_edges.values()) + len(unit_edges)
print(f"layering: {len(ALLOWED)} folders, {checked} folder-to-folder include links, "
      "no process-wide look-up outside the entry points, no fault")
PYTHON
