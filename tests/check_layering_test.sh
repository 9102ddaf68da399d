#!/bin/sh
# The layering check (scripts/check-layering.sh) fails on a break of each of
# the map's rules: a file of a copy of src/ gets one include that breaks a
# rule (one file at a time), and the check has to fail and name the file and
# the include.
# Usage: check_layering_test.sh <source dir of the project>
set -u
project=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cp -R "$project/src" "$work/src"
# The copy as it is passes, so that each failure below is the break's.
if ! "$project/scripts/check-layering.sh" "$work/src"; then
  echo "the copy of src/ fails before any change"
  exit 1
fi
# file that gets the include : the include
while read -r file include; do
  cp "$project/src/$file" "$work/src/$file"
  printf '#include "%s"\n' "$include" >>"$work/src/$file"
  if out=$("$project/scripts/check-layering.sh" "$work/src"); then
    echo "not caught: src/$file including $include"
    failures=$((failures + 1))
  elif ! printf '%s\n' "$out" | grep -qF "src/$file: #include \"$include\""; then
    echo "caught without naming src/$file and $include: $out"
    failures=$((failures + 1))
  fi
  cp "$project/src/$file" "$work/src/$file"
done <<'CASES'
config.cpp searchdriver.h
chol.cpp team.h
configposterior.h move.h
dchex/dchex.cpp searchdriver.h
corrparser.cpp cred.h
sumstatsparser.cpp config.h
linechecks.cpp configstore.h
inputfile.cpp output/resultfile.h
log.cpp output/resultfile.h
flag.cpp output/outputnames.h
fileio/paths.cpp log.h
fileio/filebuf.h flag.h
fileio/posixio.cpp fatal.h
fatal.cpp log.h
fatal.h fileio/filebuf.h
bgen/bgen.cpp data.h
db/dberror.cpp flag.h
output/resultfile.cpp log.h
searchdriver.cpp output/resultfile.h
cred.cpp output/replacement.h
snps.h bgen/bgen.h
meta.cpp team.h
CASES
[ "$failures" -eq 0 ] || exit 1
echo "every break caught"
