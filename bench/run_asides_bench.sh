#!/bin/sh
# What the asides of a copied set cost (time before the first table
# changes, disk taken then) on a btrfs image (asides cloned) and an ext3
# image (asides copied). Needs root and loop devices; the images are made
# in a temporary directory and unmounted after.
#
# Usage: bench/run_asides_bench.sh [MiB per table (8)] [repeats (5)]
set -e
cd "$(dirname "$0")/.."
mib=${1:-8}
repeats=${2:-5}
work=$(mktemp -d)
cleanup() {
  for fs in btrfs ext3; do umount "$work/$fs" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cmake --preset release >/dev/null
cmake --build --preset release --target kestrel_asides_bench >/dev/null
for fs in btrfs ext3; do
  mkdir -p "$work/$fs"
  truncate -s 512M "$work/$fs.img"
  case $fs in
    btrfs) mkfs.btrfs -q -f "$work/$fs.img" >/dev/null ;;
    ext3) mkfs.ext3 -q -F "$work/$fs.img" >/dev/null ;;
  esac
  mount -o loop "$work/$fs.img" "$work/$fs"
  echo "== $fs"
  build/release/bench/kestrel_asides_bench "$work/$fs" "$mib" "$repeats"
done
