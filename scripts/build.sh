#!/usr/bin/env bash
# Configures and builds one preset, then puts the program at ./kestrel.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
cmake --preset "$preset"
cmake --build --preset "$preset"
cp "build/$preset/src/kestrel" ./kestrel
