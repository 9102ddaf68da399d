#!/bin/sh
# Checks the layering rules of docs/ARCHITECTURE.md against the includes the
# compiler follows in the sources of src/. Every translation unit of src/
# that the build's compile_commands.json lists is preprocessed with its own
# command, the compiler naming each include it meets (-dI) and each file it
# opens (line markers), so that an include through a macro, split by a line
# continuation or inside an included .inl file is read as the compiler
# reads it. Prints one line per include that breaks a rule, naming the file,
# the include (a macro expanded) and the name of the rule and the rule, and
# exits 1 if there is any; also exits 1, naming it, on a file of src/ that
# none of these sources opens (what it includes would go unchecked), on a
# source the compiler cannot read to its end and on a file the compiler
# opens by no include it names. Prints nothing and exits 0 otherwise.
#
# A file of src/ is a header (.h, .hh, .hpp, .hxx) or a source; a source
# that another file includes (an .inl, .ipp, .tpp or .cpp) is part of that
# file: its includes are the including file's, and are printed with it
# ("... (in src/output/x.inl)"). A unit is a path under src/ without its
# extension ("config", "output/resultfile", "fatal/fatal"); where the map
# allows one file of a unit, the rule names the file ("chol.cpp"). A file
# outside src/ is a system header, checked only against the rules of the
# system libraries (zlib, zstd, SQLite, BLAS), but for the build's version.h
# (made from src/version.h.in), the links of the include roots (the headers
# of src/ they lead to) and the refusals (the program's search.h and
# hashtable.h they stand for).
#
# An include the build would not find (a header outside a library's include
# roots) is read all the same: each source is preprocessed with the include
# directories of the other sources of src/ after its own, so that such an
# include is named with the rule it breaks, as the build refuses it.
#
# Usage: check-layering.sh <build directory> [jobs]
# jobs: sources preprocessed at once (default: the CPUs this process may use).
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: check-layering.sh <build directory> [jobs]" >&2
  exit 2
fi
jobs=${2:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}
if [ ! -f "$1/compile_commands.json" ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "check-layering: $1 is no configured build (no compile_commands.json)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
project=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One script per source of src/: its command, preprocessing only, with the
# include directories of every source of src/ after its own; its output is
# read by the program below, which is told the source's search path.
awk -v project="$project" -v work="$work" -v refusals="$build/src/refusals" '
function field(line) {
  sub(/^[ \t]*"[a-z]*": "/, "", line)
  sub(/",?[ \t]*$/, "", line)
  gsub(/\\"/, "\"", line)
  gsub(/\\\\/, "\\", line)
  return line
}
# The include directories of a command, by kind: quote (-iquote), angle
# (-I, -isystem, -idirafter; the system directories of the compiler are not
# named and hold no file of the program).
function searchPath(command, quote, angle,    n, word, i, flag, dir) {
  n = split(command, word, " ")
  angle[0] = quote[0] = 0
  for (i = 1; i <= n; i++) {
    if (match(word[i], /^-(iquote|isystem|idirafter|I)/)) {
      flag = substr(word[i], 1, RLENGTH)
      dir = substr(word[i], RLENGTH + 1)
      if (dir == "" && i < n) dir = word[++i]
      if (flag == "-iquote") quote[++quote[0]] = dir
      else angle[++angle[0]] = dir
    }
  }
}
/^[ \t]*"directory": / { directory = field($0) }
/^[ \t]*"command": / { command = field($0) }
/^[ \t]*"file": / { file = field($0) }
/^[ \t]*}/ {
  if (index(file, project "/src/") == 1) {
    sources[++count] = file
    directories[count] = directory
    commands[count] = command
    searchPath(command, quote, angle)
    for (i = 1; i <= angle[0]; i++) {
      if (angle[i] == refusals || (angle[i] in known)) continue
      known[angle[i]] = 1
      fallback = fallback " -idirafter " angle[i]
    }
  }
  file = ""
}
END {
  for (i = 1; i <= count; i++) {
    command = commands[i]
    gsub(/ -o [^ ]+/, "", command)
    sub(/ -c /, " ", command)
    command = command fallback
    searchPath(command, quote, angle)
    quotes = angles = ""
    for (k = 1; k <= quote[0]; k++) quotes = quotes " " quote[k]
    for (k = 1; k <= angle[0]; k++) angles = angles " " angle[k]
    script = work "/" i ".sh"
    print "cd \047" directories[i] "\047 || exit 1" >script
    print command " -E -dI -o - 2>\"$1.err\" | grep \047^#\047 |" >script
    print "  awk -v main=\047" sources[i] "\047 -v quotes=\047" quotes "\047 -v angles=\047" angles "\047 -f \"$2\" >\"$1.out\"" >script
    print "if grep -q \047fatal error\047 \"$1.err\"; then" >script
    print "  printf \047F\\t%s\\t%s\\n\047 \047" sources[i] "\047 \"$(grep -m 1 \047fatal error\047 \"$1.err\")\" >>\"$1.out\"" >script
    print "fi" >script
    close(script)
  }
  if (count == 0) { print "check-layering: no source of src/ in the build" > "/dev/stderr"; exit 2 }
}' "$build/compile_commands.json"

# What one source's preprocessing says, as records:
#   T <the source>; O <file opened>; E <including file> <include as read> <file opened>;
#   S <including file> <include as read> <directories to look in> for an
#   include of a file opened before (the compiler opens it once), found below;
#   U <the source> <file opened> for a file opened by no include the compiler
#   named (a compiler that does not name them would leave them unchecked).
cat >"$work/read.awk" <<'READ'
function program(path) { return path ~ /^[^<]/ }
function directoryOf(path) { return sub(/\/[^\/]*$/, "", path) ? path : "." }
BEGIN { print "T\t" main; current = main }
function settle() {
  if (pending && program(from))
    print "S\t" from "\t" written "\t" (quoted ? directoryOf(from) quotes : "") angles
  pending = 0
}
/^# [0-9]+ "/ {
  match($0, /"[^"]*"/)
  path = substr($0, RSTART + 1, RLENGTH - 2)
  flags = substr($0, RSTART + RLENGTH)
  if (flags ~ /^ 1( |$)/) {
    if (pending && program(from)) print "E\t" from "\t" written "\t" path
    else if (!pending && program(current) && program(path)) print "U\t" main "\t" path
    pending = 0
    print "O\t" path
  } else if (flags ~ /^ 2( |$)/) {
    settle()
  }
  current = path
  next
}
/^#[ \t]*(include|include_next|import)[ \t]*["<]/ {
  settle()
  match($0, /"[^"]*"|<[^>]*>/)
  written = substr($0, RSTART, RLENGTH)
  quoted = substr(written, 1, 1) == "\""
  from = current
  pending = 1
}
END { settle() }
READ

ls "$work" | sed -n 's/\.sh$//p' | (cd "$work" && xargs -P "$jobs" -I '{}' sh '{}.sh' "$work/{}" "$work/read.awk")
cat "$work"/*.out >"$work/records"

# An include of a file opened before: the first of its directories that has it.
grep '^S' "$work/records" | LC_ALL=C sort -u | while IFS='	' read -r kind from written dirs; do
  name=${written#?}
  name=${name%?}
  found=
  case $name in
    /*) [ ! -f "$name" ] || found=$name ;;
    *) for dir in $dirs; do
         if [ -f "$dir/$name" ]; then found=$dir/$name; break; fi
       done ;;
  esac
  printf 'E\t%s\t%s\t%s\n' "$from" "$written" "$found"
done >>"$work/records"

# Every file named, with the path it has with no link and no "." or "..".
awk -F '\t' '$1 != "S" && $1 != "F" { print $2; if ($1 == "E") print $4 }' "$work/records" |
  grep '^/' | LC_ALL=C sort -u >"$work/paths" || true
tr '\n' '\0' <"$work/paths" | xargs -0 realpath -m -- | paste "$work/paths" - >"$work/real"
(cd "$project/src" && find . -type f | sed 's|^\./||') >"$work/tree"

LC_ALL=C awk -F '\t' -v top="$(cd "$project/src" && pwd -P)" -v generated="$(cd "$build/src" && pwd -P)" '
# Groups of units, as the map names them.
BEGIN {
  readers = "sumstatsparser corrparser ldfields bgenparser bgenindexparser sampleparser linechecks inputfile inputnotes textfields"
  statistics = "config chol postk priork topconfigs configposterior normalrng snps cred condz configparser"
  searchunits = "search searchcond move configs neighborhood hashtable datasetwork"
  # What a kernel may not see: the search driver, its steps and store, the
  # team (configs.h, the records a kernel fills, it may).
  kernels = "config chol configposterior normalrng logmath"
  unseen = "search searchcond move neighborhood hashtable datasetwork team"
  teamusers = "kestrel datasetwork search move configs hashtable topconfigs cred corrparser bgenparser"
  # Beyond output/resultfile.h: main, the dataset work (the one commit) and
  # the start-up checks of the master file.
  writerusers = "kestrel datasetwork masterfile"
  status = 0
}

function member(x, list) { return index(" " list " ", " " x " ") > 0 }
function folder(path) { return index(path, "/") ? substr(path, 1, index(path, "/") - 1) : "" }
function unitOf(path) {
  sub(/\.in$/, "", path)
  sub(/\.[^.\/]*$/, "", path)
  return path
}
function header(path) { return path ~ /\.(h|hh|hpp|hxx)$/ }
function code(path) { return path ~ /\.(h|hh|hpp|hxx|inl|ipp|tpp|tcc|c|cc|cpp|cxx)$/ }

# The file of src/ a path leads to, or "" for a system header.
function fileOf(path,    r, name) {
  r = real[path]
  if (index(r, top "/") == 1) return substr(r, length(top) + 2)
  if (index(r, generated "/refusals/") == 1) {
    name = substr(r, length(generated) + 11)
    return (name in tree) ? name : ""
  }
  if (index(r, generated "/") == 1) {
    name = substr(r, length(generated) + 2)
    return ((name ".in") in tree) ? name : ""
  }
  return ""
}

# The system library a header belongs to, by its file name.
function library(name) {
  sub(/.*\//, "", name)
  if (name ~ /^(zlib|zconf|zstd|zstd_errors|zdict)\.h$/) return "zlib"
  if (name ~ /^sqlite3(ext)?\.h$/) return "sqlite"
  if (name ~ /^(cblas.*|f77blas|openblas.*|blas.*)\.h$/) return "blas"
  return ""
}

# The rule that file f (unit u, folder d) breaks by including unit t (folder
# td), or "". One rule a line, each named.
function programRule(f, u, d, t, td) {
  if (d == "fatal" && td != "fatal") return "fatal: the fatal path includes nothing of the program"
  if (f == "logmath.h" || f == "numfmt.h") return "helpers: logmath.h and numfmt.h include nothing of the program"
  if (d == "fileio" && td != "fileio") return "fileio: the file helpers include only their own folder"
  if ((d == "bgen" || d == "db") && td != d && td != "fatal") return "bgen-db: bgen/ and db/ include only their own folder and fatal.h"
  if (d == "dchex") return "dchex: dchex/ includes nothing of the program"
  if (d == "output" && td != "output" && td != "fileio" && td != "fatal") return "output: the result writer includes only output/, fileio/ and fatal.h"
  if (td == "bgen" && d != "bgen" && f != "bgenparser.h") return "bgen-users: in the core, bgenparser.h alone includes bgen/"
  if (td == "db" && d != "db" && f != "bgenindexparser.h") return "db-users: in the core, bgenindexparser.h alone includes db/"
  if (td == "dchex" && d != "dchex" && f != "chol.cpp") return "dchex-users: in the core, chol.cpp alone includes dchex/"
  if (member(u, kernels) && member(t, unseen)) return "kernels: a kernel includes neither the team nor the search"
  if (member(u, readers) && member(t, statistics) && !(u == "sumstatsparser" && t == "priork")) return "reader-statistics: a reader includes no statistics unit (the Z-file reader only priork.h)"
  if (member(u, readers) && (member(t, searchunits) || t == "data")) return "reader-search: a reader includes no search unit and not data.h"
  if ((u == "textfields" || u == "inputnotes") && member(t, readers) && t != "textfields") return "reader-helpers: textfields includes no other reader, inputnotes only textfields.h"
  if (td == "output" && (member(u, readers) || u == "log" || u == "flag")) return "reader-output: the readers, log and flag include nothing of output/"
  if (td == "output" && (u == "search" || u == "searchcond")) return "search-output: the search includes nothing of output/"
  if (td == "output" && d != "output" && t != "output/resultfile" && !member(u, writerusers)) return "resultfile-only: beyond resultfile.h, only kestrel.cpp, datasetwork and masterfile include output/"
  if (t == "team" && !member(u, teamusers)) return "team: the team is entered only by the units the map names"
  return ""
}

# The rule that file f (folder d) breaks by including a header of system
# library lib, or "".
function systemRule(f, d, lib) {
  if (lib == "zlib" && d != "bgen") return "zlib-zstd: only bgen/ sees zlib and zstd"
  if (lib == "sqlite" && d != "db") return "sqlite: only db/ sees SQLite"
  if (lib == "blas" && d != "dchex") return "blas: only dchex/ sees BLAS"
  return ""
}

# The includes of file f, and of each source f includes, checked as f s.
function check(f, x, via,    u, d, i, t, rule, line) {
  u = unitOf(f)
  d = folder(f)
  within[f, x] = 1
  for (i = 1; i <= edges[x]; i++) {
    t = to[x, i]
    if (t != "") rule = (unitOf(t) == u) ? "" : programRule(f, u, d, unitOf(t), folder(unitOf(t)))
    else rule = systemRule(f, d, library(substr(written[x, i], 2, length(written[x, i]) - 2)))
    if (rule != "") {
      line = "src/" f ": #include " written[x, i] ": " rule (via == "" ? "" : " (in src/" via ")")
      if (!(line in reported)) { reported[line] = 1; print line }
      status = 1
    }
    if (t != "" && !header(t) && !((f, t) in within)) check(f, t, t)
  }
}

FILENAME == ARGV[1] {
  tree[$0] = 1
  if ($0 ~ /\.h\.in$/) tree[substr($0, 1, length($0) - 3)] = 1
  next
}
FILENAME == ARGV[2] { real[$1] = $2; next }
$1 == "T" { f = fileOf($2); opened[f] = sources[f] = 1; next }
$1 == "O" { f = fileOf($2); if (f != "") opened[f] = 1; next }
$1 == "F" { print "src/" fileOf($2) ": the compiler stops: " $3; status = 1; next }
$1 == "U" { print "src/" fileOf($2) ": the compiler opens " $3 " by no include it names"; status = 1; next }
$1 == "E" {
  f = fileOf($2)
  if (f == "") next
  t = ($4 == "") ? "" : fileOf($4)
  if ((f, $3, t) in seen) next
  seen[f, $3, t] = 1
  n = ++edges[f]
  written[f, n] = $3
  to[f, n] = t
}
END {
  for (f in opened) if (header(f) || (f in sources)) check(f, f, "")
  for (f in tree) {
    if (code(f) && !(f in opened)) {
      print "src/" f ": opened by no source of src/ the build compiles, so what it includes goes unchecked"
      status = 1
    }
  }
  exit status
}' "$work/tree" "$work/real" "$work/records" >"$work/report" || status=$?
LC_ALL=C sort "$work/report"
exit "${status:-0}"
