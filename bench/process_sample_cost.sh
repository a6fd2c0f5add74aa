#!/usr/bin/env bash
# The process sensor's instructions per sample at 350 and at 3,000 processes,
# from processmon_bench's BM_SampleCost (a folder made like /proc, a clock
# of its own, one sample a second):
#   bash bench/process_sample_cost.sh [build folder]   (default build-bench)
# Counted by valgrind's callgrind: each case runs a fixed number of samples
# (QX_BENCH_ITERATIONS), twice with different counts, and the difference
# over the 60 samples between them (two listings' worth without events) is
# the samples' own count, without the set-up and the start's listing. The
# count is the same on every run and whatever else the machine does, so CI
# bounds it (scripts/test.d/bench-bounds.sh): exits 1 when a sample with
# events at 3,000 processes takes more than 1.2 times the instructions of one
# at 350. Without events the count grows with the processes (the listing
# every 30 s reads every name): printed, not bounded. About 3 seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
name=process_sample_cost
source "$root/bench/bench-common.sh"
bench_program "$build" processmon_bench
bench_need_valgrind
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
few=30
many=90
for n in $few $many; do
  bench_count "$n" '^BM_SampleCost'
done
/usr/bin/python3 - "$work" "$few" "$many" <<'PY'
import os, re, sys
work, few, many = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def inclusive(n):
    found = {}
    for line in open(os.path.join(work, "inclusive.%d" % n)):
        m = re.match(r"\s*([\d,]+) .*BM_SampleCost<(\d+)ul?, (true|false)>\(", line)
        if m:
            found[(int(m.group(2)), m.group(3) == "true")] = int(m.group(1).replace(",", ""))
    return found
a, b = inclusive(few), inclusive(many)
cases = [(350, True), (3000, True), (350, False), (3000, False)]
missing = [c for c in cases if c not in a or c not in b]
if missing:
    print("process_sample_cost: no count for %s" % missing, file=sys.stderr)
    sys.exit(2)
per = {c: (b[c] - a[c]) / float(many - few) for c in cases}
print("%-16s %14s %14s %8s" % ("instructions", "350 processes", "3,000", "ratio"))
for events in (True, False):
    low, high = per[(350, events)], per[(3000, events)]
    print("%-16s %14.0f %14.0f %8.2f" % ("with events" if events else "listing", low, high, high / low))
ratio = per[(3000, True)] / per[(350, True)]
if ratio > 1.2:
    print("FAIL: a sample with events at 3,000 processes takes %.2f times the instructions of one at 350" % ratio)
    sys.exit(1)
PY
