#!/bin/sh
# The layering check catches a break of each of the map's rules, in whatever
# form the compiler follows the include. A copy of the project's sources,
# configured but not built, gets every include of the table below at once,
# each at the end of its file; the check, run on that configuration, reads
# each include on its own, so it has to name each file, include and the rule
# it breaks, and nothing else: an include marked "-" breaks no rule. Every
# rule the check knows (each "return" of a rule's name) needs a case here,
# so that a rule taken out of the check, or one added without a case, fails
# this test.
# Usage: check_layering_test.sh <source dir of the project> <C++ compiler> [check script]
set -u
project=$1
cxx=$2
check=${3:-$project/scripts/check-layering.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}
mkdir "$work/project" "$work/system"
cp -R "$project/CMakeLists.txt" "$project/src" "$project/bench" "$work/project/"
# BLAS's C header, wherever the machine has none: the check knows a system
# library's headers by their names.
[ -f /usr/include/cblas.h ] || : >"$work/system/cblas.h"
if ! cmake -S "$work/project" -B "$work/build" -G Ninja -DKESTREL_TESTS=OFF "-DCMAKE_CXX_COMPILER=$cxx" \
     "-DCMAKE_CXX_FLAGS=-idirafter $work/system" >"$work/configure" 2>&1; then
  cat "$work/configure"
  exit 1
fi
check() { sh "$check" "$work/build" 3; }
# The copy as it is passes, so that each failure below is the break's.
if ! out=$(check); then
  echo "the copy of src/ fails before any change: $out"
  exit 1
fi

# file that gets the include, the form of the include, the include as the
# compiler reads it, the rule it breaks. Forms: plain; macro (#include of a
# macro naming it); continuation (the name on the next line); comment (a
# comment before the name); inl (an .inl file beside, which the file
# includes, includes it).
cat >"$work/cases" <<'CASES'
fatal/fatal.cpp         plain         "log.h"                    fatal
fatal/fatal.h           plain         "fileio/filebuf.h"         fatal
logmath.h               plain         "numfmt.h"                 helpers
numfmt.h                plain         "fatal.h"                  helpers
fileio/paths.cpp        plain         "log.h"                    fileio
fileio/posixio.cpp      plain         "fatal.h"                  fileio
fileio/paths.cpp        plain         "fileio/../corrparser.h"   fileio
bgen/bgen.cpp           plain         "data.h"                   bgen-db
db/dberror.cpp          plain         "../flag.h"                bgen-db
dchex/dchex.cpp         plain         "search.h"                 dchex
output/resultfile.cpp   plain         "log.h"                    output
output/filecopy.cpp     plain         "fileio/../log.h"          output
output/putprobe.cpp     plain         "../../src/log.h"          output
snps.h                  plain         "bgen/bgen.h"              bgen-users
bgenparser.cpp          plain         "bgen/bgen.h"              bgen-users
bgenindexparser.cpp     plain         "db/dberror.h"             db-users
chol.h                  plain         "dchex/dchex.h"            dchex-users
config.cpp              plain         <dchex/dchex.h>            dchex-users
config.cpp              plain         "search.h"                 kernels
chol.cpp                plain         "team.h"                   kernels
configposterior.h       plain         "move.h"                   kernels
corrparser.cpp          plain         "cred.h"                   reader-statistics
sumstatsparser.cpp      plain         "config.h"                 reader-statistics
linechecks.cpp          plain         "hashtable.h"              reader-search
sampleparser.cpp        plain         "data.h"                   reader-search
inputnotes.cpp          plain         "linechecks.h"             reader-helpers
textfields.h            plain         "inputfile.h"              reader-helpers
inputfile.cpp           plain         "output/resultfile.h"      reader-output
sumstatsparser.cpp      plain         <output/resultfile.h>      reader-output
corrparser.cpp          plain         "./output/resultfile.h"    reader-output
log.cpp                 plain         "output/resultfile.h"      reader-output
flag.cpp                plain         "output/outputnames.h"     reader-output
search.cpp              plain         "output/resultfile.h"      search-output
searchcond.cpp          plain         "output/resultfile.h"      search-output
cred.cpp                plain         "output/replacement.h"     resultfile-only
meta.cpp                plain         "team.h"                   team
inputnotes.cpp          plain         <zlib.h>                   zlib-zstd
db/dberror.cpp          plain         "zstd.h"                   zlib-zstd
bgenindexparser.h       plain         <sqlite3.h>                sqlite
log.cpp                 plain         "sqlite3.h"                sqlite
chol.cpp                plain         <cblas.h>                  blas
corrparser.cpp          macro         "output/replacement.h"     reader-output
sampleparser.cpp        continuation  "output/outputtarget.h"    reader-output
inputnotes.cpp          comment       "output/outputnames.h"     reader-output
linechecks.cpp          inl           "output/unfinished.h"      reader-output
output/resultfile.cpp   macro         "../cpus.h"                output
output/filecopy.cpp     continuation  "../flag.h"                output
output/putprobe.cpp     comment       "../team.h"                output
output/unfinished.cpp   inl           "../log.h"                 output
output/filecopy.cpp     plain         "../fatal/fatal.h"         -
output/filecopy.cpp     plain         "replacement.h"            -
bgen/probs.cpp          plain         <fatal.h>                  -
sumstatsparser.cpp      plain         "priork.h"                 -
bgenparser.h            plain         <bgen/bgen.h>              -
CASES

# The line a case adds to its file (and, for an .inl, the file it adds).
n=0
while read -r file form include rule; do
  n=$((n + 1))
  case $form in
    plain) printf '#include %s\n' "$include" ;;
    macro) printf '#define KESTREL_PLANTED_%s %s\n#include KESTREL_PLANTED_%s\n' "$n" "$include" "$n" ;;
    continuation) printf '#include \\\n  %s\n' "$include" ;;
    comment) printf '#include /* planted */ %s\n' "$include" ;;
    inl) printf '#include "planted%s.inl"\n' "$n"
         printf '#include %s\n' "$include" >"$work/project/src/$(dirname "$file")/planted$n.inl" ;;
  esac >>"$work/project/src/$file"
done <"$work/cases"
check >"$work/out"
[ $? -eq 1 ] || fail "the check does not exit 1 on a break"

breaks=0
n=0
while read -r file form include rule; do
  n=$((n + 1))
  if [ "$rule" = - ]; then
    ! grep -qF "src/$file: #include $include: " "$work/out" || fail "refused, though it breaks no rule: src/$file including $include"
    continue
  fi
  breaks=$((breaks + 1))
  where=
  [ "$form" != inl ] || where=" (in src/$(dirname "$file" | sed 's|^\.$||; s|.$|&/|')planted$n.inl)"
  grep -F "src/$file: #include $include: $rule: " "$work/out" | grep -qF "$where" ||
    fail "src/$file including $include ($form) not caught as a break of $rule"
done <"$work/cases"
[ "$(wc -l <"$work/out")" -eq "$breaks" ] || fail "not one line per break: $(cat "$work/out")"
for rule in $(sed -n 's/.*return "\([a-z-]*\): .*/\1/p' "$check"); do
  awk -v rule="$rule" '$4 == rule { found = 1 } END { exit !found }' "$work/cases" || fail "no case breaks the rule $rule"
done
[ "$failures" -eq 0 ] || exit 1
echo "every break caught"
