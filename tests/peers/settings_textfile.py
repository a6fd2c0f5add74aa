#!/usr/bin/python3
"""Second, independent reader and writer of the typed settings text files.

Written from the description of the file layout alone (it shares no code with
the C++ storage), so that the tests can check that both sides agree on tags,
escaping, number forms and ordering.

Usage:
  settings_textfile.py write KIND OUT   < table.json   writes a settings file
  settings_textfile.py read KIND IN     < table.json   prints what it reads

KIND is 1 (machine), 2 (user) or anything else. table.json is
{"entries": [{"name": ..., "type": ..., "value": ...}, ...]}; the read command
uses the types of the table to decode values and prints
{"header_ok": bool, "errors": [[word, line], ...],
 "entries": {name: {"tag": ..., "text": ..., "value": ...}}}.

Types: int32 int64 double string bool bytes and the vectors int32[] int64[]
string[] bool[] bytes[]. Values: integers and booleans as JSON numbers and
booleans, strings as JSON strings, bytes as lowercase hex, doubles as the 16
hex digits of their IEEE-754 bits. A scalar bool is stored as an int32 entry.
"""

import json
import re
import struct
import sys

HEADERS = {1: "Quorix Global Settings", 2: "Quorix User Settings"}
OTHER_HEADER = "Quorix settings file"
COMMENT = "# It is not recommended to edit this file manually"
TAGS = {
    "int32": "[int32]", "int64": "[int64]", "double": "[float]",
    "string": "[strng]", "bool": "[bool ]", "bytes": "[bin  ]",
}
READABLE_TAGS = set(TAGS.values())
LINE_SPACE = " \t\n"
TRIM_SPACE = " \t\n\r\v\f"


def header_for(kind):
    return HEADERS.get(kind, OTHER_HEADER)


# ---- values to text -------------------------------------------------------

def double_from_bits(text):
    return struct.unpack(">d", bytes.fromhex(text))[0]


def bits_of_double(value):
    return struct.pack(">d", value).hex()


def format_double(bits_hex):
    raw = int(bits_hex, 16)
    negative = bool(raw >> 63)
    value = double_from_bits(bits_hex)
    if value != value:
        return "-nan" if negative else "nan"
    if value in (float("inf"), float("-inf")):
        return "-inf" if negative else "inf"
    return "%.17g" % value


# Texts are handled as latin-1 strings of their UTF-8 bytes, so that every
# byte of the file is one character.
def utf8_chars(text):
    return text.encode("utf-8").decode("latin-1")


def escape_string(text):
    raw = utf8_chars(text)
    raw = raw.replace("\\", "\\\\")
    raw = raw.replace("\r\n", "\\n")
    raw = raw.replace("\n", "\\n")
    raw = raw.replace('"', '\\"')
    raw = raw.replace("\r", "")
    return '"' + raw + '"'


def format_element(base, value):
    if base in ("int32", "int64"):
        return str(int(value))
    if base == "bool":
        return "1" if value else "0"
    if base == "double":
        return format_double(value)
    if base == "string":
        return escape_string(value)
    if base == "bytes":
        return value.lower() if value else '""'
    raise ValueError("unknown type " + base)


def entry_line(entry):
    kind = entry["type"]
    if kind.endswith("[]"):
        base = kind[:-2]
        if not entry["value"]:
            return None
        text = " ".join(format_element(base, v) for v in entry["value"])
        tag = TAGS[base]
    elif kind == "bool":
        text = format_element("bool", entry["value"])
        tag = TAGS["int32"]
    elif kind == "bytes" and not entry["value"]:
        return None
    else:
        text = format_element(kind, entry["value"])
        tag = TAGS[kind]
    return (entry["name"], tag, text)


def write_file(kind, entries):
    lines = {}
    for entry in entries:
        line = entry_line(entry)
        if line is not None:
            lines[line[0]] = line
    out = [header_for(kind), COMMENT, "", ""]
    for name in sorted(lines):
        _, tag, text = lines[name]
        out.append("%s %s = %s" % (tag, utf8_chars(name), text))
    return ("\n".join(out) + "\n").encode("latin-1")


# ---- text to values -------------------------------------------------------

def unescape(raw):
    out = []
    i = 0
    while i < len(raw):
        ch = raw[i]
        if ch == "\\" and i + 1 < len(raw) and raw[i + 1] in '"\\nr':
            out.append({'"': '"', "\\": "\\", "n": "\n", "r": "\r"}[raw[i + 1]])
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def decode_string(text):
    if len(text) >= 3 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    else:
        text = ""
    return unescape(text).encode("latin-1").decode("utf-8", "replace")


INT_RE = re.compile(r"[+-]?[0-9]+\Z")
FLOAT_RE = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")
SPECIAL_RE = re.compile(r"([+-]?)(nan(\(.*\))?|inf|infinity)\Z", re.IGNORECASE)
BOOL_RE = re.compile(r"(\+?0*[01]|-0+)\Z")
HEX_RE = re.compile(r"[0-9a-fA-F]{2}\Z")


def decode_int(text, bits):
    if not INT_RE.match(text):
        return None
    value = int(text)
    if not -(1 << (bits - 1)) <= value < (1 << (bits - 1)):
        return None
    return value


def decode_double(text):
    special = SPECIAL_RE.match(text)
    if special:
        negative = special.group(1) == "-"
        value = float("nan") if special.group(2).lower().startswith("nan") else float("inf")
        return bits_of_double(-value if negative else value)
    if not FLOAT_RE.match(text):
        return None
    return bits_of_double(float(text))


def decode_bool(text):
    if not BOOL_RE.match(text):
        return None
    return text.lstrip("+-").lstrip("0") == "1"


def decode_bytes(text):
    pieces = [text[i:i + 2] for i in range(0, len(text) - 1, 2)]
    if not all(HEX_RE.match(p) for p in pieces):
        return None
    return "".join(pieces).lower()


def split_vector(text):
    """Tokens at single spaces, quotes group, backslash escapes."""
    tokens = []
    current = []
    quoted = False
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            if i + 1 >= len(text):
                return tokens, "cannot end with escape"
            nxt = text[i + 1]
            if nxt == "n":
                current.append("\n")
            elif nxt in '\\" ':
                current.append(nxt)
            else:
                return tokens, "unknown escape sequence"
            i += 2
            continue
        if ch == " " and not quoted:
            tokens.append("".join(current))
            current = []
        elif ch == '"':
            quoted = not quoted
        else:
            current.append(ch)
        i += 1
    tokens.append("".join(current))
    return tokens, None


def decode(kind, text):
    if kind == "int32":
        return decode_int(text, 32)
    if kind == "int64":
        return decode_int(text, 64)
    if kind == "bool":
        value = decode_int(text, 32)
        return None if value is None else value != 0
    if kind == "double":
        return decode_double(text)
    if kind == "string":
        return decode_string(text)
    if kind == "bytes":
        return decode_bytes(text)
    base = kind[:-2]
    tokens, _ = split_vector(text)
    values = []
    for token in tokens:
        if base == "string":
            # split_vector undid the writer's escapes: once is all.
            values.append(token.encode("latin-1").decode("utf-8", "replace"))
            continue
        if base == "bool":
            value = decode_bool(token)
        elif base == "bytes":
            value = decode_bytes(token)
        else:
            value = decode_int(token, 32 if base == "int32" else 64)
        if value is None:
            return None
        values.append(value)
    return values


def parse_line(line):
    i = 0
    while i < len(line) and line[i] in LINE_SPACE:
        i += 1
    if i == len(line) or line[i] == "#":
        return "skip", None
    tag = line[i:i + 7]
    if tag not in READABLE_TAGS:
        return "type", None
    i += 7
    while i < len(line) and line[i] in LINE_SPACE:
        i += 1
    start = i
    while i < len(line) and line[i] not in " \t":
        i += 1
    if i == len(line) or i == start:
        return "name", None
    name = line[start:i]
    while i < len(line) and line[i] in LINE_SPACE:
        i += 1
    if i == len(line) or line[i] != "=":
        return "value", None
    i += 1
    while i < len(line) and line[i] in LINE_SPACE:
        i += 1
    value = line[i:].rstrip(TRIM_SPACE)
    if not value:
        return "value", None
    return "ok", (name, tag, value)


def read_file(kind, data):
    # Work on bytes as latin-1 so that every byte is one character; names and
    # strings are turned into text at the end.
    text = data.decode("latin-1")
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    result = {"header_ok": False, "errors": [], "entries": {}}
    if not lines or lines[0].strip(TRIM_SPACE) != header_for(kind):
        return result
    result["header_ok"] = True
    for number, line in enumerate(lines[1:], start=1):
        status, parsed = parse_line(line)
        if status == "skip":
            continue
        if status != "ok":
            result["errors"].append([status, number])
            continue
        name, tag, value = parsed
        name = name.encode("latin-1").decode("utf-8", "replace")
        result["entries"][name] = {"tag": tag, "text": value.encode("latin-1").decode("utf-8", "replace")}
    return result


def main():
    command, kind, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    table = json.load(sys.stdin)
    if command == "write":
        with open(path, "wb") as out:
            out.write(write_file(kind, table["entries"]))
        return 0
    if command == "read":
        with open(path, "rb") as src:
            result = read_file(kind, src.read())
        types = {e["name"]: e["type"] for e in table.get("entries", [])}
        for name, entry in result["entries"].items():
            if name in types:
                raw = entry["text"].encode("utf-8").decode("latin-1")
                entry["value"] = decode(types[name], raw)
        json.dump(result, sys.stdout)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
