#!/bin/bash
# Runs the example (two regions of 500 SNPs with exact twins in LD) on teams
# of threads with the real-time clock held still (fixed_clock preloaded, so
# the clock-seeded generators start from one seed in every run), and counts
# the runs whose tables (.snp, .config, .cred<k>, .bf<k>) differ from those
# of a run on one thread.
#
# Usage: bench/same_results.sh [repeats (5)] [threads ... (1 2 3 4 8 16)]
#        KESTREL=path/to/kestrel bench/same_results.sh ...   (another build)
# Prints one line per team (threads asked, runs, runs with another table,
# the tables that differed) and a total.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel fixed_clock >/dev/null
program=$(realpath "${KESTREL:-build/release/src/kestrel}")
clock=$(realpath build/release/bench/libfixed_clock.so)
repeats=${1:-5}
[ $# -gt 0 ] && shift
threads=${*:-1 2 3 4 8 16}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run DIR THREADS: the example in a fresh DIR, its tables left in DIR/example.
run() {
  rm -rf "$1"
  mkdir -p "$1/example"
  cp example/data example/region.k example/region.ld example/region1.z example/region2.z "$1/example/"
  (cd "$1" && LD_PRELOAD="$clock" "$program" --sss --in-files example/data --n-threads "$2" >/dev/null)
  rm -f "$1"/example/*.log "$1"/example/data "$1"/example/region.k "$1"/example/region.ld "$1"/example/*.z
}

run "$work/reference" 1
total=0
differing=0
for t in $threads; do
  count=0
  files=""
  for ((r = 0; r < repeats; ++r)); do
    run "$work/run" "$t"
    if ! diff -rq "$work/reference/example" "$work/run/example" >"$work/diff" 2>&1; then
      count=$((count + 1))
      files="$files $(sed -E 's|.*/example/([^ ]*) and .*|\1|' "$work/diff" | sort -u | tr '\n' ' ')"
    fi
  done
  total=$((total + repeats))
  differing=$((differing + count))
  which=$(echo "$files" | tr ' ' '\n' | grep . | sort | uniq -c | awk '{s = s (s ? ", " : "") $2 " x" $1} END {print s}') || true
  echo "threads $t: $repeats runs, $count with another table${which:+ ($which)}"
done
echo "total: $total runs, $differing with another table"
