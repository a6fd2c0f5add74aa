#!/usr/bin/env bash
# Runs the demo briefly on a Release build and checks that it shows what a
# person reads: each default sensor by name, values under their metric names
# with units, no metric ids and no full-precision doubles from the wire; and
# that halyard walked its whole road: assigned, monitoring switched on, exit
# code 0, the password in nothing the service received.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

options=(-DCMAKE_BUILD_TYPE=Release -DQX_SANITIZE=OFF -DQX_TSAN=OFF)
[ -e "$build/CMakeCache.txt" ] || options+=(-DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_BUILD_FUZZERS=OFF)
timeout 300 cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
timeout 1800 cmake --build "$build" -j "$jobs" --target telltale keysmith halyard QXResource_en

out=$(mktemp /tmp/qx-demo.XXXXXX)
trap 'rm -f "$out"' EXIT
status=0
DEMO_SECONDS=15 TELLTALE=$PWD/$build/monitoragent/telltale KEYSMITH=$PWD/$build/certtool/keysmith \
  HALYARD=$PWD/$build/configtool/halyard HALYARD_TEXTS=$PWD/$build/resources/QXResource_en.so \
  timeout 300 bash scripts/demo >"$out" 2>&1 || status=$?
cat "$out"

failures=0
fail() { echo "demo: FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
for sensor in CPU Memory Load "Root file system" "Agent process"; do
  grep -q "^[0-9:]*  sensor \"$sensor\" registered$" "$out" || fail "no registration line for $sensor"
done
number='-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?'
grep -Eq "^[0-9:]*  Memory: memfree $number MB, memtotal $number MB, " "$out" ||
  fail "no Memory line with names, values and units"
grep -Eq "^[0-9:]*  Root file system: total $number MB, free $number MB$" "$out" ||
  fail "no Root file system line with names, values and units"
grep -Eq "^[0-9:]*  Load: load1 $number, load5 $number, load15 $number$" "$out" ||
  fail "no Load line"
# %g gives at most six significant digits; the wire's doubles carry 17.
! grep -Eq '[0-9]\.[0-9]{7,}' "$out" || fail "a value is printed at full precision"
! grep -Eq '\bm-[0-9a-f]{8}\b' "$out" || fail "a metric id is printed"
if grep -q "^demo: halyard's road needs root" "$out"; then
  echo "demo: halyard's road was skipped (no root, no user namespaces)"
else
  grep -Eq '^\*\*\* .+ \*\*\*$' "$out" || fail "halyard's road: no assignment line"
  grep -q "^--- halyard ended with exit code 0 " "$out" || fail "halyard's road did not end with exit code 0"
  for line in "setting written: EulaAccepted = True" "setting written: Always_Online = True" \
    "setting written: IoTMonitorEnabled = True" "the password in any byte received: no"; do
    grep -qF "    $line" "$out" || fail "halyard's road: no line \"$line\""
  done
fi
[ "$failures" -eq 0 ] || exit 1
echo "demo: names, values and units are shown; halyard walked its road"
