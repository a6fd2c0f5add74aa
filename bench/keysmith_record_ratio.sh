#!/usr/bin/env bash
# What keysmith's work costs with a record of 100 lines and with a large one
# (QX_BENCH_RECORD_LINES, 1,000,000 by default), from keysmith_record_bench:
#   bash bench/keysmith_record_ratio.sh [build folder]   (default build-bench)
#       time: each benchmark for a time, the table gives both sizes and the
#       ratio of CPU time. A benchmark: it bounds nothing.
#   bash bench/keysmith_record_ratio.sh --instructions [--tasks] [build folder]
#       instructions per operation, counted by valgrind's callgrind, as
#       bench/codec_ratio.sh counts them: each benchmark runs a fixed number
#       of times (QX_BENCH_ITERATIONS), twice with different counts, and the
#       difference is the operations' own count. The operations are the looks
#       into the record and the additions to it that a task makes (about a
#       second); with --tasks the whole tasks as well (renewing the broker,
#       the CA, all; issuing from a request), whose keys take a minute under
#       valgrind. The stores are prepared first without valgrind. Exits 1 when
#       an operation costs more than 1.10 times as much with the large record.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=time
tasks=
if [[ ${1:-} = --instructions ]]; then
  mode=instructions
  shift
fi
if [[ ${1:-} = --tasks ]]; then
  tasks=1
  shift
fi
build=${1:-build-bench}
name=keysmith_record_ratio
source "$root/bench/bench-common.sh"
bench_program "$build" keysmith_record_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QX_BENCH_RECORD_DIR=$work/stores
filter='^BM_Record_'
[[ -n $tasks || $mode = time ]] && filter='^BM_(Record|Task)_'

if [[ $mode = instructions ]]; then
  bench_need_valgrind
  # The stores of both sizes, made at full speed.
  QX_BENCH_ITERATIONS=1 "$program" --benchmark_filter="^BM_Record_Prepare_" >/dev/null 2>&1
  few=10
  many=30
  if [[ -n $tasks ]]; then
    few=1
    many=2
  fi
  for n in $few $many; do
    bench_count "$n" "$filter"
  done
else
  "$program" --benchmark_filter="$filter" --benchmark_out="$work/out.json" --benchmark_out_format=json \
    >/dev/null 2>"$work/context"
  grep -E '^Load Average' "$work/context" || true
fi

/usr/bin/python3 - "$mode" "$work" "${few:-0}" "${many:-0}" "${QX_BENCH_RECORD_LINES:-1000000}" <<'PY'
import json, os, re, sys
mode, work, few, many, lines = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
if mode == "time":
    runs = json.load(open(os.path.join(work, "out.json")))["benchmarks"]
    cost = {r["run_name"]: r["cpu_time"] for r in runs if r.get("run_type") == "iteration"}
    unit = "CPU us"
else:
    def inclusive(n):
        return {name: int(count) for name, count in (l.split() for l in open(os.path.join(work, "benchmarks.%d" % n)))}
    a, b = inclusive(few), inclusive(many)
    cost = {name: (b[name] - a[name]) / float(many - few) for name in b if name in a}
    unit = "instructions"
names = sorted({re.sub(r"_(Small|Large)$", "", n) for n in cost})
worst = 0.0
print("%-22s %18s %18s %8s" % ("operation", "100 lines", lines + " lines", "ratio"))
for name in names:
    small, large = cost.get(name + "_Small"), cost.get(name + "_Large")
    if not small or large is None:
        continue
    ratio = large / small
    worst = max(worst, ratio)
    print("%-22s %18.0f %18.0f %8.3f" % (name[3:], small, large, ratio))
print("worst ratio of %s: %.3f%s" % (unit, worst, " (bound 1.10)" if mode != "time" else ""))
sys.exit(1 if mode != "time" and worst > 1.10 else 0)
PY
