#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libeigen3-dev libboost-dev
          libsqlite3-dev zlib1g-dev libzstd-dev libblas-dev libgtest-dev
          btrfs-progs e2fsprogs)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
