#!/usr/bin/env bash
# Configures one preset and builds the program's target only (the tests are
# built and run by scripts/test.sh), then puts the program at ./kestrel.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
cmake --preset "$preset"
cmake --build --preset "$preset" --target kestrel
cp "build/$preset/src/kestrel" ./kestrel
