#!/usr/bin/env bash
# Builds the thread tests of the foundation with ThreadSanitizer in a build
# folder of their own and runs them; any data race or lock-order report fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_TSAN_BUILD_DIR:-build-tsan}
jobs=${QX_JOBS:-$(nproc)}

# Compiler cache entries that do not depend on where the checkout lives, so a
# fresh clone of an unchanged tree builds from the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

targets=()
for source in tests/foundation/Threads*_test.cpp; do
  [ -e "$source" ] || continue
  targets+=("foundation_$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "tsan: no thread tests found" >&2
  exit 1
fi

# GCC warns (-Wtsan) about atomic fences, which ThreadSanitizer cannot see;
# the warning stays visible but does not stop this build, the main build
# still treats it as an error where it applies.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON -DQX_SANITIZE=OFF \
  -DQX_BUILD_TESTS=ON -DQX_BUILD_BENCH=OFF -DQX_BUILD_FUZZERS=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=tsan" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" -R '^Threads' --output-on-failure -j "$jobs" --timeout 120
