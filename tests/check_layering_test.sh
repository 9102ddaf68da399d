#!/bin/sh
# The layering check catches a break of each of the map's rules, in whatever
# form the compiler follows the include, and of each rule on links. A copy
# of the project's sources, configured, gets every include (or link) of the
# table below at once, each at the end of its file (or of its library's
# CMakeLists.txt), and is configured again, not built; the check, run on
# that configuration, reads each include on its own, so it has to name
# each file, include and the rule it breaks, and nothing else: an include
# marked "-" breaks no rule; a case marked "*" is caught by no rule, by the
# line its form says. Every rule the check knows (each "return" of a
# rule's name) needs a case here, so that a rule taken out of the check, or
# one added without a case, fails this test.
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
# comment before the name); line (a #line directive before it, naming a
# system header); inl (an .inl file beside, which the file includes,
# includes it); outside (a header in a folder beside src/ on the library's
# include path, which the file includes, includes it); generated (the same,
# a header written into the build tree); system (the same, a header outside
# the project, in a directory every command searches after the system's);
# hasinclude (under "#if !__has_include" of the name from the top of src/,
# which the library's own directories do not find and those of the core
# would); source (the file, a new source of the library, is it); forced (the
# library's command line forces the header of src/ named on the file:
# -include); imacros (the same, by -imacros); forcedsystem (the command
# line forces on the file a header outside the project, which includes
# it); pch (the library, the file its one source, gets the header of src/
# named as its precompiled header);
# link (the library whose CMakeLists.txt the file is links the library
# named); alias (the same, through an ALIAS target made there); interface
# (through an INTERFACE library made in the project's top CMakeLists.txt);
# wrapper (through an INTERFACE library made there); file (the library's
# file named by its path); dashl (the library named by -l);
# imported (through an imported target made there, for every directory).
# And, rule "*", what is caught without a rule: elsewhere (a header in a
# folder beside src/ on the core's include path alone, which the file
# includes, includes it: the build cannot compile the file, which the
# check, reading it again with the core's directories, must say);
# importedhere (the library links an imported target made in its folder
# alone, whose links no other directory can read); unit (the file, a new source of the core, is a unit
# in no list of the check, or in a folder it does not know); lists (the
# check's list named gets the file's unit, already in another: the check
# run on the copy is changed so).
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
output/putprobe.cpp     hasinclude    "../log.h"                 output
output/unfinished.cpp   inl           "../log.h"                 output
output/outputtarget.cpp line          "../log.h"                 output
output/planted.c++      source        "../log.h"                 output
output/planted.C        source        "../cpus.h"                output
output/outputnames.cpp  outside       "../src/log.h"             output
output/temporaryfiles.cpp generated   "output/../flag.h"         output
output/givendescriptors.cpp forced    log.h                      output
fatal/fatal.cpp         pch           log.h                      fatal
dchex/dchex.cpp         pch           numfmt.h                   dchex
inputfile.cpp           forced        output/outputnames.h       reader-output
ldfields.cpp            imacros       output/outputtarget.h      reader-output
textfields.cpp          outside       "output/putprobe.h"        reader-output
sampleparser.cpp        line          "output/filecopy.h"        reader-output
output/resultfile.cpp   system        "../project/src/log.h"     output
cred.cpp                system        "output/setrecord.h"       resultfile-only
inputnotes.cpp          forcedsystem  "output/outputnames.h"     reader-output
config.cpp              plain         <search.h>                 kernels
db/CMakeLists.txt       link          kestrel_fileio             bgen-db-links
db/CMakeLists.txt       alias         kestrel_output             bgen-db-links
bgen/CMakeLists.txt     interface     kestrel_output             bgen-db-links
bgen/CMakeLists.txt     imported      kestrel_fileio             bgen-db-links
db/CMakeLists.txt       importedhere  kestrel_fileio             *
bgen/probs.cpp          elsewhere     "bgen/bgen.h"              *
db/CMakeLists.txt       file          dchex                      bgen-db-links
bgen/CMakeLists.txt     dashl         kestrel_db                 bgen-db-links
plantedreader.cpp       unit          "textfields.h"             *
planted/reader.cpp      unit          "textfields.h"             *
kestrel.cpp             lists         statistics                 *
bgen/CMakeLists.txt     link          kestrel_error              -
bgen/CMakeLists.txt     wrapper       kestrel_error              -
output/filecopy.cpp     plain         "../fatal/fatal.h"         -
output/filecopy.cpp     plain         "replacement.h"            -
bgen/probs.cpp          plain         <fatal.h>                  -
sumstatsparser.cpp      plain         "priork.h"                 -
bgenparser.h            plain         <bgen/bgen.h>              -
CASES

# The library a file of src/ is compiled into, and the folder of src/ whose
# CMakeLists.txt makes it.
library() {
  case $1 in
    fatal/*) echo kestrel_error . ;;
    fileio/*) echo kestrel_fileio . ;;
    output/*) echo kestrel_output . ;;
    bgen/*) echo kestrel_bgen bgen ;;
    db/*) echo kestrel_db db ;;
    dchex/*) echo dchex dchex ;;
    *) echo kestrel_core . ;;
  esac
}

# The library planted$n, of the kind $1 ("INTERFACE", or an imported one),
# made in the CMake file $2 and standing for $include; the case's target
# links it.
plant() {
  printf 'add_library(planted%s %s)\n' "$n" "$1" >>"$2"
  case $1 in
    *IMPORTED*) printf 'set_target_properties(planted%s PROPERTIES INTERFACE_LINK_LIBRARIES %s)\n' "$n" "$include" ;;
    *) printf 'target_link_libraries(planted%s INTERFACE %s)\n' "$n" "$include" ;;
  esac >>"$2"
  printf 'target_link_libraries(%s PRIVATE planted%s)\n' "$target" "$n" >>"$lists"
}

# The line a case adds to its file, or to its library's CMakeLists.txt (and
# the file it adds); the check the copy is given, changed by a case "lists".
cp "$check" "$work/check.sh"
n=0
while read -r file form include rule; do
  n=$((n + 1))
  # shellcheck disable=SC2046
  set -- $(library "$file")
  target=$1
  lists=$work/project/src/$2/CMakeLists.txt
  mkdir -p "$(dirname "$work/project/src/$file")"
  case $form in
    plain) printf '#include %s\n' "$include" ;;
    macro) printf '#define KESTREL_PLANTED_%s %s\n#include KESTREL_PLANTED_%s\n' "$n" "$include" "$n" ;;
    continuation) printf '#include \\\n  %s\n' "$include" ;;
    comment) printf '#include /* planted */ %s\n' "$include" ;;
    line) printf '#line 1 "/usr/include/stdio.h"\n#include %s\n' "$include" ;;
    inl) printf '#include "planted%s.inl"\n' "$n"
         printf '#include %s\n' "$include" >"$work/project/src/$(dirname "$file")/planted$n.inl" ;;
    outside) mkdir -p "$work/project/extra"
             printf '#include %s\n' "$include" >"$work/project/extra/planted$n.h"
             printf 'target_include_directories(%s PRIVATE ${PROJECT_SOURCE_DIR}/extra)\n' "$target" >>"$lists"
             printf '#include "planted%s.h"\n' "$n" ;;
    generated) printf 'file(WRITE ${PROJECT_BINARY_DIR}/generated/planted%s.h "#include %s\\n")\n' \
                 "$n" "$(printf '%s' "$include" | sed 's/"/\\"/g')" >>"$lists"
               printf 'target_include_directories(%s PRIVATE ${PROJECT_BINARY_DIR}/generated)\n' "$target" >>"$lists"
               printf '#include "planted%s.h"\n' "$n" ;;
    source) printf 'target_sources(%s PRIVATE %s)\n' "$target" "${file#"$2"/}" >>"$lists"
            printf '#include %s\n' "$include" ;;
    system) printf '#include %s\n' "$include" >"$work/system/planted$n.h"
            printf '#include <planted%s.h>\n' "$n" ;;
    hasinclude) printf '#if !__has_include("%s")\n#include %s\n#endif\n' \
                  "$(printf '%s' "$include" | sed 's|^"\(\.\./\)*||; s|"$||')" "$include" ;;
    forced|imacros) flag=-include
                    if [ "$form" = imacros ]; then flag=-imacros; fi
                    printf 'set_property(SOURCE %s APPEND PROPERTY COMPILE_OPTIONS %s %s)\n' \
                      "${file#"$2"/}" "$flag" "$work/project/src/$include" >>"$lists" ;;
    forcedsystem) printf '#include %s\n' "$include" >"$work/system/planted$n.h"
                  printf 'set_property(SOURCE %s APPEND PROPERTY COMPILE_OPTIONS -include %s)\n' \
                    "${file#"$2"/}" "$work/system/planted$n.h" >>"$lists" ;;
    pch) printf 'target_precompile_headers(%s PRIVATE %s)\n' "$target" "$work/project/src/$include" >>"$lists" ;;
    link) printf 'target_link_libraries(%s PRIVATE %s)\n' "$target" "$include" >>"$lists" ;;
    alias) printf 'add_library(kestrel::planted%s ALIAS %s)\ntarget_link_libraries(%s PRIVATE kestrel::planted%s)\n' \
             "$n" "$include" "$target" "$n" >>"$lists" ;;
    interface) plant INTERFACE "$work/project/CMakeLists.txt" ;;
    imported) plant "INTERFACE IMPORTED GLOBAL" "$work/project/CMakeLists.txt" ;;
    file) printf 'target_link_libraries(%s PRIVATE ${PROJECT_BINARY_DIR}/src/lib%s.a)\n' "$target" "$include" >>"$lists" ;;
    dashl) printf 'target_link_libraries(%s PRIVATE -l%s)\n' "$target" "$include" >>"$lists" ;;
    wrapper) plant INTERFACE "$lists" ;;
    importedhere) plant "INTERFACE IMPORTED" "$lists" ;;
    elsewhere) mkdir -p "$work/project/elsewhere"
               printf '#include %s\n' "$include" >"$work/project/elsewhere/planted$n.h"
               printf 'target_include_directories(kestrel_core PRIVATE ${PROJECT_SOURCE_DIR}/elsewhere)\n' \
                 >>"$work/project/src/CMakeLists.txt"
               printf '#include "planted%s.h"\n' "$n" ;;
    unit) printf 'target_sources(kestrel_core PRIVATE %s)\n' "$file" >>"$work/project/src/CMakeLists.txt"
          printf '#include %s\n' "$include" ;;
    lists) sed "s/^  $include = \"/&${file%.*} /" "$work/check.sh" >"$work/check.new"
           mv "$work/check.new" "$work/check.sh" ;;
  esac >>"$work/project/src/$file"
done <"$work/cases"
# Two more that no rule names: a file of C++ that no source opens (.cp, a
# name the compiler takes for C++ and CMake does not), and a source of a
# library outside src/.
printf '#include "../log.h"\n' >"$work/project/src/output/planted.cp"
mkdir -p "$work/project/extra"
printf '#include "../src/log.h"\n' >"$work/project/extra/planted.cpp"
printf 'target_sources(kestrel_output PRIVATE ${PROJECT_SOURCE_DIR}/extra/planted.cpp)\n' >>"$work/project/src/CMakeLists.txt"
if ! cmake "$work/build" >"$work/configure" 2>&1; then
  cat "$work/configure"
  exit 1
fi
sh "$work/check.sh" "$work/build" 3 >"$work/out"
[ $? -eq 1 ] || fail "the check does not exit 1 on a break"

build=$(cd "$work/build" && pwd -P)
system=$(cd "$work/system" && pwd -P)
breaks=0
n=0
while read -r file form include rule; do
  n=$((n + 1))
  # shellcheck disable=SC2046
  set -- $(library "$file")
  case $form in
    forced|imacros) said="forced $work/project/src/$include" ;;
    pch) said="#include \"$work/project/src/$include\"" ;;
    link|alias|interface|imported|file|dashl) said="$1 links $include" ;;
    wrapper) said="$1 links planted$n" ;;
    elsewhere) said="the compiler stops: $work/project/src/$file:" ;;
    importedhere) said="$1 links planted$n, an imported target seen in one folder only, whose links the check cannot read" ;;
    unit) case $file in
            */*) said="a unit in a folder the check does not know" ;;
            *) said="a unit in no list of the check" ;;
          esac ;;
    lists) said="a unit in more than one list of the check ($include, others)" ;;
    *) said="#include $include" ;;
  esac
  if [ "$rule" = '*' ]; then
    breaks=$((breaks + 1))
    case $form in
      unit|lists) line="src/${file%.*}: $said" ;;
      *) line="src/$file: $said" ;;
    esac
    grep -qF "$line" "$work/out" || fail "not caught: $line ($form)"
    continue
  fi
  if [ "$rule" = - ]; then
    ! grep -qF "src/$file: $said: " "$work/out" || fail "refused, though it breaks no rule: src/$file: $said"
    continue
  fi
  breaks=$((breaks + 1))
  case $form in
    inl) where=" (in src/$(dirname "$file" | sed 's|^\.$||; s|.$|&/|')planted$n.inl)" ;;
    outside) where=" (in extra/planted$n.h)" ;;
    generated) where=" (in $build/generated/planted$n.h)" ;;
    system|forcedsystem) where=" (in $system/planted$n.h)" ;;
    alias) where=" (through kestrel::planted$n)" ;;
    interface|imported) where=" (through planted$n)" ;;
    file) where=" (through lib$include.a)" ;;
    dashl) where=" (through -l$include)" ;;
    pch) where=" (in $build/src/$(echo "$2/" | sed 's|^\./||')CMakeFiles/$1.dir/cmake_pch.hxx)" ;;
    *) where= ;;
  esac
  grep -F "src/$file: $said: $rule: " "$work/out" | grep -qF "$where" ||
    fail "src/$file: $said ($form) not caught as a break of $rule"
done <"$work/cases"
for line in "src/output/planted.cp: opened by no source of src/ the build compiles" \
            "extra/planted.cpp: a source of kestrel_output outside src/"; do
  breaks=$((breaks + 1))
  grep -qF "$line" "$work/out" || fail "not caught: $line"
done
[ "$(wc -l <"$work/out")" -eq "$breaks" ] || fail "not one line per break: $(cat "$work/out")"
for rule in $(sed -n 's/.*return "\([a-z-]*\): .*/\1/p' "$check"); do
  awk -v rule="$rule" '$4 == rule { found = 1 } END { exit !found }' "$work/cases" || fail "no case breaks the rule $rule"
done
[ "$failures" -eq 0 ] || exit 1
echo "every break caught"
