#!/usr/bin/env python3
"""halyard's whole road, scripted, against the stand-in device service, with the English texts: prints what
the terminal showed (as a person reads it: attributes dropped, the spinner's redraws folded) and what the
service received along the road. Needs root, or a user namespace in which it is root (scripts/demo runs it
under `unshare -r` then).

  road_demo.py HALYARD QXResource_en.so [--scenario road]
Exit status: halyard's."""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, '../../..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'peers'))
sys.path.insert(0, HERE)

import halyard_pty  # noqa: E402
import road_scenarios  # noqa: E402
from halyard_road_test import Drive  # noqa: E402

ATTRIBUTES = re.compile(rb'\x1b\[[0-9;]*[A-Za-z]')


def english_texts():
    texts = {}
    with open(os.path.join(SOURCE_DIR, 'resources', 'QXResource_en.c'), encoding='utf-8') as f:
        for match in re.finditer(r'^\s*\{(\d+), "((?:[^"\\]|\\.)*)"\}', f.read(), re.M):
            texts[int(match.group(1))] = match.group(2)
    return texts


def prompt(texts, text_id):
    """The part of a question before its first placeholder: what the terminal shows of it for sure."""
    return texts[text_id].split('%')[0].strip().encode('utf-8')


def readable(screen):
    lines = []
    for line in ATTRIBUTES.sub(b'', screen).decode('utf-8', 'replace').split('\n'):
        lines.append(line.split('\r')[-1].rstrip())
    text = '\n'.join(lines)
    return re.sub(r'\n{3,}', '\n\n', text).strip('\n')


def service_story(stand, password):
    """What the service received, one line each, in arrival order."""
    story = []
    for r in stand.records():
        if r['kind'] == 'frame' and r['class'] == 1 and r['type'] == 3 and '2' in r['params']:
            d = r.get('decoded', {})
            if d.get('name') in ('EulaAccepted', 'Always_Online', 'IoTMonitorEnabled'):
                story.append('setting written: %s = %s' % (d['name'], d.get('value')))
        elif r['kind'] == 'event' and r['name'] == 'login_challenge':
            story.append('sign-in of %r for Marrock ID %s' % (r.get('login_name'), r.get('device')))
        elif r['kind'] == 'event' and r['name'] == 'login_tfa':
            story.append('second factor %s: %s' % (r.get('code'), 'accepted' if r.get('ok') else 'refused'))
        elif r['kind'] == 'event' and r['name'] == 'pl_add_buddy':
            story.append('computer added to group %s with alias %r' % (r.get('group'), r.get('alias')))
        elif r['kind'] == 'event' and r['name'] == 'md_step' and r['step'] in ('assign_local', 'had_connection'):
            story.append({'assign_local': 'device assigned locally (computer %s)' % r.get('computer'),
                          'had_connection': 'had-connection change of computer %s' % r.get('buddy')}[r['step']])
        elif r['kind'] == 'event' and r['name'] == 'road_assigned' and r['detail'] == 'pushed':
            story.append('owner pushed: account %s (%s), rights %s' % (r['account'], r['owner_name'], r['rights']))
    leaked = any(password.encode('utf-16-le').hex() in json.dumps(r) or password.encode().hex() in json.dumps(r)
                 for r in stand.records() if r['kind'] == 'frame')
    story.append('the password in any byte received: %s' % ('YES' if leaked else 'no'))
    return story


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('halyard')
    parser.add_argument('language_file')
    parser.add_argument('--scenario', default='road')
    args = parser.parse_args()
    texts = english_texts()
    workspace = halyard_pty.Workspace(args.halyard, args.language_file, prefix='halyard-demo-')
    stand = None
    try:
        scenario = road_scenarios.load(args.scenario, os.path.join(workspace.lib, 'global.conf'), workspace.run)
        password, code = scenario['password'], scenario['tfa_code']
        auth = {'verification_value': os.environ.get('QX_IPC_VERIFICATION_VALUE_HEX', '00' * 16),
                'answer_value': os.environ.get('QX_IPC_ANSWER_VALUE_HEX', '00' * 16)}
        stand = workspace.start_stand_in(dict(auth, **scenario))
        run = halyard_pty.ToolRun(workspace, (), hostname=scenario.get('host_name'))
        yes = texts[1582].upper()
        answers = {prompt(texts, 1566): [yes], prompt(texts, 3992): ['ann@example.test'],
                   prompt(texts, 3993): [password], prompt(texts, 1618): ['abc'], prompt(texts, 1619): [code],
                   prompt(texts, 1579): [texts[1582].lower()]}
        status = Drive(run, answers, secret_prompts=(prompt(texts, 3993),)).until_exit(90)
        print('--- halyard on a 100x40 terminal (host name %s):' % scenario.get('host_name'))
        print(readable(run.text()))
        print('--- halyard ended with exit code %s after %.1f s' % (status, run.elapsed()))
        print('--- what the stand-in device service received:')
        for line in service_story(stand, password):
            print('    ' + line)
        run.close()
        return status
    finally:
        if stand is not None:
            stand.stop()
        workspace.remove()


if __name__ == '__main__':
    sys.exit(main())
