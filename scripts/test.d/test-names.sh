#!/usr/bin/env bash
# The test files of a folder share one program and compile in batches: the
# names they define must not meet (test-names.py says why). Sources only.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/test.d/test-names.py tests
