#!/usr/bin/env bash
# Checks that the numbers of the IPC wire (command classes and types,
# parameter ids, process types and masks) are written once, by name, in the
# wire headers (*Wire.h) of their protocol area: a parameter accessor of
# BCommand called with a bare number, a local constant that names a wire
# number outside those headers, a case or comparison with a number where a
# command's class or type is switched on or compared, a handler registered
# for bare types, or a constant list or a loop whose name says it holds
# classes, types or parameter ids with a number in it, is a fault. Two names of one number drift
# apart, and a bare number says nothing about which process or parameter it
# means. Reads the sources only; needs no build.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 - "$@" <<'PYTHON'
import os
import re
import sys

# The folders on the link to the device service. The monitoring agent and
# the certificate tool speak other protocols.
FOLDERS = ["foundation", "settings", "crypto", "ipc", "account", "partnerlist", "configtool"]
SOURCE = re.compile(r"\.(h|hh|hpp|inl|cc|cpp)$")
WIRE_HEADER = re.compile(r"Wire\.h$")

# The accessors of foundation/commands/BCommand.h whose first argument is a
# parameter id, and the class and type setters.
ACCESSOR = re.compile(
    r"\b(AddParam(?:Value|UUID|ByteString|ByteStringOrEmpty|ByteArray|ByteArrayWrapper|String"
    r"|VectorOfInteger|VectorOfString|VectorOfByteArray|Any)?"
    r"|GetParam(?:Array|AsWrapper|Value|UUID|ByteString|String|VectorOfInteger|VectorOfInt64"
    r"|VectorOfString|VectorOfByteArray|Any)?"
    r"|HasParam|RemoveParam|SetParamEmpty|SetCommandClass|SetCommandType|SetDispatcher)\s*(<[^<>;()]*>)?\s*\(")
# Which arguments are ids: the first, and the descriptor id of the "any" pair.
ID_ARGUMENTS = {"AddParamAny": (0, 2), "GetParamAny": (0, 1)}
# A number, also behind a cast.
LITERAL = re.compile(r"^(?:static_cast\s*<[^<>]*>\s*\(\s*|(?:std::)?u?int\d+_t\s*\(\s*)?(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?$")

# A named constant of an integer type whose name says it is a wire number.
CONSTANT = re.compile(
    r"\b(?:static\s+)?(?:inline\s+)?constexpr\s+(?:(?:std::)?u?int\d+_t|(?:unsigned\s+|signed\s+)?(?:int|long|short|char)"
    r"|auto|(?:std::)?size_t)\s+(\w+)\s*(?:=|\{)\s*"
    r"(?:static_cast\s*<[^<>]*>\s*\()?(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?\s*[;}]")
WIRE_NAME = re.compile(r"Param|Type|Class|Process|Mask|Destination")
# Constants whose names match but that are no wire numbers: they name a
# button kind of a message box, a limit, a count or a size, the feature bits
# of the client.
NOT_WIRE = re.compile(r"^Max|Button|Count$|Size$|Length$|Overhead$|FeatureMask$")

# A switch over a command's class or type: its cases name what they take.
SWITCH = re.compile(r"\bswitch\s*\(")
WIRE_SWITCH = re.compile(r"GetCommand(?:Class|Type)\s*\(|^\s*command(?:Class|Type)\s*$")
CASE = re.compile(r"\bcase\s+((?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*)\s*:")
# A comparison of a command's class or type with a number; 0 is "none".
COMPARED = re.compile(
    r"(?:GetCommand(?:Class|Type)\s*\(\s*\)|\bcommand(?:Type|Class))\s*[!=]=\s*(?!0[uUlL]*\b)((?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*)\b")
# The types a handler registers for (GetHandledCommands).
HANDLED = re.compile(r"\]\s*\.\s*insert\s*\(")
# A list of classes, types or parameter ids: a constant array or a loop over
# a braced list whose name says so.
LIST = re.compile(
    r"\bconstexpr\s+(?:std::array\s*<[^<>;]*>|[\w:]+)\s+(\w+)\s*(?:\[\s*\w*\s*\])?\s*=?\s*\{"
    r"|\bfor\s*\(\s*(?:const\s+)?[\w:]+\s*&?\s*(\w+)\s*:\s*\{")
LIST_NAME = re.compile(r"Types|Classes|Params|^command(?:Type|Class)$|^(?:type|class|param)$")


def enclosing_switch(switches, offset):
    """The condition of the innermost switch whose body holds the offset."""
    best = None
    for start, end, condition in switches:
        if start < offset < end and (best is None or start > best[0]):
            best = (start, condition)
    return best[1] if best else None


def matching_brace(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def strip_comments(text):
    """The text with comments and string literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at start."""
    depth, args, current = 0, [], []
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(current).strip())
                return args
        elif c == "," and depth == 1:
            args.append("".join(current).strip())
            current = []
            continue
        current.append(c)
    return args


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        text = strip_comments(source.read())
    found = []

    def line_of(offset):
        return text.count("\n", 0, offset) + 1

    for match in ACCESSOR.finditer(text):
        name = match.group(1)
        args = arguments(text, match.end() - 1)
        for index in ID_ARGUMENTS.get(name, (0,)):
            if index < len(args) and LITERAL.match(args[index]):
                found.append(f"{path}:{line_of(match.start())}: {name} with the bare number {args[index]}")
    switches = []
    for match in SWITCH.finditer(text):
        args = arguments(text, match.end() - 1)
        body = text.find("{", match.end())
        if args and body >= 0:
            switches.append((body, matching_brace(text, body), args[0]))
    for match in CASE.finditer(text):
        condition = enclosing_switch(switches, match.start())
        if condition is not None and WIRE_SWITCH.search(condition):
            found.append(f"{path}:{line_of(match.start())}: case {match.group(1)} in a switch over {condition.strip()}")
    for match in COMPARED.finditer(text):
        found.append(f"{path}:{line_of(match.start())}: {match.group(0).strip()} compares with a bare number")
    for match in HANDLED.finditer(text):
        args = arguments(text, match.end() - 1)
        elements = arguments(text, text.find("{", match.end())) if args and args[0].startswith("{") else args[:1]
        for element in elements:
            if LITERAL.match(element):
                found.append(f"{path}:{line_of(match.start())}: registered for the bare number {element}")
    if not WIRE_HEADER.search(path):
        for match in LIST.finditer(text):
            name = match.group(1) or match.group(2)
            if not LIST_NAME.search(name) or NOT_WIRE.search(name):
                continue
            brace = text.find("{", match.end() - 1)
            for element in arguments(text, brace):
                if LITERAL.match(element):
                    found.append(f"{path}:{line_of(match.start())}: list {name} holds the bare number {element}")
        for match in CONSTANT.finditer(text):
            name = match.group(1)
            if WIRE_NAME.search(name) and not NOT_WIRE.search(name):
                found.append(f"{path}:{line_of(match.start())}: local wire constant {name} = {match.group(2)}")
    return found


problems = []
for folder in FOLDERS:
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for file_name in sorted(files):
            if not SOURCE.search(file_name):
                continue
            path = os.path.join(root, file_name)
            found = findings(path)
            if found:
                problems.append(f"{path}: {len(found)} wire number(s) outside the wire headers:")
                problems.extend(f"  {entry}" for entry in found)

if problems:
    print("wire-numbers: wire numbers outside the wire headers (name them in the area's *Wire.h):", file=sys.stderr)
    for problem in problems:
        print(problem, file=sys.stderr)
    sys.exit(1)
print(f"wire-numbers: {len(FOLDERS)} folders, no fault")
PYTHON
