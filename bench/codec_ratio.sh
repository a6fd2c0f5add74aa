#!/usr/bin/env bash
# The command codec's time as a share of protobuf-lite's, from one run of
# bcommand_bench; CI runs it short in scripts/test.d/bench-bounds.sh:
#   bash bench/codec_ratio.sh [build folder] [core]   (default build-bench, core 1)
# Pinned to one core with five repetitions in random order; the table gives
# the medians (wall and CPU time) and the ratios, against the faster of
# protobuf's two ways of writing. "parse, read all" parses and then reads every
# field as a handler does. Exits 1 when a ratio of CPU time is above 1.0.
#   QX_BENCH_MIN_TIME      seconds per repetition (the library's default)
#   QX_BENCH_REPETITIONS   repetitions of each benchmark (5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
core=${2:-1}
program=$root/$build/bench/bcommand_bench
[[ $build = /* ]] && program=$build/bench/bcommand_bench
if [[ ! -x $program ]]; then
  echo "codec_ratio: $program is missing; build it with" >&2
  echo "  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON -DQX_BUILD_TESTS=OFF" >&2
  echo "  cmake --build $build --target bcommand_bench" >&2
  exit 2
fi
out=$(mktemp)
context=$(mktemp)
trap 'rm -f "$out" "$context"' EXIT
taskset -c "$core" "$program" --benchmark_filter='^BM_(Typical|Wide)_' --benchmark_repetitions="${QX_BENCH_REPETITIONS:-5}" \
  ${QX_BENCH_MIN_TIME:+--benchmark_min_time="$QX_BENCH_MIN_TIME"} \
  --benchmark_enable_random_interleaving=true --benchmark_out="$out" --benchmark_out_format=json \
  >/dev/null 2>"$context"
grep -E '^Load Average' "$context" || true
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: (r["real_time"], r["cpu_time"]) for r in runs if r.get("aggregate_name") == "median"}
cases = (("serialize", "SerializeInto_BCommand", ("SerializeToString_Protobuf", "SerializeToArray_Protobuf")),
         ("parse", "Parse_BCommand", ("Parse_Protobuf",)),
         ("parse, kept object", "ParseKept_BCommand", ("ParseKept_Protobuf",)),
         ("parse, read all", "ParseRead_BCommand", ("ParseRead_Protobuf",)))
worst = 0.0
print("%-8s %-19s %21s %21s %17s" % ("command", "operation", "command ns wall/cpu", "protobuf ns wall/cpu", "ratio wall/cpu"))
for shape in ("Typical", "Wide"):
    for operation, ours, theirs in cases:
        o = median["BM_%s_%s" % (shape, ours)]
        t = min((median["BM_%s_%s" % (shape, name)] for name in theirs), key=lambda v: v[1])
        worst = max(worst, o[1] / t[1])
        print("%-8s %-19s %10.0f /%9.0f %10.0f /%9.0f %8.2f /%7.2f" %
              (shape.lower(), operation, o[0], o[1], t[0], t[1], o[0] / t[0], o[1] / t[1]))
print("worst ratio of CPU time: %.2f (bound 1.00)" % worst)
sys.exit(1 if worst > 1.0 else 0)
PY
