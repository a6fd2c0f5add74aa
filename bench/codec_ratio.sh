#!/usr/bin/env bash
# The command codec's cost as a share of protobuf-lite's, on the same
# messages, from bcommand_bench:
#   bash bench/codec_ratio.sh [build folder] [core]   (default build-bench, core 1)
#       time: pinned to one core with five repetitions in random order; the
#       table gives the medians (wall and CPU time) and the ratios. Exits 1
#       when a ratio of CPU time is above 1.0.
#   bash bench/codec_ratio.sh --instructions [build folder]
#       instructions per operation, counted by valgrind's callgrind: each
#       benchmark runs a fixed number of times (QX_BENCH_ITERATIONS), twice
#       with different counts, and the difference is the operations' own
#       count, without the set-up. The count is the same on every run and
#       whatever else the machine does, so CI bounds it
#       (scripts/test.d/bench-bounds.sh). Exits 1 when a ratio is above 1.0.
# Each operation is compared with the faster of protobuf's two ways of
# writing. "parse, read all" parses and then reads every field as a handler
# does.
#   QX_BENCH_MIN_TIME      seconds per repetition (the library's default)
#   QX_BENCH_REPETITIONS   repetitions of each benchmark (5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=time
if [[ ${1:-} = --instructions ]]; then
  mode=instructions
  shift
fi
build=${1:-build-bench}
core=${2:-1}
name=codec_ratio
source "$root/bench/bench-common.sh"
bench_program "$build" bcommand_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter='^BM_(Typical|Wide)_'

if [[ $mode = instructions ]]; then
  bench_need_valgrind
  for n in 100 1100; do
    bench_count "$n" "$filter"
  done
fi

if [[ $mode = time ]]; then
  taskset -c "$core" "$program" --benchmark_filter="$filter" --benchmark_repetitions="${QX_BENCH_REPETITIONS:-5}" \
    ${QX_BENCH_MIN_TIME:+--benchmark_min_time="$QX_BENCH_MIN_TIME"} \
    --benchmark_enable_random_interleaving=true --benchmark_out="$work/out.json" --benchmark_out_format=json \
    >/dev/null 2>"$work/context"
  grep -E '^Load Average' "$work/context" || true
fi

/usr/bin/python3 - "$mode" "$work" <<'PY'
import json, os, re, sys
mode, work = sys.argv[1], sys.argv[2]
if mode == "time":
    runs = json.load(open(os.path.join(work, "out.json")))["benchmarks"]
    cost = {r["run_name"]: (r["real_time"], r["cpu_time"]) for r in runs if r.get("aggregate_name") == "median"}
    columns = ("command ns wall/cpu", "protobuf ns wall/cpu", "ratio wall/cpu")
    unit = "CPU time"
else:
    def inclusive(n):
        return {name: int(count) for name, count in (l.split() for l in open(os.path.join(work, "benchmarks.%d" % n)))}
    few, many = inclusive(100), inclusive(1100)
    # Both costs are the instructions per operation; the table's two
    # columns of each side say the same.
    cost = {name: ((many[name] - few[name]) / 1000.0,) * 2 for name in many if name in few}
    columns = ("command instr.", "protobuf instr.", "ratio")
    unit = "instructions"
cases = (("serialize", "SerializeInto_BCommand", ("SerializeToString_Protobuf", "SerializeToArray_Protobuf")),
         ("parse", "Parse_BCommand", ("Parse_Protobuf",)),
         ("parse, kept object", "ParseKept_BCommand", ("ParseKept_Protobuf",)),
         ("parse, read all", "ParseRead_BCommand", ("ParseRead_Protobuf",)))
worst = 0.0
print("%-8s %-19s %21s %21s %17s" % (("command", "operation") + columns))
for shape in ("Typical", "Wide"):
    for operation, ours, theirs in cases:
        o = cost["BM_%s_%s" % (shape, ours)]
        t = min((cost["BM_%s_%s" % (shape, name)] for name in theirs), key=lambda v: v[1])
        worst = max(worst, o[1] / t[1])
        if mode == "time":
            print("%-8s %-19s %10.0f /%9.0f %10.0f /%9.0f %8.2f /%7.2f" %
                  (shape.lower(), operation, o[0], o[1], t[0], t[1], o[0] / t[0], o[1] / t[1]))
        else:
            print("%-8s %-19s %21.0f %21.0f %17.2f" % (shape.lower(), operation, o[1], t[1], o[1] / t[1]))
print("worst ratio of %s: %.2f (bound 1.00)" % (unit, worst))
sys.exit(1 if worst > 1.0 else 0)
PY
