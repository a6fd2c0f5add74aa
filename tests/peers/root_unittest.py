"""Runs unittest names (module.Class or module.Class.test, the modules in the working folder) as root, for the
suites whose runs need private mount and host-name namespaces: directly when the caller is root, else in a user
namespace of its own in which it is root (`unshare -r`, as scripts/demo runs the road). Where neither can be had,
nothing runs and the skip says why.

  python3 root_unittest.py halyard_road_test.Road [...]

Exit status: 0 when the tests passed and at least one of them ran; 77, ctest's skip status (SKIP_RETURN_CODE 77),
when every test skipped itself or no root could be had; 1 on a failure or an error."""
import os
import subprocess
import sys
import unittest

SKIPPED = 77


def user_namespaces_work():
    try:
        return subprocess.run(['unshare', '-r', 'true'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def main(names):
    if not names:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        if not user_namespaces_work():
            print('SKIPPED: the runs of %s need root or a user namespace (unshare -r), and this user can have '
                  'neither' % ' '.join(names), flush=True)
            return SKIPPED
        # In the new namespace the caller is root; the second run of this script finds it so.
        os.execvp('unshare', ['unshare', '-r', sys.executable, os.path.abspath(__file__)] + names)
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == len(result.skipped):
        print('SKIPPED: every test of %s skipped itself' % ' '.join(names), flush=True)
        return SKIPPED
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
