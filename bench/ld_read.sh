#!/bin/sh
# Reading speed of the text LD and BCOR readers on a 5,000-SNP matrix (or the
# size given as the first argument), the text matrix on one thread (or on a
# team of the second argument's threads). Builds the benchmark
# (kestrel_ldread_bench) with the release preset, writes both files to a
# temporary directory, reads each once and prints MB/s and values/s
# (correlations stored per second).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-5000}
threads=${2:-1}
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_ldread_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/bench/kestrel_ldread_bench "$n" "$work" "$threads"
