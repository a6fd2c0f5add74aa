#!/usr/bin/env bash
# Short runs of the benchmarks that carry a bound, on the Release build; each
# ends with an error above its bound, and so does this step:
# - the buddy-list size series: a read of 100,000 computers must cost at most
#   1.5 times as much per computer as one of 1,000.
# The command codec's ratio to protobuf-lite (bench/codec_ratio.sh) is not
# here yet: with the same code it ranged from 0.70 to 0.93 of its bound of
# 1.0 between runs an hour apart, too close for a check that must not fail
# on a machine's slow hour.
#   QX_RELEASE_BUILD_DIR   build folder (default build-release, shared with
#                          other Release steps)
#   QX_BENCH_MIN_TIME      seconds the series runs (0.5 by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_RELEASE_BUILD_DIR:-build-release}
jobs=${QX_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

timeout 300 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON >/dev/null
timeout 1800 cmake --build "$build" -j "$jobs" --target buddylist_bench
out=$(timeout 300 "$build/bench/buddylist_bench" --benchmark_filter=SizeSeries \
  --benchmark_min_time="${QX_BENCH_MIN_TIME:-0.5}" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep SizeSeries
if echo "$out" | grep -q "ERROR OCCURRED"; then
  exit 1
fi
