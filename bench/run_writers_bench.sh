#!/bin/sh
# Times the configuration-table and SNP-table writers of this tree and,
# given a git revision, of that revision side by side, and checks that both
# write the same bytes.
#
# Usage: bench/run_writers_bench.sh [revision] [configurations (50000)] [SNPs (10000)] [repeats (5)]
#   e.g. bench/run_writers_bench.sh main
# The revision's sources are exported to a temporary directory and built
# with its own benchmark source, or this tree's where it has none (its
# release preset, core library only).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
revision=${1:-}
[ $# -gt 0 ] && shift
configs=${1:-50000}
snps=${2:-10000}
repeats=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_writers_bench >/dev/null
mkdir -p "$work/new"
echo "== this tree"
build/release/bench/kestrel_writers_bench "$work/new" "$configs" "$snps" "$repeats"
if [ -n "$revision" ]; then
  mkdir -p "$work/src" "$work/old"
  git archive "$revision" | tar -x -C "$work/src"
  # The revision's own benchmark source where it has one: the writers'
  # interface may differ between the two trees.
  [ -f "$work/src/bench/writers_bench.cpp" ] || cp bench/writers_bench.cpp "$work/src/bench/"
  grep -q kestrel_writers_bench "$work/src/bench/CMakeLists.txt" ||
    printf 'add_executable(kestrel_writers_bench writers_bench.cpp)\ntarget_link_libraries(kestrel_writers_bench PRIVATE kestrel_core kestrel_warnings)\n' \
      >>"$work/src/bench/CMakeLists.txt"
  (cd "$work/src" && cmake --preset release >/dev/null && cmake --build --preset release --target kestrel_writers_bench >/dev/null)
  echo "== $revision"
  "$work/src/build/release/bench/kestrel_writers_bench" "$work/old" "$configs" "$snps" "$repeats"
  for table in bench.config bench.snp; do
    if cmp -s "$work/new/$table" "$work/old/$table"; then echo "$table: identical"; else echo "$table: DIFFERENT"; fi
  done
fi
cd "$root"
