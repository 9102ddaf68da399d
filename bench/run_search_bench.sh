#!/bin/sh
# Builds the release preset and times the shotgun stochastic search.
#
# Usage: bench/run_search_bench.sh [iterations (2000)] [threads ... (1 4)]
#          the first example region (500 SNPs)
#        bench/run_search_bench.sh --synthetic [iterations (100)] [threads ... (1 2 4 8)]
#          generated regions of 1,000, 5,000 and 10,000 SNPs (sizes can be
#          changed with SIZES=1000,2000), written to a temporary directory,
#          with large effects; --synthetic-small: the same with small effects
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_bench >/dev/null
if [ "${1:-}" = "--synthetic" ] || [ "${1:-}" = "--synthetic-small" ]; then
  mode=$1
  shift
  iterations=${1:-100}
  [ $# -gt 0 ] && shift
  threads=${*:-1 2 4 8}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Only the table: the reading progress rewrites its line with carriage returns.
  build/release/bench/kestrel_bench "$mode" "$work" "$iterations" "${SIZES:-1000,5000,10000}" $threads |
    tr '\r' '\n' | grep -E '^(snps|[0-9])'
  exit 0
fi
iterations=${1:-2000}
[ $# -gt 0 ] && shift
threads=${*:-1 4}
build/release/bench/kestrel_bench example/data 1 "$iterations" $threads
