#!/bin/sh
# Builds the release preset and times the shotgun stochastic search on the
# example region (500 SNPs) with 1 and 4 threads.
# Usage: bench/run_search_bench.sh [iterations] [threads ...]
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_bench >/dev/null
iterations=${1:-2000}
[ $# -gt 0 ] && shift
threads=${*:-1 4}
# Passive waiting keeps the figures sane on a machine shared with other work.
OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} \
  build/release/bench/kestrel_bench example/data 1 "$iterations" $threads
