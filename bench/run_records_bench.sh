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
# Usage: bench/run_records_bench.sh <baseline kestrel> [pairs (7)] [datasets (5000 10000 20000)]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <baseline kestrel> [pairs] [datasets ...]" >&2; exit 1; }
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

uptime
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
      echo "$z;r.ld;d$i.snp;d$i.config;d$i.cred;574" >>data
      for table in "d$i.snp" "d$i.config" "d$i.cred1" "d$i.bf1"; do echo "earlier $table" >"$table"; done
    done
    for j in $(seq 1 50); do
      stem=$(printf '.kestrel-%08d' "$j")
      : >"$stem.o$j.cred1.set"
      for table in "o$j.cred1" "o$j.bf1" "o$j.config" "o$j.snp"; do
        echo "new $table" >"$table"
        printf '%s/%s\t%s/%s.%s.earlier\n' "$dir" "$table" "$dir" "$stem" "$table" >>"$stem.o$j.cred1.set"
      done
    done
  )
  for case in plain "second name" "unknown name"; do
    # The first record's first table not renamed yet: its .earlier name
    # is a second name of its file. The second's, a name of its own.
    [ "$case" != "second name" ] || ln "$dir/o1.cred1" "$dir/.kestrel-00000001.o1.cred1.earlier"
    [ "$case" != "unknown name" ] || ln "$dir/o2.cred1" "$dir/o2.cred1.link"
    echo "$n datasets, $case: $(ls -A "$dir" | wc -l) files in the directory; each build says:"
    (cd "$dir" && "$new" --sss --in-files data 2>&1 >/dev/null | grep -m1 Error) || true
    (cd "$dir" && "$base" --sss --in-files data 2>&1 >/dev/null | grep -m1 Error) || true
    python3 "$bench" "$n datasets, 50 records of other tables, $case" "$pairs" \
      "cd '$dir' && '$new' --sss --in-files data >/dev/null 2>&1; true" \
      "cd '$dir' && '$base' --sss --in-files data >/dev/null 2>&1; true"
  done
done
uptime
