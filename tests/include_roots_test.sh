#!/bin/sh
# The include roots of the libraries below the core refuse what the map says
# they refuse: the compiler, given a library's roots (and its own system
# directories), must not find a header of the program outside them, by any
# path from the roots. No program header may be found through the system's
# directories either (a glibc or libstdc++ header of the same name would be
# compiled instead of a refusal): with only dchex/'s root, which holds
# dchex/ alone, no other header of src/ may be found.
# Usage: include_roots_test.sh <C++ compiler> <source dir of the project> <roots dir of the build>
set -u
cxx=$1
project=$2
roots=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Whether `#include "$1"` would find its header with the roots named in the
# rest (the header itself, not what it includes).
found() {
  printf '#if !__has_include("%s")\n#error\n#endif\n' "$1" >"$work/probe.cpp"
  shift
  flags=
  for root; do flags="$flags -I$roots/$root"; done
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -E $flags "$work/probe.cpp" -o /dev/null 2>/dev/null
}

[ -d "$roots/dchex/dchex" ] || { echo "no include roots in $roots"; exit 1; }

# include, found or refused, the roots of the library that would include it
while read -r include outcome libraries; do
  # shellcheck disable=SC2086
  if found "$include" $libraries; then seen=found; else seen=refused; fi
  [ "$seen" = "$outcome" ] || { echo "$include with the roots $libraries: $seen"; failures=$((failures + 1)); }
done <<'CASES'
fatal.h                  found   kestrel_output kestrel_fileio kestrel_error
fileio/paths.h           found   kestrel_output kestrel_fileio kestrel_error
fileio/../log.h          refused kestrel_output kestrel_fileio kestrel_error
output/../log.h          refused kestrel_output kestrel_fileio kestrel_error
fatal.h                  refused kestrel_fileio
fileio/../corrparser.h   refused kestrel_fileio
fatal.h                  found   kestrel_bgen kestrel_error
bgen/../db/dberror.h     refused kestrel_bgen kestrel_error
db/dberror.h             refused kestrel_bgen kestrel_error
fatal.h                  refused dchex
dchex/dchex.h            found   dchex
CASES

# One run for all: each header found is named by an #error. Below the core
# a header of the same name as a system header is refused by a header of
# that name (refusals/, after the root); only those may be found, and what
# is found must be the refusal, never the system's header.
refusals=$roots/../refusals
cd "$project/src" || exit 1
for header in $(find . -name '*.h' -o -name '*.h.in' | sed 's|^\./||; s|\.in$||' | LC_ALL=C sort); do
  case $header in dchex/*) continue ;; esac
  printf '#if __has_include("%s")\n#error "%s is found"\n#endif\n' "$header" "$header"
done >"$work/shadows.cpp"
"$cxx" -std=c++17 -E "-I$roots/dchex" "-I$refusals" "$work/shadows.cpp" -o /dev/null 2>"$work/shadows.err"
for header in $(sed -n 's/.*error: #error "\(.*\) is found".*/\1/p' "$work/shadows.err"); do
  printf '#include "%s"\n' "$header" >"$work/shadow.cpp"
  first=$("$cxx" -std=c++17 -E -H "-I$roots/dchex" "-I$refusals" "$work/shadow.cpp" -o /dev/null 2>&1 | sed -n 's/^\. //p' | head -n 1)
  if [ "$first" != "$refusals/$header" ]; then
    echo "$header is found without the program's directories at ${first:-?}: a system header of that name shadows it"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "every root refuses what it should"
