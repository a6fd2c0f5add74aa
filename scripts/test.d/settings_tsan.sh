#!/usr/bin/env bash
# Runs the concurrent change/connect test of the settings property handler
# under ThreadSanitizer; any data race or lock-order report fails. Shares the
# ThreadSanitizer build folder with the other thread checks.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_TSAN_BUILD_DIR:-build-tsan}
jobs=${QX_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON -DQX_SANITIZE=OFF \
  -DQX_BUILD_TESTS=ON -DQX_BUILD_BENCH=OFF -DQX_BUILD_FUZZERS=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=tsan" >/dev/null
cmake --build "$build" -j "$jobs" --target settings_PropertyHandler_test

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/settings/settings_PropertyHandler_test" --gtest_filter='HandlerThreads.*'
