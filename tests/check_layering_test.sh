#!/bin/sh
# The layering check catches a break of each of the map's rules, whatever
# form the include takes. A copy of src/ gets every include of the table
# below at once, each at the end of its file; the check reads each include
# on its own, so it has to name each file, include and the rule it breaks,
# and nothing else: an include marked "-" breaks no rule. Every rule the
# check knows (each "return" of a rule's name) needs a case here, so that a
# rule taken out of the check, or one added without a case, fails this test.
# Usage: check_layering_test.sh <source dir of the project> [check script]
set -u
project=$1
check=${2:-$project/scripts/check-layering.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}
cp -R "$project/src" "$work/src"
# The copy as it is passes, so that each failure below is the break's.
if ! out=$(sh "$check" "$work/src"); then
  echo "the copy of src/ fails before any change: $out"
  exit 1
fi
# file that gets the include, the include as written, the rule it breaks
cat >"$work/cases" <<'CASES'
fatal.cpp                 "log.h"                        fatal
fatal.h                   "fileio/filebuf.h"             fatal
logmath.h                 "numfmt.h"                     helpers
numfmt.h                  "fatal.h"                      helpers
fileio/paths.cpp          "log.h"                        fileio
fileio/posixio.cpp        "fatal.h"                      fileio
fileio/paths.cpp          "fileio/../corrparser.h"       fileio
bgen/bgen.cpp             "data.h"                       bgen-db
db/dberror.cpp            "../flag.h"                    bgen-db
dchex/dchex.cpp           "search.h"               dchex
output/resultfile.cpp     "log.h"                        output
output/filecopy.cpp       "fileio/../log.h"              output
output/putprobe.cpp       "../../src/log.h"              output
snps.h                    "bgen/bgen.h"                  bgen-users
bgenparser.cpp            "bgen/bgen.h"                  bgen-users
bgenindexparser.cpp       "db/dberror.h"                 db-users
chol.h                    "dchex/dchex.h"                dchex-users
config.cpp                <dchex/dchex.h>                dchex-users
config.cpp                "search.h"               kernels
chol.cpp                  "team.h"                       kernels
configposterior.h         "move.h"                       kernels
corrparser.cpp            "cred.h"                       reader-statistics
sumstatsparser.cpp        "config.h"                     reader-statistics
linechecks.cpp            "hashtable.h"                reader-search
sampleparser.cpp          "data.h"                       reader-search
inputnotes.cpp            "linechecks.h"                 reader-helpers
textfields.h              "inputfile.h"                  reader-helpers
inputfile.cpp             "output/resultfile.h"          reader-output
sumstatsparser.cpp        <output/resultfile.h>          reader-output
corrparser.cpp            "./output/resultfile.h"        reader-output
log.cpp                   "output/resultfile.h"          reader-output
flag.cpp                  "output/outputnames.h"         reader-output
search.cpp          "output/resultfile.h"          search-output
searchcond.cpp            "output/resultfile.h"          search-output
cred.cpp                  "output/replacement.h"         resultfile-only
meta.cpp                  "team.h"                       team
inputnotes.cpp            <zlib.h>                       zlib-zstd
db/dberror.cpp            "zstd.h"                       zlib-zstd
bgenindexparser.h         <sqlite3.h>                    sqlite
log.cpp                   "sqlite3.h"                    sqlite
chol.cpp                  <cblas.h>                      blas
output/filecopy.cpp       "../fatal.h"                   -
output/filecopy.cpp       "replacement.h"                -
bgen/probs.cpp            <fatal.h>                      -
sumstatsparser.cpp        "priork.h"                     -
bgenparser.h              <bgen/bgen.h>                  -
CASES
while read -r file include rule; do
  printf '#include %s\n' "$include" >>"$work/src/$file"
done <"$work/cases"
sh "$check" "$work/src" >"$work/out"
[ $? -eq 1 ] || fail "the check does not exit 1 on a break"
breaks=0
while read -r file include rule; do
  if [ "$rule" = - ]; then
    ! grep -qF "src/$file: #include $include: " "$work/out" || fail "refused, though it breaks no rule: src/$file including $include"
  else
    breaks=$((breaks + 1))
    grep -qF "src/$file: #include $include: $rule: " "$work/out" ||
      fail "src/$file including $include not caught as a break of $rule"
  fi
done <"$work/cases"
[ "$(wc -l <"$work/out")" -eq "$breaks" ] || fail "not one line per break: $(cat "$work/out")"
for rule in $(sed -n 's/.*return "\([a-z-]*\): .*/\1/p' "$check"); do
  awk -v rule="$rule" '$3 == rule { found = 1 } END { exit !found }' "$work/cases" || fail "no case breaks the rule $rule"
done
[ "$failures" -eq 0 ] || exit 1
echo "every break caught"
