#!/usr/bin/env bash
# Checks that the numbers of the IPC wire are written once, by name, in the
# wire headers (*Wire.h) of their protocol area (wire-numbers.py says what
# counts as a fault), after proving the check on its own cases. Reads the
# sources only; needs no build.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/test.d/wire-numbers_test.py
exec python3 scripts/test.d/wire-numbers.py "$@"
