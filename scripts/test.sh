#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole test suite, then builds
# every target with clang too, warnings as errors (the clang preset: a
# compile check, nothing run), then the tsan preset's test binary, and runs
# under ThreadSanitizer the tests of the threads that share out a reading
# (the LD matrix's team reader, its notes, the conversion its threads call)
# and of the team itself. Tests run as many at once as this process may use
# CPUs (its affinity mask, as nproc counts them), unless
# CTEST_PARALLEL_LEVEL says how many; -j N sets both the tests run at once
# and the jobs of the builds.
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
# GCC 12's ThreadSanitizer refuses to start ("unexpected memory mapping")
# where the kernel randomises more address bits than it expects
# (vm.mmap_rnd_bits above 28): its build (which lists the binary's tests by
# running it) and its run go without address randomisation wherever this
# process may turn it off. A report ends the run at once with status 66.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
cmake --preset tsan
"${norandom[@]}" cmake --build --preset tsan --target kestrel_tests
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 "${norandom[@]}" build/tsan/tests/kestrel_tests \
  --gtest_filter='*CorrParser*Team*:*CorrNotes*:ParseWholeDouble*:TeamTest.*:RunTeamTest.*'
