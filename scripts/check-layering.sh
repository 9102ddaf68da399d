#!/bin/sh
# Checks the layering rules of docs/ARCHITECTURE.md against the includes the
# compiler follows in the sources of src/ and the links the build makes.
# Every translation unit of src/ that the build's compile_commands.json
# lists is preprocessed with its own command, the compiler naming each
# include it meets (-dI) and each file it opens (line markers), so that an
# include through a macro, split by a line continuation, inside an included
# .inl file or after a #line directive is read as the compiler reads it; a
# file the command line forces on the source (-include or -imacros, and so
# the header of a precompiled header, which CMake makes as cmake_pch.hxx and
# forces) is read as an include of the source. Prints one line per include
# that breaks a rule, naming the file, the include (a macro expanded;
# "forced <file>" for a forced one, by either flag: what the compiler prints
# does not say which) and the name of the rule and the rule, and exits 1 if
# there is any; also exits 1, naming it, on a file of src/ that none of
# these sources opens (what it includes would go unchecked), on a source
# compiled into a target of src/ that is no file of src/, on a source its
# own command cannot read to its end (by the rule broken, where what stops
# it is an include that breaks one), on a file the compiler opens by no
# include it names and on a unit of src/ in none of the check's lists of
# units (readers, statistics, search units, the others), or in two, or in a
# folder no rule names (the rules on a list would pass a new unit by).
# Prints nothing and exits 0 otherwise.
#
# A file of src/ is a header (.h, .hh, .hpp, .hxx, .h++, .hp, .H, .HPP) or
# a source (any other name the compiler takes for C++: .cpp, .cc, .cxx,
# .c++, .cp, .C, ...; an .inl, .ipp, .tpp, .tcc); a source that another
# file includes is part of that file: its includes are the including
# file's, and are printed with it ("... (in src/output/x.inl)"). So is a
# file of the program outside src/: a file under the project or the build
# tree (a header generated into the build tree, a folder of headers beside
# src/, the precompiled header's cmake_pch.hxx), but a system library's
# header ("... (in extra/x.h)"). A unit is a path under src/ without its
# extension ("config", "output/resultfile", "fatal/fatal"); where the map
# allows one file of a unit, the rule names the file ("chol.cpp"). Any
# other file is a system header, checked against the rules of the system
# libraries (zlib, zstd, SQLite, BLAS), but for the build's version.h (made
# from src/version.h.in), the links of the include roots (the headers of
# src/ they lead to) and the refusals (the program's search.h and
# hashtable.h they stand for); a system header that includes a file of the
# program, or a system header that does (a header outside the project on
# an include path, or forced with -include or -imacros), is part of the
# file including it, as a file of the program outside src/ is ("... (in
# /opt/x/x.h)").
#
# The links: src/CMakeLists.txt has the build write, for each target of the
# project (an INTERFACE library and an imported target too, made anywhere),
# each ALIAS target one links and each name of a library of src/ by its
# file (libx.a) or for -l (-lx), every library it links (build/src/links,
# as the configuration ends); a rule on links is checked against each
# library of src/ (but an INTERFACE library, which holds no code) that a
# library of src/ links directly or through targets it may link ("src/db/CMakeLists.txt: kestrel_db links kestrel_core: ...
# (through kestrel::core)"). An imported target made in one folder only,
# for that folder, the configuration's end cannot read: a library with a
# rule on its links may not link one.
#
# Each source is preprocessed with its own command's include directories and
# none other, so that the compiler finds the files the build finds, by an
# include or by __has_include alike. Where that stops at an include the
# build does not find (a header outside a library's include roots), the
# source is read again with the include directories of the other sources of
# src/ after its own (and after the system's), so that such an include is
# named with the rule it breaks; the check fails on such a source whatever
# the second reading finds: by that rule, or else naming where the compiler
# stops. An include of a file opened before, which the compiler does not
# open again, is found in the directories the compiler says it searches
# (-v), in its order.
#
# Usage: check-layering.sh <build directory> [jobs]
# jobs: sources preprocessed at once (default: the CPUs this process may use).
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: check-layering.sh <build directory> [jobs]" >&2
  exit 2
fi
jobs=${2:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}
if [ ! -f "$1/compile_commands.json" ] || [ ! -f "$1/CMakeCache.txt" ] || [ ! -f "$1/src/links" ]; then
  echo "check-layering: $1 is no configured build (no compile_commands.json or src/links)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
project=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One script per source of src/: its command, preprocessing only; where
# that stops, again with the include directories of every source of src/
# after its own; its output is read by the program below, which is told the
# source's search path.
awk -v project="$project" -v build="$build" -v work="$work" -v refusals="$build/src/refusals" '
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
  if (index(file, project "/src/") != 1 && match(command, / -o [^ ]*CMakeFiles\/[^\/ ]*\.dir\//)) {
    # A source compiled into a target of src/ (its objects under src/ of the
    # build tree) that is no file of src/, but for the source CMake makes of
    # a precompiled header (whose header each source is read with).
    object = substr(command, RSTART + 4, RLENGTH - 4)
    if ((object ~ /^src\// || index(object, build "/src/") == 1) && file !~ /\/cmake_pch\.hxx\.cxx$/) {
      target = object
      sub(/\.dir\/$/, "", target)
      sub(/.*\//, "", target)
      printf "X\t%s\t%s\n", file, target >(work "/outside.out")
    }
  }
  if (index(file, project "/src/") == 1) {
    sources[++count] = file
    directories[count] = directory
    commands[count] = command
    searchPath(command, quote, angle)
    for (i = 1; i <= angle[0]; i++) {
      if (angle[i] == refusals || (angle[i] in known)) continue
      known[angle[i]] = 1
      others[++others[0]] = angle[i]
    }
  }
  file = ""
}
END {
  for (i = 1; i <= count; i++) {
    command = commands[i]
    # The directories of the others, for a second reading where the source\047s
    # own stops, but those the source names itself: a directory named twice
    # the compiler searches as the -idirafter one, after the system\047s,
    # which would change the source\047s own order.
    searchPath(command, quote, angle)
    split("", own)
    for (k = 1; k <= angle[0]; k++) own[angle[k]] = 1
    for (k = 1; k <= quote[0]; k++) own[quote[k]] = 1
    fallback = ""
    for (k = 1; k <= others[0]; k++) if (!(others[k] in own)) fallback = fallback " -idirafter " others[k]
    gsub(/ -o [^ ]+/, "", command)
    # A precompiled header (clang loads it by this flag) is read as the text
    # it was made from, which the command also names (-include).
    gsub(/ -Xclang -include-pch -Xclang [^ ]+/, "", command)
    sub(/ -c /, " ", command)
    read = " -E -dI -v -o - 2>\"$1.err\" | grep \047^#\047 | awk -v main=\047" sources[i] "\047 -v id=" i " -f \"$2\" >\"$1.out\""
    script = work "/" i ".sh"
    print "cd \047" directories[i] "\047 || exit 1" >script
    print command read >script
    # Where the build stops (an include its directories do not find), read
    # again with the others\047 after its own, to name what that include breaks.
    print "if grep -q \047fatal error\047 \"$1.err\"; then" >script
    print "  awk -v main=\047" sources[i] "\047 -v cwd=\047" directories[i] "\047 -f \"$4\" \"$1.err\" >\"$1.stop\"" >script
    print "  " command fallback read >script
    print "  if grep -q \047fatal error\047 \"$1.err\"; then" >script
    print "    printf \047F\\t%s\\t%s\\n\047 \047" sources[i] "\047 \"$(grep -m 1 \047fatal error\047 \"$1.err\")\" >>\"$1.out\"" >script
    print "  else" >script
    print "    cat \"$1.stop\" >>\"$1.out\"" >script
    print "  fi" >script
    print "fi" >script
    print "awk -v id=" i " -v cwd=\047" directories[i] "\047 -f \"$3\" \"$1.err\" >>\"$1.out\"" >script
    close(script)
  }
  if (count == 0) { print "check-layering: no source of src/ in the build" > "/dev/stderr"; exit 2 }
}' "$build/compile_commands.json"

# What one source's preprocessing says, as records:
#   T <the source>; O <file opened>; E <including file> <include as read> <file opened>;
#   E <the source> forced <file opened> for a file the command line forces
#   (-include or -imacros, and so a precompiled header) on the source: the
#   compiler opens it from "<command-line>", before the source's first line;
#   M <the source> <the compiler's message> <including file> <include>
#   where the source's own command stops (the last two empty but for an
#   include it does not find), read again with the others' directories;
#   S <the source's number> <including file> <include as read> for an
#   include of a file opened before (the compiler opens it once), found below;
#   U <the source> <file opened> for a file opened by no include the compiler
#   named (a compiler that does not name them would leave them unchecked);
#   D <the source's number> Q|A <directory> for each directory the compiler
#   searches, in its order, for a quoted include (after the including file's
#   own) and for every include (-v: the command's, the compiler's own, then
#   those -idirafter adds).
# The including file is the one the compiler has open, whatever name a #line
# directive gives it: a marker that opens a file (flag 1) enters it, one
# that returns (flag 2) leaves for the file that included it, and any other
# names the file open until the source's first line, and nothing after.
cat >"$work/read.awk" <<'READ'
function program(path) { return path ~ /^[^<]/ }
BEGIN { print "T\t" main; current = main }
function settle() {
  if (pending && program(from)) print "S\t" id "\t" from "\t" written
  pending = 0
}
/^# [0-9]+ "/ {
  match($0, /"[^"]*"/)
  path = substr($0, RSTART + 1, RLENGTH - 2)
  flags = substr($0, RSTART + RLENGTH)
  if (flags ~ /^ 1( |$)/) {
    if (pending && program(from)) print "E\t" from "\t" written "\t" path
    else if (!program(current) && program(path)) print "E\t" main "\tforced\t" path
    else if (!pending && program(current) && program(path)) print "U\t" main "\t" path
    pending = 0
    print "O\t" path
    within[++depth] = current
    current = path
  } else if (flags ~ /^ 2( |$)/) {
    settle()
    for (k = depth; k > 0 && within[k] != path; k--) ;
    if (k > 0) depth = k
    current = depth ? within[depth--] : path
  } else if (!begun) {
    if (!program(path)) current = path
    else if (!program(current)) { current = main; begun = 1 }
  }
  next
}
/^#[ \t]*(include|include_next|import)[ \t]*["<]/ {
  settle()
  match($0, /"[^"]*"|<[^>]*>/)
  written = substr($0, RSTART, RLENGTH)
  from = current
  pending = 1
}
END { settle() }
READ
cat >"$work/search.awk" <<'SEARCH'
/^#include "\.\.\." search starts here:/ { kind = "Q"; next }
/^#include <\.\.\.> search starts here:/ { kind = "A"; next }
/^End of search list\./ { kind = ""; next }
kind != "" && /^ / {
  dir = substr($0, 2)
  sub(/ \(framework directory\)$/, "", dir)
  print "D\t" id "\t" kind "\t" (dir ~ /^\// ? dir : cwd "/" dir)
}
SEARCH
cat >"$work/stop.awk" <<'STOP'
/fatal error/ && !stopped {
  stopped = 1
  file = name = ""
  if (match($0, /:[0-9]+:[0-9]+: fatal error: /)) {
    file = substr($0, 1, RSTART - 1)
    rest = substr($0, RSTART + RLENGTH)
    if (match(rest, /: No such file or directory$/)) name = substr(rest, 1, RSTART - 1)
    else if (rest ~ /^'.*' file not found$/) name = substr(rest, 2, length(rest) - 17)
    if (name == "") file = ""
    else if (file !~ /^\//) file = cwd "/" file
  }
  print "M\t" main "\t" $0 "\t" file "\t" name
}
STOP

ls "$work" | sed -n 's/\.sh$//p' |
  (cd "$work" && xargs -P "$jobs" -I '{}' sh '{}.sh' "$work/{}" "$work/read.awk" "$work/search.awk" "$work/stop.awk")
cat "$work"/*.out >"$work/records"

# An include of a file opened before: the first of the directories its
# source's compiler searches that has it (for a quoted one, the including
# file's own first). Sources searching the same directories share their
# answers; every place tried is looked at once.
grep '^[SD]' "$work/records" | LC_ALL=C awk -F '\t' -v work="$work" '
function directoryOf(path) { return sub(/\/[^\/]*$/, "", path) ? path : "." }
$1 == "D" { if ($3 == "Q") quote[$2] = quote[$2] "\t" $4; else angle[$2] = angle[$2] "\t" $4; next }
{ includes[$2 "\t" $3 "\t" $4] = 1 }
END {
  printf "" >(work "/places")
  for (include in includes) {
    split(include, part, "\t")
    if (!((quote[part[1]], angle[part[1]]) in path)) path[quote[part[1]], angle[part[1]]] = ++paths
    key = path[quote[part[1]], angle[part[1]]] "\t" part[2] "\t" part[3]
    if (key in tries) continue
    name = substr(part[3], 2, length(part[3]) - 2)
    if (name ~ /^\//) {
      n = 1
      dir[1] = name
    } else {
      n = split(substr((part[3] ~ /^"/ ? "\t" directoryOf(part[2]) quote[part[1]] : "") angle[part[1]], 2), dir, "\t")
      for (i = 1; i <= n; i++) dir[i] = dir[i] "/" name
    }
    tries[key] = n
    for (i = 1; i <= n; i++) {
      try[key, i] = dir[i]
      if (!(dir[i] in asked)) { asked[dir[i]] = 1; print dir[i] >(work "/places") }
    }
  }
  close(work "/places")
  system("tr \047\\n\047 \047\\0\047 <\047" work "/places\047 | xargs -0 -r sh -c \047find -L \"$@\" -maxdepth 0 -type f 2>/dev/null\047 sh >\047" work "/found\047")
  while ((getline place <(work "/found")) > 0) there[place] = 1
  for (key in tries) {
    split(key, part, "\t")
    found = ""
    for (i = 1; i <= tries[key] && found == ""; i++) if (try[key, i] in there) found = try[key, i]
    print "E\t" part[2] "\t" part[3] "\t" found
  }
}' >>"$work/records"

# Every file named, with the path it has with no link and no "." or "..".
awk -F '\t' '$1 != "S" && $1 != "F" { print $2; if ($1 == "E" || $1 == "M") print $4 }' "$work/records" |
  grep '^/' | LC_ALL=C sort -u >"$work/paths" || true
tr '\n' '\0' <"$work/paths" | xargs -0 realpath -m -- | paste "$work/paths" - >"$work/real"
(cd "$project/src" && find . -type f | sed 's|^\./||') >"$work/tree"

LC_ALL=C awk -F '\t' -v top="$(cd "$project/src" && pwd -P)" -v generated="$(cd "$build/src" && pwd -P)" \
  -v project="$(cd "$project" && pwd -P)" -v build="$(cd "$build" && pwd -P)" -v sourceDir="$project/src" '
# Groups of units, as the map names them.
BEGIN {
  readers = "sumstatsparser corrparser bcorreader ldfields bgenparser bgenindexparser sampleparser linechecks inputfile inputnotes textfields"
  statistics = "config chol postk priork topconfigs configposterior normalrng snps cred condz configparser"
  searchunits = "search searchcond move configs neighborhood hashtable datasetwork"
  # Every unit at the top of src/ is in one of the three lists above or in
  # this one, the units no rule on a list names as such (a new unit in none
  # fails the check, so that a new reader cannot pass the readers\047 rules
  # by); a unit in a folder is its folder\047s, which the rules name.
  others = "corrdata cpus data flag hugepages kestrel log logmath masterfile meta numfmt regionfiles sumstatsdata team version"
  folders = "fatal fileio output bgen db dchex"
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
# A header, by the names the compiler takes for one; a file of code, by the
# names of a header, of a file made to be included, or of a C++ source.
function header(path) { return path ~ /\.(h|hh|hpp|hxx|h\+\+|hp|H|HPP)$/ }
function code(path) {
  return header(path) || path ~ /\.(inl|ipp|tpp|tcc|c|cc|cp|cpp|cxx|c\+\+|C|CPP|ixx|cppm|mpp)$/
}
# A file of src/ as printed; a file outside src/ as under the project, or
# in full.
function shown(f) {
  if (f !~ /^[@!]/) return "src/" f
  f = substr(f, 2)
  return index(f, project "/") == 1 ? substr(f, length(project) + 2) : f
}

# The file of src/ a path leads to; "@" and the path, for a file of the
# program outside src/ (under the project or the build tree, but a system
# library\047s header); "!" and the path, for a system header.
function fileOf(path,    r, name) {
  r = real[path]
  if (r == "") return ""
  if (index(r, top "/") == 1) return substr(r, length(top) + 2)
  if (index(r, generated "/refusals/") == 1) {
    name = substr(r, length(generated) + 11)
    return (name in tree) ? name : ""
  }
  if (index(r, generated "/") == 1) {
    name = substr(r, length(generated) + 2)
    if ((name ".in") in tree) return name
  }
  if (library(r) == "" && (index(r, project "/") == 1 || index(r, build "/") == 1)) return "@" r
  return "!" r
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

# The rule that library l (its sources in folder d) breaks by linking the
# library m of the program, or "".
function linkRule(l, d, m) {
  if ((d == "bgen" || d == "db") && m != "kestrel_error") return "bgen-db-links: bgen/ and db/ link, of the program, only kestrel_error"
  return ""
}

# The includes of file f, and of each source f includes, each file of the
# program outside src/ it includes and each system header it includes that
# leads to a file of the program, checked as f\047s.
function check(f, x, via,    u, d, i, t, rule, line) {
  u = unitOf(f)
  d = folder(f)
  within[f, x] = 1
  for (i = 1; i <= edges[x]; i++) {
    t = to[x, i]
    if (t ~ /^@/) rule = ""
    else if (t == "" || t ~ /^!/) rule = systemRule(f, d, library(named[x, i]))
    else rule = (unitOf(t) == u) ? "" : programRule(f, u, d, unitOf(t), folder(unitOf(t)))
    if (rule != "") {
      broken[x, named[x, i]] = 1
      line = "src/" f ": " written[x, i] ": " rule (via == "" ? "" : " (in " shown(via) ")")
      if (!(line in reported)) { reported[line] = 1; print line }
      status = 1
    }
    if (t == "" || ((f, t) in within)) continue
    if (t ~ /^@/ || (t ~ /^!/ && (t in leads)) || (t !~ /^!/ && !header(t))) check(f, t, t)
  }
}

# The system headers that include a file of the program, or a system header
# that leads to one (a header outside the project, on an include path or
# forced, can include a header of src/ as well as a file of src/ can).
function findLeads(    x, i, t, users, queue, head, tail, who, n, k) {
  head = tail = 0
  for (x in edges) {
    if (x !~ /^!/) continue
    for (i = 1; i <= edges[x]; i++) {
      t = to[x, i]
      if (t ~ /^!/) users[t] = users[t] SUBSEP x
      else if (t != "" && !(x in leads)) { leads[x] = 1; queue[++tail] = x }
    }
  }
  while (head < tail) {
    n = split(users[queue[++head]], who, SUBSEP)
    for (k = 2; k <= n; k++) if (!(who[k] in leads)) { leads[who[k]] = 1; queue[++tail] = who[k] }
  }
}

# Each unit of src/ (a header, or a source the build compiles, but a file
# another includes as its own part) in exactly one list of units, or in a
# folder the rules name.
function checkUnits(    f, u, d, lists) {
  for (f in tree) {
    if (!(header(f) || (f in sources)) || (unitOf(f) in classed)) continue
    u = unitOf(f)
    classed[u] = 1
    d = folder(u)
    if (d != "") {
      if (member(d, folders)) continue
      print "src/" u ": a unit in a folder the check does not know (" folders "), which the rules on folders pass by"
      status = 1
      continue
    }
    lists = ""
    if (member(u, readers)) lists = lists ", readers"
    if (member(u, statistics)) lists = lists ", statistics"
    if (member(u, searchunits)) lists = lists ", searchunits"
    if (member(u, others)) lists = lists ", others"
    if (lists == "")
      print "src/" u ": a unit in no list of the check (readers, statistics, searchunits, others), which the rules on those lists pass by"
    else if (index(substr(lists, 3), ","))
      print "src/" u ": a unit in more than one list of the check (" substr(lists, 3) ")"
    else continue
    status = 1
  }
}

# The libraries of the program that library l (its sources in folder d)
# links, directly or through other targets (of the program or not: an
# INTERFACE library, an ALIAS, an imported target) that it may link,
# checked against the rules. The links of an imported target seen in one
# folder only the check cannot read: where a rule limits what l links, such
# a target is a failure.
function checkLinks(l, d,    queue, head, tail, through, words, n, i, x, m, rule, list) {
  head = tail = 0
  queue[++tail] = l
  through[l] = ""
  while (head < tail) {
    x = queue[++head]
    list = links[x]
    gsub(/::/, "@@", list)
    n = split(list, words, /[^A-Za-z0-9_.+@-]+/)
    for (i = 1; i <= n; i++) {
      m = words[i]
      gsub(/@@/, "::", m)
      if (!(m in links) || (m in through)) continue
      through[m] = (x == l) ? "" : x
      rule = (m in program) ? linkRule(l, d, m) : ""
      if (links[m] == "?" && linkRule(l, d, "") != "")
        print "src/" (d == "" ? "" : d "/") "CMakeLists.txt: " l " links " m ", an imported target seen in one folder only, whose links the check cannot read" (through[m] == "" ? "" : " (through " through[m] ")")
      else if (rule == "") {
        queue[++tail] = m
        continue
      }
      else print "src/" (d == "" ? "" : d "/") "CMakeLists.txt: " l " links " m ": " rule (through[m] == "" ? "" : " (through " through[m] ")")
      status = 1
    }
  }
}

FILENAME == ARGV[1] {
  tree[$0] = 1
  if ($0 ~ /\.h\.in$/) tree[substr($0, 1, length($0) - 3)] = 1
  next
}
FILENAME == ARGV[2] { real[$1] = $2; next }
FILENAME == ARGV[3] {
  links[$1] = $3
  # A library of src/ that holds code (an INTERFACE library only passes on
  # what it links).
  if ($4 != "INTERFACE_LIBRARY" && ($2 == sourceDir || index($2, sourceDir "/") == 1)) {
    program[$1] = 1
    linkFolder[$1] = folder(substr($2 "/", length(sourceDir) + 2))
  }
  next
}
$1 == "T" { f = fileOf($2); opened[f] = sources[f] = 1; next }
$1 == "O" { f = fileOf($2); if (f != "" && f !~ /^[@!]/) opened[f] = 1; next }
$1 == "X" { print shown("@" real[$2]) ": a source of " $3 " outside src/, whose includes no rule reads"; status = 1; next }
$1 == "F" { print "src/" fileOf($2) ": the compiler stops: " $3; status = 1; next }
$1 == "M" { stop[$2] = $3; stopFile[$2] = $4; stopName[$2] = $5; next }
$1 == "U" { print "src/" fileOf($2) ": the compiler opens " $3 " by no include it names"; status = 1; next }
$1 == "E" {
  f = fileOf($2)
  if (f == "") next
  t = ($4 == "") ? "" : fileOf($4)
  w = ($3 == "forced") ? "forced " $4 : "#include " $3
  if ((f, w, t) in seen) next
  seen[f, w, t] = 1
  n = ++edges[f]
  written[f, n] = w
  named[f, n] = ($3 == "forced") ? $4 : substr($3, 2, length($3) - 2)
  to[f, n] = t
}
END {
  for (l in program) checkLinks(l, linkFolder[l])
  findLeads()
  for (f in opened) if (header(f) || (f in sources)) check(f, f, "")
  checkUnits()
  # A source its own command cannot read to its end fails the check: by the
  # rule the include the build does not find breaks, or else as it stops.
  for (s in stop) {
    if (stopName[s] != "" && ((fileOf(stopFile[s]), stopName[s]) in broken)) continue
    print "src/" fileOf(s) ": the compiler stops: " stop[s]
    status = 1
  }
  for (f in tree) {
    if (code(f) && !(f in opened)) {
      print "src/" f ": opened by no source of src/ the build compiles, so what it includes goes unchecked"
      status = 1
    }
  }
  exit status
}' "$work/tree" "$work/real" "$build/src/links" "$work/records" >"$work/report" || status=$?
LC_ALL=C sort "$work/report"
exit "${status:-0}"
