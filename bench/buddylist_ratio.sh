#!/usr/bin/env bash
# The buddy-list reader's cost per computer in a list of 100,000 computers as
# a share of its cost in one of 1,000, in instructions as valgrind's callgrind
# counts them (BM_BuddyListReadCounted of buddylist_bench: one read of each
# size between two marks). A read must cost the same per computer whatever
# the account's size: exits 1 when the share is above 1.5. The count is the
# same on every run and whatever else the machine does, so CI bounds it
# (scripts/test.d/bench-bounds.sh); the time per computer of the same series
# stays a benchmark (BM_BuddyListSizeSeries, which a loaded machine moved
# from 0.83-1.02 to 1.76). About 15 s of one core.
#   bash bench/buddylist_ratio.sh [build folder]   (default build-bench)
#   QX_BENCH_SERIES_TOP    the larger list's computers (100000; 10000 and
#                          40000 are built too)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
top=${QX_BENCH_SERIES_TOP:-100000}
name=buddylist_ratio
source "$root/bench/bench-common.sh"
bench_program "$build" buddylist_bench
bench_need_valgrind
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench_callgrind counted "^BM_BuddyListReadCounted/(1000|$top)/"

/usr/bin/python3 - "$work" "$top" <<'PY'
import glob, re, sys
work, top = sys.argv[1], int(sys.argv[2])
# One file per mark: "desc: Trigger: Client Request: computers=N" and the
# instructions since the mark before it on its "summary:" line.
count = {}
for path in glob.glob(work + "/callgrind.*"):
    text = open(path).read()
    mark = re.search(r"^desc: Trigger: Client Request: computers=(\d+)$", text, re.M)
    summary = re.search(r"^summary: (\d+)", text, re.M)
    if mark and summary:
        count[int(mark.group(1))] = int(summary.group(1))
if sorted(count) != sorted({1000, top}):
    sys.exit("buddylist_ratio: no count of the reads of 1000 and %d computers (found %s)" % (top, sorted(count)))
few, many = count[1000] / 1000.0, count[top] / float(top)
ratio = many / few
print("instructions per computer: %.0f in a list of 1,000, %.0f in one of %s; ratio %.3f (bound 1.50)"
      % (few, many, format(top, ","), ratio))
sys.exit(1 if ratio > 1.5 else 0)
PY
