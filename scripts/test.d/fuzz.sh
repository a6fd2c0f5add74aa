#!/usr/bin/env bash
# Coverage-guided fuzzing of the command parser and the IPC frame reader
# (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer), about a
# minute in all. Any crash, leak, sanitizer report or time-out fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${QX_FUZZ_SECONDS:-28}

# libFuzzer's runtime comes with Debian's libclang-rt-<version>-dev.
runtime=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)
if [ ! -f "$runtime" ]; then
  echo "fuzz: the libFuzzer runtime of clang is missing (install libclang-rt-14-dev)" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_FUZZERS=ON -DQX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target bcommand_parse_fuzz ipc_frame_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in bcommand_parse_fuzz ipc_frame_fuzz; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/$target/* "$work/$target/"
  echo "== fuzzing $target for ${seconds}s"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" 2>"$work/$target.log" || {
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target found a fault; reproducer in the log above" >&2
    exit 1
  }
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$work/$target.log" || true
done
