#!/usr/bin/env bash
# Coverage-guided fuzzing of every parser that reads outside input (libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer): all fuzzers are built
# in one folder with clang (QX_FUZZ_BUILD_DIR, build-fuzz by default; CI hands
# it the sanitizer build's), then each runs from its seed corpus
# (tests/fuzz/corpus/<target>/) for FUZZ_SECONDS seconds (15 by default;
# QX_FUZZ_SECONDS is read as well), FUZZ_JOBS targets side by side (2 by
# default; a run takes about targets x seconds / jobs, plus the build). Any crash,
# leak, sanitizer report or time-out fails the run and leaves the input that
# caused it in the fuzz build folder (see the message). FUZZ_TARGETS picks
# targets by name.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-${QX_FUZZ_SECONDS:-15}}
jobs=${FUZZ_JOBS:-2}
case "$seconds$jobs" in
  *[!0-9]*) echo "fuzz: FUZZ_SECONDS and FUZZ_JOBS take whole seconds and a count" >&2; exit 2 ;;
esac

# libFuzzer's runtime comes with Debian's libclang-rt-<version>-dev.
runtime=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)
if [ ! -f "$runtime" ]; then
  echo "fuzz: the libFuzzer runtime of clang is missing (install libclang-rt-14-dev)" >&2
  exit 1
fi

# A sanitizer build that instruments its libraries for the fuzzers
# (QX_BUILD_FUZZERS=ON, as scripts/test configures it) is used as it is: only
# the fuzz targets are compiled there, and they link the tests' libraries.
# Otherwise the fuzzers get a folder of their own, optimised, for long runs.
cache="$build/CMakeCache.txt"
if ! grep -qs '^QX_BUILD_FUZZERS:BOOL=ON$' "$cache" || ! grep -qs '^QX_SANITIZE:BOOL=ON$' "$cache"; then
  # Warnings are the other builds' business: clang's own set would only stop
  # the fuzzing here. A finding's report needs file and line, which line
  # tables give: full debug information would take most of the build's
  # compile time.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DQX_BUILD_TESTS=OFF -DQX_BUILD_FUZZERS=ON -DQX_SANITIZE=OFF -DQX_TSAN=OFF -DQX_WERROR=OFF >/dev/null
fi
cmake --build "$build" --target fuzzers ${QX_JOBS:+-j "$QX_JOBS"}

mapfile -t targets <"$build/fuzzers.txt"
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"

# One target: a fresh copy of its corpus, so that the run never changes the
# tree; prints its figures, answers non-zero on a finding.
fuzz_one() {
  local target=$1
  local program="$build/tests/fuzz/$target"
  if [ ! -x "$program" ]; then
    echo "fuzz: no fuzzer named $target" >&2
    return 1
  fi
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/"$target"/* "$work/$target/"
  local rc=0
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/$target" >"$work/$target.log" 2>&1 || rc=$?
  local executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  local rss
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$work/$target.log")
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target found a fault; the input is in $findings/ (keep it in tests/fuzz/corpus/$target/ with the fix)" >&2
    return 1
  fi
  printf '%-24s %10s executions in %ss, peak %s MB\n' "$target" "${executed:-?}" "$seconds" "${rss:-?}"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each"
failed=0
if [ "$jobs" -le 1 ]; then
  for target in "${targets[@]}"; do
    fuzz_one "$target" || failed=1
  done
else
  running=0
  for target in "${targets[@]}"; do
    fuzz_one "$target" >"$work/$target.out" 2>&1 &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  for target in "${targets[@]}"; do cat "$work/$target.out"; done
fi
exit "$failed"
