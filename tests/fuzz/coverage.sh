#!/usr/bin/env bash
# Which code the fuzzers' seeds reach: builds every fuzzer with clang's
# source-based coverage in a folder of its own (QX_FUZZ_COVERAGE_DIR,
# build-fuzz-coverage by default), runs each once over its seed corpus and
# prints the coverage of the functions in the named sources (all that the
# fuzzers reach when none is named), one line per function:
#
#     tests/fuzz/coverage.sh ipc/link/LinkReceiver.cpp monitoragent/SensorManager.cpp
#
# FUZZ_TARGETS picks fuzzers by name. Not part of CI: the build takes about
# as long as the fuzz build.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_FUZZ_COVERAGE_DIR:-build-fuzz-coverage}
flags="-O1 -g0 -fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="$flags" -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_FUZZERS=ON -DQX_SANITIZE=OFF -DQX_WERROR=OFF >/dev/null
cmake --build "$build" --target fuzzers ${QX_JOBS:+-j "$QX_JOBS"} >/dev/null

mapfile -t targets <"$build/fuzzers.txt"
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
fi
profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for target in "${targets[@]}"; do
  program="$build/tests/fuzz/$target"
  LLVM_PROFILE_FILE="$profiles/$target.profraw" "$program" -runs=0 tests/fuzz/corpus/"$target" >"$profiles/$target.log" 2>&1 || {
    tail -n 20 "$profiles/$target.log"
    echo "coverage: $target failed on its seeds" >&2
    exit 1
  }
  objects+=(-object "$program")
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
sources=()
for source in "$@"; do sources+=("$PWD/$source"); done
# The first object is given without -object, as llvm-cov wants it.
llvm-cov report -show-functions -Xdemangler=c++filt -instr-profile "$profiles/all.profdata" \
  "${objects[1]}" "${objects[@]:2}" "${sources[@]}"
