#!/bin/sh
# Checks the layering rules of docs/ARCHITECTURE.md against the includes of
# the sources under src/ (or under the directory given as the first argument,
# laid out as src/). Prints one line per include that breaks a rule, naming
# the file, the include as written, the rule's name and the rule, and exits 1
# if there is any; prints nothing and exits 0 otherwise.
#
# Every include is read, quoted or in angle brackets. One that names a file
# of the tree is a program include: a quoted name is looked for beside the
# including file, then from the root of src/; a name in angle brackets from
# the root only; "." and ".." are resolved on the way ("fileio/../log.h" in
# output/ is log.h). Any other include is a system header, checked only
# against the rule of the system libraries (zlib, zstd, SQLite, BLAS).
#
# A unit is a path under src/ without its extension ("config",
# "output/resultfile"); where the map allows one file of a unit, the rule
# names the file ("chol.cpp").
set -eu

root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
if [ ! -d "$root" ]; then
  echo "check-layering: no directory $root" >&2
  exit 2
fi
root=$(cd "$root" && pwd)
cd "$root"
find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h.in' \) |
  sed 's|^\./||' | LC_ALL=C sort |
  LC_ALL=C awk -v top="${root##*/}" '
# Groups of units, as the map names them.
BEGIN {
  readers = "sumstatsparser corrparser bgenparser bgenindexparser sampleparser linechecks inputfile inputnotes textfields"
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

# path with "." and ".." resolved, relative to the root of src/; "" when it
# leaves the tree.
function resolve(path,    n, parts, out, k, i, result) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (k > 0 && out[k] != "..") k--; else out[++k] = ".."; continue }
    out[++k] = parts[i]
  }
  # Out of the root and back into it by its name.
  i = 1
  if (k >= 2 && out[1] == ".." && out[2] == top) i = 3
  result = ""
  for (; i <= k; i++) {
    if (out[i] == "..") return ""
    result = result (result == "" ? "" : "/") out[i]
  }
  return result
}

# The file of the tree an include names, or "" for a system header.
function target(file, name, quoted,    dir, path) {
  if (substr(name, 1, 1) == "/") return ""
  if (quoted) {
    dir = file
    if (!sub(/\/[^\/]*$/, "", dir)) dir = ""
    path = resolve(dir == "" ? name : dir "/" name)
    if (path in tree) return path
  }
  path = resolve(name)
  return (path in tree) ? path : ""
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
  if (u == "fatal") return "fatal: the fatal path includes nothing of the program"
  if (f == "logmath.h" || f == "numfmt.h") return "helpers: logmath.h and numfmt.h include nothing of the program"
  if (d == "fileio" && td != "fileio") return "fileio: the file helpers include only their own folder"
  if ((d == "bgen" || d == "db") && td != d && t != "fatal") return "bgen-db: bgen/ and db/ include only their own folder and fatal.h"
  if (d == "dchex") return "dchex: dchex/ includes nothing of the program"
  if (d == "output" && td != "output" && td != "fileio" && t != "fatal") return "output: the result writer includes only output/, fileio/ and fatal.h"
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

{
  files[++count] = $0
  tree[$0] = 1
  if ($0 ~ /\.h\.in$/) tree[substr($0, 1, length($0) - 3)] = 1
}

END {
  for (i = 1; i <= count; i++) {
    f = files[i]
    u = unitOf(f)
    d = folder(f)
    while ((getline line < f) > 0) {
      if (line !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
      match(line, /["<]/)
      quoted = substr(line, RSTART, 1) == "\""
      rest = substr(line, RSTART + 1)
      end = index(rest, quoted ? "\"" : ">")
      if (end == 0) continue
      name = substr(rest, 1, end - 1)
      written = quoted ? "\"" name "\"" : "<" name ">"
      t = target(f, name, quoted)
      if (t != "") {
        t = unitOf(t)
        rule = (t == u) ? "" : programRule(f, u, d, t, folder(t))
      } else {
        rule = systemRule(f, d, library(name))
      }
      if (rule != "") {
        print "src/" f ": #include " written ": " rule
        status = 1
      }
    }
    close(f)
  }
  exit status
}'
