#!/usr/bin/env bash
# Builds the CMI library's tests with ThreadSanitizer in a build folder of their
# own and runs them against the broker and cloud stand-ins: libmosquitto's
# network threads call back into the library, so any data race or lock-order
# report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_CMI_TSAN_BUILD_DIR:-build-tsan-cmi}
jobs=${QX_JOBS:-$(nproc)}

targets=()
for source in tests/monitoragent/cmi/*_test.cpp; do
  [ -e "$source" ] || continue
  targets+=("cmi_$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "cmi_tsan: no CMI tests found" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON -DQX_SANITIZE=OFF -DQX_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
# The test PKI is made once in the build folder and shared by the programs.
export QX_SOURCE_DIR=$PWD QX_BINARY_DIR=$PWD/$build
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for target in "${targets[@]}"; do
  echo "== $target"
  "$build/tests/monitoragent/cmi/$target" --gtest_brief=1
done
