#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole test suite, then builds
# every target with clang too, warnings as errors (the clang preset: a
# compile check, nothing run). Tests run as many at once as this process may
# use CPUs (its affinity mask, as nproc counts them), unless
# CTEST_PARALLEL_LEVEL says how many; -j N sets both the tests run at once
# and the jobs of both builds.
# Usage: scripts/test.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: scripts/test.sh [-j N]" >&2
  exit 2
}
jobs=
while getopts j: option; do
  case $option in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || usage
if [ -n "$jobs" ]; then
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "scripts/test.sh: -j takes a positive number, not '$jobs'" >&2; exit 2; }
  export CTEST_PARALLEL_LEVEL=$jobs CMAKE_BUILD_PARALLEL_LEVEL=$jobs
elif [ -z "${CTEST_PARALLEL_LEVEL:-}" ]; then
  CTEST_PARALLEL_LEVEL=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
  export CTEST_PARALLEL_LEVEL
fi
cmake --workflow --preset ci
cp build/ci/src/kestrel ./kestrel
cmake --preset clang
cmake --build --preset clang
