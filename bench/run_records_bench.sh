#!/bin/bash
# Times the start-up look for what a killed run left, on master files of
# many datasets in one directory: each dataset's tables there from an
# earlier run (.snp, .config, .cred1, .bf1), and beside them 50 records of
# other tables there (of sets no dataset of the run writes), which the run
# reads and leaves alone. Two cases per number of datasets: "plain", where
# every file has one name, so the look reads the directory, stats it and
# reads the 50 records, and looks at no table's file; "second name", where
# one record's listed table shares its file with its ".earlier" name, as a
# killed run's not yet renamed does: every name of that file is known (the
# table and its ".earlier" name), so the look stats that ".earlier" name
# and its table and nothing more; and "unknown name", where besides that
# another record's listed table has a second name of its own (a hard link),
# which might be a table of the run: then the look stats every table's file
# once. The first dataset's Z file is refused when the
# dataset is read, so both builds stop there, right after the start-up
# checks: the difference of their times is the look. Pairs in alternating
# order (pairs_bench.py), for each number of datasets and case; the times
# should grow with the files, not with their square.
#
# With --own-directories, each dataset's tables lie in a directory of their
# own (d<i>/r.snp, ...), and the 50 records one in each of the first 50;
# the look then reads one directory a dataset. After each case the script
# says how many descriptors the new build holds at most during the look:
# the smallest limit (ulimit -n) under which it still reaches the same
# message (descriptors 0 to the limit less one).
#
# Usage: bench/run_records_bench.sh [--own-directories] <baseline kestrel> [pairs (7)] [datasets (5000 10000 20000)]
set -euo pipefail
own=false
if [ "${1:-}" = --own-directories ]; then
  own=true
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--own-directories] <baseline kestrel> [pairs] [datasets ...]" >&2; exit 1; }
base=$(realpath "$1")
pairs=${2:-7}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 10000 20000)
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel >/dev/null
new=$(realpath build/release/src/kestrel)
bench=$(realpath bench/pairs_bench.py)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The least limit of descriptors (ulimit -n) under which program, run in
# dir, still stops with the message it gives unlimited: it holds that many
# at most at once (0 to the limit less one), and needs them all.
least_descriptors() {
  local dir=$1 program=$2 said low high middle
  said=$(cd "$dir" && "$program" --sss --in-files data 2>&1 >/dev/null | grep -m1 Error) || true
  # Gives the program's message under a limit, the limit set for it alone.
  under() {
    (cd "$dir" && sh -c 'ulimit -n "$1" && exec "$2" --sss --in-files data' sh "$1" "$program" \
      >/dev/null 2>"$work/said") || true
    grep -m1 Error "$work/said" || true
  }
  low=3
  high=8
  while [ "$(under "$high")" != "$said" ]; do
    low=$high
    high=$((high * 2))
    [ "$high" -le 65536 ] || { echo "more than 65536"; return; }
  done
  while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    if [ "$(under "$middle")" = "$said" ]; then high=$middle; else low=$middle; fi
  done
  echo "stops as unlimited under ulimit -n $high, not under $low: at most $high descriptors at once"
}

uptime
layout=$($own && echo "in directories of their own" || echo "in one directory")
echo "datasets $layout"
for n in "${sizes[@]}"; do
  dir="$work/$n"
  mkdir -p "$dir"
  head -31 example/region1.z >"$dir/a.z"
  echo "rsid chromosome position" >"$dir/bad.z"
  head -30 example/region.ld | cut -d' ' -f1-30 >"$dir/r.ld"
  (
    cd "$dir"
    echo "z;ld;snp;config;cred;n_samples" >data
    for i in $(seq 1 "$n"); do
      z=$([ "$i" -eq 1 ] && echo bad.z || echo a.z)
      place=.
      if $own; then
        place=d$i
        mkdir "$place"
      fi
      echo "$z;r.ld;$place/d$i.snp;$place/d$i.config;$place/d$i.cred;574" >>data
      for table in "d$i.snp" "d$i.config" "d$i.cred1" "d$i.bf1"; do echo "earlier $table" >"$place/$table"; done
    done
    for j in $(seq 1 50); do
      stem=$(printf '.kestrel-%08d' "$j")
      place=$dir
      ! $own || place=$dir/d$j
      : >"$place/$stem.o$j.cred1.set"
      for table in "o$j.cred1" "o$j.bf1" "o$j.config" "o$j.snp"; do
        echo "new $table" >"$place/$table"
        printf '%s/%s\t%s/%s.%s.earlier\n' "$place" "$table" "$place" "$stem" "$table" >>"$place/$stem.o$j.cred1.set"
      done
    done
  )
  for case in plain "second name" "unknown name"; do
    # The first record's first table not renamed yet: its .earlier name
    # is a second name of its file. The second's, a name of its own.
    first=$dir
    second=$dir
    if $own; then
      first=$dir/d1
      second=$dir/d2
    fi
    [ "$case" != "second name" ] || ln "$first/o1.cred1" "$first/.kestrel-00000001.o1.cred1.earlier"
    [ "$case" != "unknown name" ] || ln "$second/o2.cred1" "$second/o2.cred1.link"
    if $own; then
      echo "$n datasets in directories of their own, $case; each build says:"
    else
      echo "$n datasets, $case: $(ls -A "$dir" | wc -l) files in the directory; each build says:"
    fi
    (cd "$dir" && "$new" --sss --in-files data 2>&1 >/dev/null | grep -m1 Error) || true
    (cd "$dir" && "$base" --sss --in-files data 2>&1 >/dev/null | grep -m1 Error) || true
    python3 "$bench" "$n datasets, 50 records of other tables, $case" "$pairs" \
      "cd '$dir' && '$new' --sss --in-files data >/dev/null 2>&1; true" \
      "cd '$dir' && '$base' --sss --in-files data >/dev/null 2>&1; true"
    # Only the new build: the baseline passes over a directory it cannot
    # open, and so stops as unlimited under any limit.
    echo "new build: $(least_descriptors "$dir" "$new")"
  done
done
uptime
