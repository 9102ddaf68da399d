#!/bin/sh
# Checks the layering rules of docs/ARCHITECTURE.md against the includes of
# the sources: every `#include "..."` of every file under src/ (or under the
# directory given as the first argument, laid out as src/). Prints one line
# per include that breaks a rule, naming the file, the include and the rule,
# and exits 1 if there is any; prints nothing and exits 0 otherwise.
#
# A unit is a path under src/ without its extension ("config",
# "output/resultfile"); an include names a unit the same way, from the root
# of src/ ("output/resultfile.h" is the unit "output/resultfile").
set -eu

root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
if [ ! -d "$root" ]; then
  echo "check-layering: no directory $root" >&2
  exit 2
fi

# Groups of units, as the map names them.
readers=' sumstatsparser corrparser bgenparser bgenindexparser sampleparser linechecks inputfile inputnotes '
statistics=' config chol postk priork topconfigs configposterior normalrng snps cred condz configparser '
searchunits=' searchdriver searchcond move configs neighborhood configstore datasetwork '
# What a kernel may not see: the search's driver, its steps and store, the
# team. (configs.h, the records of configurations a kernel fills, is not.)
searchdriver=' searchdriver searchcond move neighborhood configstore datasetwork team '
kernels=' config chol configposterior normalrng logmath '
# Units that enter the team (team.h).
teamusers=' kestrel datasetwork searchdriver move configs configstore topconfigs cred corrparser bgenparser '
# Units that may include output/ beyond resultfile.h: main, the dataset's
# work (the one commit) and the start-up checks of the master file.
writerusers=' kestrel datasetwork masterfile '

member() { case "$2" in *" $1 "*) return 0 ;; esac; return 1; }

# The rule an include of unit $2 by unit $1 breaks, or nothing.
broken() {
  unit=$1
  inc=$2
  case $inc in "$unit") return 0 ;; esac  # a unit's own header
  case $unit in
    fatal)
      echo "the fatal path includes nothing of the program"; return 0 ;;
    logmath|numfmt)
      echo "the header-only helpers include nothing of the program"; return 0 ;;
    fileio/*)
      case $inc in fileio/*) return 0 ;; esac
      echo "the file helpers include only their own folder"; return 0 ;;
    bgen/*|db/*)
      folder=${unit%%/*}
      case $inc in "$folder"/*|fatal) return 0 ;; esac
      echo "$folder/ includes only its own folder and fatal.h of the program"; return 0 ;;
    dchex/*)
      case $inc in dchex/*) return 0 ;; esac
      echo "dchex/ includes nothing of the program"; return 0 ;;
    output/*)
      case $inc in output/*|fileio/*|fatal) return 0 ;; esac
      echo "the result writer includes only output/, fileio/ and fatal.h"; return 0 ;;
  esac
  # Who may include the small libraries.
  case $inc in
    bgen/*) case $unit in bgen/*|bgenparser) ;; *) echo "only bgenparser.h includes bgen/"; return 0 ;; esac ;;
    db/*) case $unit in db/*|bgenindexparser) ;; *) echo "only bgenindexparser.h includes db/"; return 0 ;; esac ;;
    dchex/*) case $unit in dchex/*|chol) ;; *) echo "only chol.cpp includes dchex/"; return 0 ;; esac ;;
  esac
  if member "$unit" "$kernels"; then
    if member "$inc" "$searchdriver"; then
      echo "a kernel includes neither the search nor the team"; return 0
    fi
  fi
  if member "$unit" "$readers"; then
    if member "$inc" "$statistics" && ! { [ "$unit" = sumstatsparser ] && [ "$inc" = priork ]; }; then
      echo "a reader includes no statistics unit (the Z-file reader only priork.h)"; return 0
    fi
    if member "$inc" "$searchunits" || [ "$inc" = data ]; then
      echo "a reader includes no search unit and not data.h"; return 0
    fi
  fi
  case $inc in output/*)
    if member "$unit" "$readers" || [ "$unit" = log ] || [ "$unit" = flag ]; then
      echo "the readers, log and flag include nothing of output/"; return 0
    fi
    case $unit in searchdriver|searchcond)
      echo "the search includes nothing of output/"; return 0 ;;
    esac
    if [ "$inc" != output/resultfile ] && ! member "$unit" "$writerusers"; then
      echo "of output/, statistics and search include resultfile.h only"; return 0
    fi ;;
  esac
  if [ "$inc" = team ] && ! member "$unit" "$teamusers"; then
    echo "the team is entered only by the units the map names"; return 0
  fi
  return 0
}

status=0
cd "$root"
for file in $(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sed 's|^\./||' | LC_ALL=C sort); do
  unit=${file%.in}
  unit=${unit%.*}
  for include in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    rule=$(broken "$unit" "${include%.h}")
    if [ -n "$rule" ]; then
      echo "src/$file: #include \"$include\": $rule"
      status=1
    fi
  done
done
exit $status
