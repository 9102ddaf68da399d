#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent.
# Where another process holds the package manager's locks (on a fresh
# machine the daily upgrade often does at boot), it waits for them, up to
# ten minutes, rather than fail.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libeigen3-dev libboost-dev
          libsqlite3-dev zlib1g-dev libzstd-dev libblas-dev libgtest-dev
          btrfs-progs e2fsprogs clang)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
wait_seconds=600

# apt-get with the arguments given, waiting for the locks: dpkg's (install)
# by apt's own timeout; the package lists' (update), which that timeout does
# not cover, by running it again while apt says the lock is held.
apt_get() {
  local log start status
  log=$(mktemp)
  start=$SECONDS
  while true; do
    status=0
    $SUDO apt-get -o "DPkg::Lock::Timeout=$wait_seconds" "$@" 2>&1 | tee "$log" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log" ||
       [ $((SECONDS - start)) -ge "$wait_seconds" ]; then
      rm -f "$log"
      return "$status"
    fi
    echo "install-deps: waiting for the package manager's lock" >&2
    sleep 10
  done
}

apt_get update
apt_get install -y --no-install-recommends "${packages[@]}"
