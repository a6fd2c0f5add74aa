#!/usr/bin/python3
"""The unit's settings as the package step's stand-in of the service manager
(scripts/test.d/package/unit_sandbox.py) reads them, without root: every
[Service] setting is one it knows, and the control group the unit delegates
stays writable under ProtectControlGroups, or no plug-in run ever gets a
group of its own. The package step runs the agent under the whole sandbox;
this is the part that needs no root, so the ordinary tests see it too.

  unit_delegation_test.py <the unit's template>"""
import io
import os
import re
import shutil
import sys
import tempfile
from contextlib import redirect_stderr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'scripts', 'test.d', 'package'))
import unit_sandbox  # noqa: E402


def verdict(path):
    """The stand-in's complaint about the unit at path, or '' for none."""
    said = io.StringIO()
    try:
        with redirect_stderr(said):
            unit_sandbox.check_delegation(unit_sandbox.read_service(path))
    except SystemExit:
        return said.getvalue().strip() or 'refused without a word'
    return ''


def main():
    template = sys.argv[1]
    with open(template) as f:
        shipped = f.read()
    # The second case shows that the check can refuse at all.
    only_run = re.sub(r'(?m)^ReadWritePaths=.*$', 'ReadWritePaths=/run', shipped)
    cases = [('the shipped unit', shipped, False),
             ('the unit with only /run among ReadWritePaths', only_run, True)]
    folder = tempfile.mkdtemp()
    failures = 0
    try:
        # The service manager names the unit by its file name (%n).
        unit = os.path.join(folder, 'telltale.service')
        for name, text, refused in cases:
            with open(unit, 'w') as f:
                f.write(text)
            said = verdict(unit)
            if bool(said) != refused:
                failures += 1
                print('FAIL: %s: %s' % (name, said or 'accepted'))
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
