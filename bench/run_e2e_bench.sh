#!/bin/sh
# Times whole --sss runs of a baseline build and of this tree side by side.
#
# Usage: bench/run_e2e_bench.sh <baseline kestrel binary> [sizes (1000,2000,5000,10000)]
#                               [threads (1,8)] [repeats (3)]
#
# Builds the release preset of this tree, writes the generated regions
# (kestrel_bench --write-region: 5,000 samples, three causal SNPs, large
# effects with a grid of four prior variances) into a temporary directory and
# runs e2e_bench.py on them: 830 search steps, the default store of 50,000
# configurations. The environment is passed on as it is: a baseline build
# that used OpenMP reads OMP_WAIT_POLICY and GOMP_SPINCOUNT; this tree's
# kestrel reads neither (its waiting threads spin briefly, then sleep).
#
# BUSY=N keeps N busy loops running beside the timed runs; with BUSY_AFTER=S
# as well they start S seconds into each run and stop when it ends.
set -e
[ $# -ge 1 ] || { echo "usage: $0 <baseline kestrel> [sizes] [threads] [repeats]" >&2; exit 1; }
baseline=$1
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel kestrel_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/e2e_bench.py build/release/bench/kestrel_bench "$work" "$baseline" build/release/src/kestrel \
  --sizes "${2:-1000,2000,5000,10000}" --threads "${3:-1,8}" --repeats "${4:-3}" \
  --busy "${BUSY:-0}" ${BUSY_AFTER:+--busy-after "$BUSY_AFTER"}
