#!/bin/sh
# Reading speed of the text LD and BCOR readers on a 5,000-SNP matrix (or the
# size given as the first argument). Builds the release preset, compiles the
# benchmark against its core library, writes both files to a temporary
# directory, reads each once and prints MB/s and correlations per second.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-5000}
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_core >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O2 -I"$root/src" -I/usr/include/eigen3 "$root/bench/ldread.cpp" \
  "$root/build/release/src/libkestrel_core.a" -fopenmp -o "$work/ldread"
"$work/ldread" "$n" "$work"
