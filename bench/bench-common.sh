# Sourced by the bench scripts that count instructions with callgrind, after
# they set root (the checkout), name (theirs, for the messages) and, before
# bench_count, work (a scratch folder) and program.

# Sets program to the benchmark TARGET of the build folder BUILD (relative to
# the checkout or absolute), or says how to build it and exits 2.
bench_program() { # BUILD TARGET
  program=$root/$1/bench/$2
  [[ $1 = /* ]] && program=$1/bench/$2
  if [[ ! -x $program ]]; then
    echo "$name: $program is missing; build it with" >&2
    echo "  cmake -S . -B $1 -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON -DQX_BUILD_TESTS=OFF" >&2
    echo "  cmake --build $1 --target $2" >&2
    exit 2
  fi
}

bench_need_valgrind() {
  if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    echo "$name: valgrind is missing (scripts/install-deps installs it)" >&2
    exit 2
  fi
}

# One run of the benchmarks FILTER picks under callgrind, into
# $work/callgrind.TAG (and the numbered files of its client requests' dumps);
# a run that fails under valgrind or a benchmark that ends with an error ends
# the script.
bench_callgrind() { # TAG FILTER
  if ! valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$1" \
    "$program" --benchmark_filter="$2" >"$work/out.$1" 2>"$work/valgrind.$1"; then
    echo "$name: $program failed under valgrind:" >&2
    tail -20 "$work/valgrind.$1" "$work/out.$1" >&2
    exit 2
  fi
  if grep -q "ERROR OCCURRED" "$work/out.$1"; then
    cat "$work/out.$1" >&2
    exit 1
  fi
}

# One run of the benchmarks FILTER picks, QX_BENCH_ITERATIONS=N each, under
# callgrind: $work/inclusive.N lists every function's inclusive instructions,
# $work/benchmarks.N each plain benchmark's ("BM_Name count" a line).
# Two such runs differ by the cost of their iterations alone, whatever the
# start and the end cost.
bench_count() { # N FILTER
  QX_BENCH_ITERATIONS=$1 bench_callgrind "$1" "$2"
  callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.$1" >"$work/inclusive.$1"
  sed -nE 's/^ *([0-9,]+) .*:(BM_[A-Za-z0-9_]+)\(.*/\2 \1/p' "$work/inclusive.$1" | tr -d , >"$work/benchmarks.$1"
}
