#!/usr/bin/env bash
# Short runs of the benchmarks that carry a bound, on the Release build; each
# ends with an error above its bound, and so does this step:
# - the buddy-list size series: a read of 100,000 computers must cost at most
#   1.5 times as much per computer as one of 1,000;
# - the command codec's time as a share of protobuf-lite's
#   (bench/codec_ratio.sh): at most 1.0 in every operation. It was left out
#   while parsing and reading took about 0.7 of protobuf's time and one run an
#   hour later measured 0.93 with the same code. Now that they take about
#   0.65, a run is twenty short repetitions of each side in random order,
#   compared by their medians, so that a slow stretch of the machine falls on
#   both sides alike: ten runs in a row gave a worst ratio of 0.66 to 0.69,
#   and a run beside a build on other cores 0.68. Pinned to the last core
#   this step may use; about 20 seconds.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
#   QX_BENCH_MIN_TIME      seconds the series runs (0.5 by default)
#   QX_CODEC_MIN_TIME      seconds per repetition of the codec's ratio (0.04)
#   QX_CODEC_REPETITIONS   its repetitions (20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

timeout 300 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON >/dev/null
timeout 1800 cmake --build "$build" -j "$jobs" --target buddylist_bench bcommand_bench
out=$(timeout 300 "$build/bench/buddylist_bench" --benchmark_filter=SizeSeries \
  --benchmark_min_time="${QX_BENCH_MIN_TIME:-0.5}" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep SizeSeries
if echo "$out" | grep -q "ERROR OCCURRED"; then
  exit 1
fi
core=$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
QX_BENCH_MIN_TIME=${QX_CODEC_MIN_TIME:-0.04} QX_BENCH_REPETITIONS=${QX_CODEC_REPETITIONS:-20} \
  timeout 300 bash bench/codec_ratio.sh "$build" "$core"
