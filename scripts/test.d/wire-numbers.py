#!/usr/bin/env python3
"""Checks that the numbers of the IPC wire (command classes and types,
parameter ids, process types and masks) are written once, by name, in the
wire headers (*Wire.h) of their protocol area. Outside those headers it is a
fault to write
- a bare number as the parameter id of a BCommand accessor, as the class or
  type of its setters, as a case or comparison where a command's class or
  type is switched on or compared, among the types a handler registers for,
  or in a constant list or loop whose name says it holds classes, types or
  parameter ids;
- a local constant whose name says it is a wire number and whose value is a
  number;
- an enum with numbers whose names say they are classes, types, parameters,
  process types, masks, destinations, or a channel's functions, actions or
  reasons, or an enum with numbers whose names are used as a wire number;
- a local alias of a wire name: a constant, an enumerator or a
  using-declaration that copies one.
The ids of errors (an ErrorCode's id and category) are written once, by
name, in the error headers (*Errors.h) of the folders that name them; outside
those headers it is a fault to write a bare number, or a name that only
stands for one (an enumerator or constant of the file), as an ErrorCode's id
or category, in a comparison with an error's id or category, or as a case of
a switch over one.
In the wire and error headers, a name that is no more than its number
(ProcessType2 = 2) is a fault unless a comment on its line says why: a name
says what the number does here, and a number that means nothing to this
program says so. Two names of one number drift apart, and a bare number says
nothing about which process or parameter it means. Reads the sources only;
needs no build.
Usage: wire-numbers.py [root folder]"""

import os
import re
import sys

# The folders on the link to the device service. The monitoring agent and
# the certificate tool speak other protocols.
FOLDERS = ["foundation", "settings", "crypto", "ipc", "account", "partnerlist", "configtool"]
SOURCE = re.compile(r"\.(h|hh|hpp|inl|cc|cpp)$")
WIRE_HEADER = re.compile(r"Wire\.h$")
ERROR_HEADER = re.compile(r"Errors\.h$")
# The folders whose error ids are named in their error headers; the others
# still write theirs as numbers.
ERROR_FOLDERS = ["account", "configtool"]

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
# A name, perhaps qualified.
PATH = r"(?:::\s*)?[A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*"
NAME_PATH = re.compile(r"^" + PATH + r"$")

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

# What the values of an enum of wire numbers are, by the enum's name or its
# values' names.
WIRE_ENUM_NAME = re.compile(r"Param(?![a-z])|Command(?:Type|Class)|ProcessType|Mask|Destination|MagicMarrock|Function|^Fn[A-Z]"
                            r"|Action|Reason|^Control_")
ENUM = re.compile(r"\benum\s+(?:class\s+|struct\s+)?(\w*)\s*(?::\s*[\w:\s]+?)?\s*\{")
# A declaration or an enumerator whose value is a name, and a
# using-declaration of one name.
NAMED_VALUE = re.compile(r"\b([A-Za-z_]\w*)\s*(=|\{)\s*(" + PATH + r")\s*([;},])")
USING_NAME = re.compile(r"\busing\s+(" + PATH + r")\s*;")
DECLARATION = re.compile(r"\b(?:constexpr|const)\b")
# A wire name that ends in the number it stands for.
NUMBER_NAME = re.compile(r"\b([A-Za-z_]\w*?[A-Za-z_])(\d+)\s*=\s*(\d+)[uU]?\s*[,;]")

# A switch over a command's class or type: its cases name what they take.
SWITCH = re.compile(r"\bswitch\s*\(")
WIRE_SWITCH = re.compile(r"GetCommand(?:Class|Type)\s*\(|^\s*command(?:Class|Type)\s*$")
CASE = re.compile(r"\bcase\s+(" + PATH + r"|(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*)\s*:(?!:)")
NUMBER = re.compile(r"^(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*$")
# A comparison of a command's class or type with a number or a name; 0 is
# "none".
COMPARED = re.compile(r"(?:GetCommand(?:Class|Type)\s*\(\s*\)|\bcommand(?:Type|Class))\s*[!=]=\s*(" + PATH +
                      r"|(?!0[uUlL]*\b)(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*)\b")
# The types a handler registers for (GetHandledCommands).
HANDLED = re.compile(r"\]\s*\.\s*insert\s*\(")
# A list of classes, types or parameter ids: a constant array or a loop over
# a braced list whose name says so.
LIST = re.compile(
    r"\bconstexpr\s+(?:std::array\s*<[^<>;]*>|[\w:]+)\s+(\w+)\s*(?:\[\s*\w*\s*\])?\s*=?\s*\{"
    r"|\bfor\s*\(\s*(?:const\s+)?[\w:]+\s*&?\s*(\w+)\s*:\s*\{")
LIST_NAME = re.compile(r"Types|Classes|Params|^command(?:Type|Class)$|^(?:type|class|param)$")

# Where an error's id or category is made or read: the constructor of an
# ErrorCode (also of a named one), and a comparison with an error's id or
# category; 0 counts, since it is an id as much as any other.
ERROR_MADE = re.compile(r"\bErrorCode\s*(?:\(|\s[A-Za-z_]\w*\s*\()")
ERROR_COMPARED = re.compile(r"\bGet(Id|Category)\s*\(\s*\)\s*[!=]=\s*(" + PATH + r"|(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*)\b")
ERROR_SWITCH = re.compile(r"\bGet(?:Id|Category)\s*\(\s*\)")
# A local constant of an integer type with a number.
NUMBERED_CONSTANT = re.compile(
    r"\bconstexpr\s+(?:(?:std::)?u?int\d+_t|(?:unsigned\s+|signed\s+)?(?:int|long|short|char)|auto)\s+(\w+)\s*(?:=|\{)\s*"
    r"(?:static_cast\s*<[^<>]*>\s*\()?-?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?\s*[;}]")


def switch_bodies(text):
    """(body start, body end, condition) of every switch."""
    found = []
    for match in SWITCH.finditer(text):
        args = arguments(text, match.end() - 1)
        body = text.find("{", match.end())
        if args and body >= 0:
            found.append((body, matching_brace(text, body), args[0]))
    return found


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


def last_name(path):
    return re.split(r"\s*::\s*", path.strip())[-1]


def enums(text):
    """(name, body start, body end, [(enumerator, value)]) of every enum."""
    found = []
    for match in ENUM.finditer(text):
        brace = match.end() - 1
        end = matching_brace(text, brace)
        values = []
        for entry in arguments(text, brace):
            name, _, value = entry.partition("=")
            if name.strip():
                values.append((name.strip(), value.strip()))
        found.append((match.group(1), brace, end, values))
    return found


class Sources:
    """The sources of the folders under a root, comments blanked."""

    def __init__(self, root):
        self.root = root
        self.texts = {}
        self.raw = {}
        for folder in FOLDERS:
            for directory, dirs, files in os.walk(os.path.join(root, folder)):
                dirs.sort()
                for file_name in sorted(files):
                    if SOURCE.search(file_name):
                        path = os.path.join(directory, file_name)
                        with open(path, encoding="utf-8", errors="replace") as source:
                            raw = source.read()
                        self.raw[os.path.relpath(path, root)] = raw
                        self.texts[os.path.relpath(path, root)] = strip_comments(raw)
        # The names the wire headers give, and the enumerators that carry a
        # number outside them.
        self.wire_names = set()
        self.numbered_enumerators = {}
        for path, text in self.texts.items():
            if ERROR_HEADER.search(path):
                continue
            if WIRE_HEADER.search(path):
                self.wire_names.update(re.findall(r"\bconstexpr\s+[\w:<>\s]+?\b(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{)",
                                                  text))
                for _, _, _, values in enums(text):
                    self.wire_names.update(name for name, _ in values)
            else:
                for _, _, _, values in enums(text):
                    for name, value in values:
                        if LITERAL.match(value):
                            self.numbered_enumerators.setdefault(name, path)


def in_error_folder(path):
    return path.replace(os.sep, "/").split("/")[0] in ERROR_FOLDERS


def error_findings(text, path, enumerators, switches, line_of):
    """Error ids and categories written as numbers outside the error
    headers: bare, or through a name of this file that only stands for one."""
    found = []
    constants = set(NUMBERED_CONSTANT.findall(text))

    def error_use(offset, what, value):
        value = value.strip()
        if LITERAL.match(value.lstrip("-")):
            found.append(f"{path}:{line_of(offset)}: {what} the bare number {value}")
        elif NAME_PATH.match(value) and (last_name(value) in constants or last_name(value) in enumerators):
            found.append(f"{path}:{line_of(offset)}: {what} {value}, a number of this file; name the error "
                         f"in an error header")

    for match in ERROR_MADE.finditer(text):
        args = arguments(text, match.end() - 1)
        for index, what in ((0, "an ErrorCode's id is"), (1, "an ErrorCode's category is")):
            if index < len(args):
                error_use(match.start(), what, args[index])
    for match in ERROR_COMPARED.finditer(text):
        error_use(match.start(), f"an error's {match.group(1).lower()} compares with", match.group(2))
    error_switches = [switch for switch in switches if ERROR_SWITCH.search(switch[2])]
    for match in CASE.finditer(text):
        condition = enclosing_switch(error_switches, match.start())
        if condition is not None:
            error_use(match.start(), f"a case in a switch over {condition.strip()}:", match.group(1))
    return found


def findings(sources, path):
    text = sources.texts[path]
    wire_header = WIRE_HEADER.search(path) is not None or ERROR_HEADER.search(path) is not None
    found = []

    def line_of(offset):
        return text.count("\n", 0, offset) + 1

    def wire_use(offset, what, value):
        """A number, or an enumerator that carries one outside the wire
        headers, where a wire number belongs."""
        value = value.strip()
        if LITERAL.match(value):
            found.append(f"{path}:{line_of(offset)}: {what} the bare number {value}")
        elif NAME_PATH.match(value) and last_name(value) in sources.numbered_enumerators:
            found.append(f"{path}:{line_of(offset)}: {what} {value}, an enumerator of "
                         f"{sources.numbered_enumerators[last_name(value)]} outside the wire headers")

    for match in ACCESSOR.finditer(text):
        name = match.group(1)
        args = arguments(text, match.end() - 1)
        for index in ID_ARGUMENTS.get(name, (0,)):
            if index < len(args):
                wire_use(match.start(), f"{name} with", args[index])
    switches = switch_bodies(text)
    for match in CASE.finditer(text):
        condition = enclosing_switch(switches, match.start())
        if condition is not None and WIRE_SWITCH.search(condition):
            wire_use(match.start(), f"a case in a switch over {condition.strip()}:", match.group(1))
    for match in COMPARED.finditer(text):
        wire_use(match.start(), f"{match.group(0).strip()} compares with", match.group(1))
    for match in HANDLED.finditer(text):
        args = arguments(text, match.end() - 1)
        elements = arguments(text, text.find("{", match.end())) if args and args[0].startswith("{") else args[:1]
        for element in elements:
            wire_use(match.start(), "registered for", element)
    if wire_header:
        raw_lines = sources.raw[path].split("\n")
        for match in NUMBER_NAME.finditer(text):
            line = line_of(match.start())
            if int(match.group(2)) == int(match.group(3)) and "//" not in raw_lines[line - 1]:
                found.append(f"{path}:{line}: {match.group(1)}{match.group(2)} is named by its number: name what it "
                             f"does here, or say beside it that it means nothing to this program")
        return found

    file_enums = enums(text)
    if in_error_folder(path):
        local_enumerators = {name for _, _, _, values in file_enums for name, value in values if LITERAL.match(value)}
        found.extend(error_findings(text, path, local_enumerators, switches, line_of))

    for match in LIST.finditer(text):
        name = match.group(1) or match.group(2)
        if not LIST_NAME.search(name) or NOT_WIRE.search(name):
            continue
        brace = text.find("{", match.end() - 1)
        for element in arguments(text, brace):
            wire_use(match.start(), f"list {name} holds", element)
    for match in CONSTANT.finditer(text):
        name = match.group(1)
        if WIRE_NAME.search(name) and not NOT_WIRE.search(name):
            found.append(f"{path}:{line_of(match.start())}: local wire constant {name} = {match.group(2)}")

    enum_bodies = []
    for name, start, end, values in file_enums:
        enum_bodies.append((start, end))
        numbered = [value for value, number in values if LITERAL.match(number)]
        if (numbered and
                (WIRE_ENUM_NAME.search(name) or any(WIRE_ENUM_NAME.search(value) for value in numbered))):
            found.append(f"{path}:{line_of(start)}: enum {name or '(unnamed)'} of wire numbers "
                         f"({', '.join(numbered[:3])}{', ...' if len(numbered) > 3 else ''})")
    for match in NAMED_VALUE.finditer(text):
        if last_name(match.group(3)) not in sources.wire_names:
            continue
        in_enum = any(start < match.start() < end for start, end in enum_bodies)
        statement = text[max(text.rfind(c, 0, match.start()) for c in ";{}") + 1:match.start()]
        declared = match.group(2) == "=" and match.group(4) in ";}" or match.group(4) == "}"
        if in_enum and match.group(2) == "=" or declared and DECLARATION.search(statement) and "(" not in statement:
            alias = re.sub(r"\s+", "", match.group(3))
            found.append(f"{path}:{line_of(match.start())}: {match.group(1)} is a local alias of the wire name {alias}")
    for match in USING_NAME.finditer(text):
        if "::" in match.group(1) and last_name(match.group(1)) in sources.wire_names:
            alias = re.sub(r"\s+", "", match.group(1))
            found.append(f"{path}:{line_of(match.start())}: using-declaration of the wire name {alias}")
    return found


def check(root):
    sources = Sources(root)
    problems = []
    for path in sorted(sources.texts):
        found = findings(sources, path)
        if found:
            problems.append(f"{path}: {len(found)} number(s) outside the wire and error headers:")
            problems.extend(f"  {entry}" for entry in found)
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else "."
    problems = check(root)
    if problems:
        print("wire-numbers: wire numbers or error ids outside their headers (name them in the area's *Wire.h "
              "or *Errors.h):", file=sys.stderr)
        for problem in problems:
            print(problem, file=sys.stderr)
        return 1
    print(f"wire-numbers: {len(FOLDERS)} folders, no fault")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
