#!/bin/bash
# Times whole runs of this tree's kestrel against another build (such as a
# release build of an earlier commit) where the cost of writing tables out
# to disk shows: the example on the rename path at 1 and 8 threads, 200
# small regions (30 SNPs each, cut from the example) in one master file, and
# the example with every table hard-linked, so that each is copied, on an
# ext4 and a btrfs image (root, loop devices and mkfs needed; skipped
# otherwise). Both builds run with fixed_clock preloaded, so that they do the
# same search; pairs in alternating order (pairs_bench.py).
#
# Usage: bench/run_durable_bench.sh <baseline kestrel> [pairs (7)]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <baseline kestrel> [pairs]" >&2; exit 1; }
base=$(realpath "$1")
pairs=${2:-7}
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel fixed_clock >/dev/null
new=$(realpath build/release/src/kestrel)
clock=$(realpath build/release/bench/libfixed_clock.so)
bench=$(realpath bench/pairs_bench.py)
work=$(mktemp -d)
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# example DIR: the example's inputs copied into DIR/example.
example() {
  mkdir -p "$1/example"
  cp example/data example/region.k example/region.ld example/region1.z example/region2.z "$1/example/"
}

# pair NAME DIR ARGS...: both builds run in DIR with ARGS.
pair() {
  local name=$1 dir=$2
  shift 2
  python3 "$bench" "$name" "$pairs" "cd '$dir' && LD_PRELOAD='$clock' '$new' $*" \
    "cd '$dir' && LD_PRELOAD='$clock' '$base' $*"
}

uptime
example "$work/plain"
pair "example, rename path, 1 thread" "$work/plain" --sss --in-files example/data --n-threads 1
pair "example, rename path, 8 threads" "$work/plain" --sss --in-files example/data --n-threads 8

# 200 regions of the first 30 SNPs of the example's two regions.
small="$work/small"
mkdir -p "$small"
head -31 example/region1.z >"$small/a.z"
head -31 example/region2.z >"$small/b.z"
head -30 example/region.ld | cut -d' ' -f1-30 >"$small/r.ld"
{
  echo "z;ld;snp;config;cred;log;k;n_samples"
  for i in $(seq 1 200); do
    z=$([ $((i % 2)) -eq 0 ] && echo a.z || echo b.z)
    echo "$z;r.ld;r$i.snp;r$i.config;r$i.cred;;;574"
  done
} >"$small/data"
pair "200 regions of 30 SNPs, rename path, 1 thread" "$small" --sss --in-files data

# copied FS MKFS: the example on an image of its own, every table hard-linked.
copied() {
  local fs=$1 mkfs=$2 image="$work/$1.img" at="$work/$1"
  if [ "$(id -u)" -ne 0 ] || ! command -v "${mkfs%% *}" >/dev/null; then
    echo "copied set on $fs: skipped (needs root and ${mkfs%% *})"
    return
  fi
  truncate -s 512M "$image"
  $mkfs "$image" >/dev/null 2>&1
  mkdir -p "$at"
  mount -o loop "$image" "$at"
  mounted+=("$at")
  example "$at"
  (cd "$at" && "$new" --sss --in-files example/data --n-causal-snps 1 >/dev/null)
  for table in "$at"/example/region*.{snp,config,cred*,bf*}; do ln "$table" "$table.link"; done
  pair "example, every table copied on $fs, 1 thread" "$at" --sss --in-files example/data --n-threads 1
}
copied ext4 "mkfs.ext4 -q -F"
copied btrfs "mkfs.btrfs -q -f"
uptime
