#!/usr/bin/env python3
"""Test files of one folder are linked into one program and compiled in
batches (cmake/Qx.cmake, qx_tests). Two kinds of name then go wrong without
a word from the compiler:
- a class, struct, enum or inline function that two files define outside an
  anonymous namespace is one entity with two definitions: the linker keeps one
  and the other file's tests silently run code that is not theirs;
- a function that two files define in their anonymous namespaces becomes an
  overload set once both share a batch, and a call may pick the other file's.
Other names local to a file (types, constants, variables) only stop the
build, but only once the two files land in one batch, which adding a file
elsewhere in the folder can bring about. So every name a test file defines at
file scope is unique within its folder; aliases that name the same thing may
repeat. This check reads the sources alone (no build needed).
Usage: test-names.py [tests folder]"""

import collections
import pathlib
import re
import sys

TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|R"(\w*)\(.*?\)\1"|[{};]|[^{};"\'/]+|/',
                   re.S)
RECORD = re.compile(r'(?:^|[\s;])(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?'
                    r'([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^:][^{]*)?$')
NAMESPACE = re.compile(r'(?:^|[\s;])(inline\s+)?namespace\s*([A-Za-z_][\w:]*)?\s*$')
INLINE_FUNCTION = re.compile(r'(?:^|\s)(?:inline|template\s*<.*>)\s[^=]*?([A-Za-z_]\w*)\s*\([^;]*\)\s*(?:const\s*)?'
                             r'(?:noexcept\s*)?(?:->[^{]*)?$', re.S)


LOCAL_FUNCTION = re.compile(r'([A-Za-z_]\w*)\s*\([^;]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->[^{]*)?$', re.S)
KEYWORDS = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'decltype', 'alignof'}


ALIAS = re.compile(r'^(?:using|namespace)\s+([A-Za-z_]\w*)\s*=\s*(.+)$', re.S)
VARIABLE = re.compile(r'^(?:(?:static|inline|constexpr|const|thread_local)\s+)*[\w:<>,\s\*&]+?[\s\*&]([A-Za-z_]\w*)\s*'
                      r'(?:\[[^\]]*\]\s*)*(?:=|\{|$)', re.S)


def definitions(text):
    """(name, line) of each record and inline function defined at namespace
    scope outside any anonymous namespace, and of each function, type,
    constant and variable defined at the top of an anonymous namespace (named
    "local ..."; an alias carries what it names after a tab)."""
    scopes = []  # per open brace: 'ns', 'anon' or 'other'
    found = []
    pending = ''
    line = 1
    for match in TOKEN.finditer(text):
        token = match.group(0)
        if token.startswith('//') or token.startswith('/*'):
            line += token.count('\n')
            continue
        if token.startswith('"') or token.startswith("'") or token.startswith('R"'):
            line += token.count('\n')
            pending += ' "" '
            continue
        if token == '{':
            head = re.sub(r'^\s*#[^\n]*$', '', pending, flags=re.M).strip()
            at_namespace_scope = all(s == 'ns' for s in scopes)
            namespace = NAMESPACE.search(head)
            if namespace:
                scopes.append('ns' if namespace.group(2) else 'anon')
            else:
                record = RECORD.search(head)
                if 'anon' in scopes and all(s in ('ns', 'anon') for s in scopes) and record:
                    found.append(('local ' + record.group(1), line))
                if at_namespace_scope:
                    function = INLINE_FUNCTION.search(head)
                    if record:
                        found.append((record.group(1), line))
                    elif function and 'operator' not in head:
                        found.append((function.group(1) + '()', line))
                elif all(s in ('ns', 'anon') for s in scopes) and not RECORD.search(head):
                    function = LOCAL_FUNCTION.search(head)
                    if function and function.group(1) not in KEYWORDS and not function.group(1).startswith('TEST'):
                        found.append(('local ' + function.group(1) + '()', line))
                scopes.append('other')
            pending = ''
        elif token == '}':
            if scopes:
                scopes.pop()
            pending = ''
        elif token == ';':
            head = re.sub(r'^\s*#[^\n]*$', '', pending, flags=re.M).strip()
            if 'anon' in scopes and all(s in ('ns', 'anon') for s in scopes) and head:
                alias = ALIAS.match(head)
                variable = VARIABLE.match(head.split('=')[0] if '=' in head else head)
                if alias:
                    found.append(('local ' + alias.group(1) + '\t' + ' '.join(alias.group(2).split()), line))
                elif variable and '(' not in head.split('=')[0] and not head.startswith(('using', 'typedef', 'friend')):
                    found.append(('local ' + variable.group(1), line))
            pending = ''
        else:
            pending += token
        line += token.count('\n')
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else 'tests')
    failures = 0
    for folder in sorted({p.parent for p in root.rglob('*_test.cpp')}):
        owners = collections.defaultdict(list)
        aliases = collections.defaultdict(set)
        for source in sorted(folder.glob('*_test.cpp')):
            for name, line in definitions(source.read_text(errors='replace')):
                name, _, target = name.partition('\t')
                owners[name].append(f'{source}:{line}')
                aliases[name].add(target)
        for name, places in sorted(owners.items()):
            files = {p.rsplit(':', 1)[0] for p in places}
            if len(files) > 1 and not (len(aliases[name]) == 1 and '' not in aliases[name]):
                failures += 1
                advice = ('give it a name of its own' if name.startswith('local ') else
                          'put it in an anonymous namespace or give it a name of its own')
                print(f'test-names: {name} is defined by several test files of one program: '
                      f'{", ".join(places)} ({advice})')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
