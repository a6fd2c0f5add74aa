#!/usr/bin/env bash
# Short runs of the benchmarks that carry a bound, on the Release build; each
# ends with an error above its bound, and so does this step:
# - the buddy-list size series: a read of 100,000 computers must cost at most
#   1.5 times as much per computer as one of 1,000;
# - the command codec next to protobuf-lite (bench/codec_ratio.sh): serialize,
#   parse, and parse with every field read, each at most protobuf-lite's time.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
#   QX_BENCH_MIN_TIME      seconds per benchmark (0.5 for the series, 0.2 for
#                          each of the codec's five rounds by default)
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

# The codec runs pinned to the last core this step may use.
core=$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
QX_BENCH_MIN_TIME=${QX_BENCH_MIN_TIME:-0.2} timeout 600 bash bench/codec_ratio.sh "$build" "$core"
