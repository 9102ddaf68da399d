#!/bin/sh
# The include roots of the libraries below the core refuse what the map says
# they refuse: the compiler, given a library's roots (and its own system
# directories) and looking first beside the library's sources, as it does
# for a quoted include, must not find a header of the program outside what
# the library may see, by any path; and what it may see it finds. No program
# header may be found through the system's directories either (a glibc or
# libstdc++ header of the same name would be compiled instead of a
# refusal): a header of that name found must be the refusal.
# Usage: include_roots_test.sh <C++ compiler> <source dir of the project> <roots dir of the build>
set -u
cxx=$1
project=$(cd "$2" && pwd) || exit 1
roots=$(cd "$3" && pwd) || { echo "no include roots in $3"; exit 1; }
refusals=$roots/../refusals
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
[ -d "$roots/dchex/dchex" ] || { echo "no include roots in $roots"; exit 1; }

# The flags of a library whose sources are in folder $1 of src/ and which
# sees the roots named in the rest.
flags() {
  printf '%s\n' "-iquote$project/src/$1"
  shift
  for root; do printf '%s\n' "-I$roots/$root"; done
  printf '%s\n' "-I$refusals"
}

# Whether `#include "$1"` in a source of folder $2 would find its header
# with the roots named in the rest (the header itself, not what it includes).
found() {
  printf '#if !__has_include("%s")\n#error\n#endif\n' "$1" >"$work/probe.cpp"
  shift
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 -E $(flags "$@") "$work/probe.cpp" -o /dev/null 2>/dev/null
}

# include, found or refused, the folder of the including sources, the roots they see
while read -r include outcome folder libraries; do
  # shellcheck disable=SC2086
  if found "$include" "$folder" $libraries; then seen=found; else seen=refused; fi
  [ "$seen" = "$outcome" ] || { echo "$include from $folder/ with the roots $libraries: $seen"; failures=$((failures + 1)); }
done <<'CASES'
fatal.h                  found    output  kestrel_output kestrel_fileio kestrel_error
fileio/paths.h           found    output  kestrel_output kestrel_fileio kestrel_error
fileio/../log.h          refused  output  kestrel_output kestrel_fileio kestrel_error
output/../log.h          refused  output  kestrel_output kestrel_fileio kestrel_error
fatal.h                  refused  fileio  kestrel_fileio
fileio/../corrparser.h   refused  fileio  kestrel_fileio
fatal.h                  found    bgen    kestrel_bgen kestrel_error
bgen/../db/dberror.h     refused  bgen    kestrel_bgen kestrel_error
db/dberror.h             refused  bgen    kestrel_bgen kestrel_error
fatal.h                  refused  dchex   dchex
dchex/dchex.h            found    dchex   dchex
log.h                    refused  fatal   kestrel_error
fatal/fatal.h            refused  fatal   kestrel_error
CASES

# Every header of src/, named from src/ (and fatal.h, as it is included).
(cd "$project/src" && find . -name '*.h' -o -name '*.h.in') | sed 's|^\./||; s|\.in$||' | LC_ALL=C sort >"$work/headers"
echo fatal.h >>"$work/headers"

# library, the folder of its sources, the roots it sees | what of the
# program it may include (a folder, or a header). One run a library: each
# header found is named by an #error. What it may include must be found;
# anything else found must be the refusal of that name, never the system's
# header nor the program's.
while IFS='|' read -r library seen; do
  # shellcheck disable=SC2086
  set -- $library
  name=$1
  shift
  while read -r header; do
    printf '#if __has_include("%s")\n#error "%s is found"\n#endif\n' "$header" "$header"
  done <"$work/headers" >"$work/sweep.cpp"
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 -E $(flags "$@") "$work/sweep.cpp" -o /dev/null 2>&1 |
    sed -n 's/.*error: #error "\(.*\) is found".*/\1/p' >"$work/found"
  while read -r header; do
    allowed=no
    for part in $seen; do
      case $part in
        */) case $header in "$part"*) allowed=yes ;; esac ;;
        *) [ "$header" != "$part" ] || allowed=yes ;;
      esac
    done
    if grep -qxF "$header" "$work/found"; then
      [ "$allowed" = yes ] && continue
      printf '#include "%s"\n' "$header" >"$work/shadow.cpp"
      # shellcheck disable=SC2046
      first=$("$cxx" -std=c++17 -E -H $(flags "$@") "$work/shadow.cpp" -o /dev/null 2>&1 | sed -n 's/^\. //p' | head -n 1)
      if [ "$first" != "$refusals/$header" ]; then
        echo "$name finds $header, which it may not include, at ${first:-?}"
        failures=$((failures + 1))
      fi
    elif [ "$allowed" = yes ]; then
      echo "$name does not find $header, which it may include"
      failures=$((failures + 1))
    fi
  done <"$work/headers"
done <<'LIBRARIES'
kestrel_error  fatal   kestrel_error                                 | fatal.h
kestrel_fileio fileio  kestrel_fileio                                | fileio/
kestrel_output output  kestrel_output kestrel_fileio kestrel_error   | output/ fileio/ fatal.h
kestrel_bgen   bgen    kestrel_bgen kestrel_error                    | bgen/ fatal.h
kestrel_db     db      kestrel_db kestrel_error                      | db/ fatal.h
dchex          dchex   dchex                                         | dchex/
LIBRARIES
[ "$failures" -eq 0 ] || exit 1
echo "every root refuses what it should"
