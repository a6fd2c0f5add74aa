#!/usr/bin/env bash
# The benchmarks that carry a bound, on the Release build, each counted in
# instructions by valgrind's callgrind: the count is the same on every run,
# whatever else the machine does, so a loaded machine cannot cross a bound;
# the time ratios they stand for stay benchmarks. Each ends with an error
# above its bound, and so does this step:
# - the buddy-list reader's cost per computer in a list of 100,000 computers
#   at most 1.5 times its cost in one of 1,000 (bench/buddylist_ratio.sh):
#   about 0.95. The time ratio (BM_BuddyListSizeSeries of buddylist_bench)
#   read 0.83-1.02 in ten repeats beside a busy loop on every core and once
#   1.76 in a loaded CI run, failing it with no change of code. About 15 s;
# - the command codec's cost as a share of protobuf-lite's
#   (bench/codec_ratio.sh --instructions): at most 1.0 in every operation,
#   in instructions per operation as valgrind counts them. The time ratio it
#   stood for varied with the machine's load (protobuf's own time between 438
#   and 840 ns from one round to the next, and two of fourteen runs above the
#   bound with no change of code); the count is the same on every run. Parsing
#   and reading every field takes about 0.8 of protobuf's instructions (0.65
#   of its time). About 5 seconds; the time ratio stays a benchmark
#   (bench/codec_ratio.sh without --instructions).
# - the process sensor's instructions per sample (bench/process_sample_cost.sh,
#   valgrind's count again): with the kernel's process events, a sample at
#   3,000 processes at most 1.2 times one at 350. About 5 seconds.
# - keysmith's looks into the CA's record and additions to it
#   (bench/keysmith_record_ratio.sh --instructions): with a record of 100,000
#   lines at most 1.10 times the instructions of one of 100 (a look through
#   the record's index reads a few pages, whatever its size; without it a
#   look read the whole record). About 6 seconds; the tasks themselves
#   (--tasks, a million lines) are a benchmark.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

timeout 300 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON >/dev/null
timeout 1800 cmake --build "$build" -j "$jobs" --target buddylist_bench bcommand_bench processmon_bench keysmith_record_bench
timeout 600 bash bench/buddylist_ratio.sh "$build"
timeout 300 bash bench/codec_ratio.sh --instructions "$build"
timeout 300 bash bench/process_sample_cost.sh "$build"
QX_BENCH_RECORD_LINES=100000 timeout 300 bash bench/keysmith_record_ratio.sh --instructions "$build"
