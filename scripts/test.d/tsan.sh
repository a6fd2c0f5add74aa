#!/usr/bin/env bash
# The ThreadSanitizer check: one build folder that builds only the test
# programs labelled tsan (see FILE_LABELS and LABELS in the test folders'
# CMakeLists.txt) and runs their tests. Any data race or lock-order report
# fails the run. A folder whose code runs on several threads joins by
# labelling its tests; this script does not change.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_TSAN_BUILD_DIR:-build-tsan}
jobs=${QX_JOBS:-$(nproc)}

# Compiler cache entries that do not depend on where the checkout lives, so a
# fresh clone of an unchanged tree builds from the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# clang, as the sanitizer build in scripts/test: it compiles these programs
# in about half the time GCC takes, with the same ThreadSanitizer.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON -DQX_SANITIZE=OFF \
  -DQX_WERROR=ON -DQX_BUILD_TESTS=ON -DQX_BUILD_BENCH=OFF -DQX_BUILD_FUZZERS=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j "$jobs" --target qx_label_tsan

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Each program runs whole, once, in an order shuffled by the commit's seed
# (QX_SHUFFLE_SEED repeats one), not one process per test: every test still
# runs under ThreadSanitizer, each in a process of its own is what the
# sanitizer build's ctest proves, and a test that leaves process-wide state
# changed fails its neighbours here (scripts/test runs the other programs so).
# On 2 cores 116 s, where ctest's process per test took 197 s. The tests that
# are no GoogleTest program's go through ctest. These tests mostly wait on
# their peers and threads: as in scripts/test, twice as many run as there are
# build jobs.
python3 scripts/test.d/whole-programs.py -L tsan --others --no-plain --seeds "${QX_SHUFFLE_SEED:-commit}" \
  -j "${QX_CTEST_JOBS:-$((jobs * 2))}" "$build"

# As the sanitizer build in scripts/test: CI keeps no passed build on its disk.
if [ "${QX_DROP_BUILDS:-0}" = 1 ]; then
  echo "== dropping $build ($(du -sh "$build" | cut -f1))"
  rm -rf "$build"
fi
