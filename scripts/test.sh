#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset ci
cp build/ci/src/kestrel ./kestrel
