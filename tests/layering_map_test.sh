#!/bin/sh
# The map's layering rules are the check's: every rule docs/ARCHITECTURE.md
# lists under "Layering rules" (a line "- `name`: ...") is one the layering
# check knows (a "return" of its name), and every rule the check knows is
# listed there.
# Usage: layering_map_test.sh <source dir of the project> [check script]
set -u
project=$1
check=${2:-$project/scripts/check-layering.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## / { within = ($0 == "## Layering rules") } within && /^- `[a-z-]*`: / { print }' \
  "$project/docs/ARCHITECTURE.md" | sed 's/^- `\([a-z-]*\)`: .*/\1/' | LC_ALL=C sort >"$work/map"
sed -n 's/.*return "\([a-z-]*\): .*/\1/p' "$check" | LC_ALL=C sort >"$work/check"
[ -s "$work/map" ] || { echo "the map lists no layering rule"; exit 1; }
failures=0
for rule in $(LC_ALL=C comm -23 "$work/map" "$work/check"); do
  echo "the map's rule $rule is not checked"
  failures=$((failures + 1))
done
for rule in $(LC_ALL=C comm -13 "$work/map" "$work/check"); do
  echo "the check's rule $rule is not in the map"
  failures=$((failures + 1))
done
for rule in $(uniq -d "$work/map"); do
  echo "the map lists the rule $rule twice"
  failures=$((failures + 1))
done
[ "$failures" -eq 0 ] || exit 1
echo "the map's rules are the check's"
