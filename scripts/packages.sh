#!/usr/bin/env bash
# Prints the Debian packages of the given parts of scripts/packages.txt, one a line; with
# --where-available, only those marked to be installed where the release has them.
# Usage: scripts/packages.sh [--where-available] PART...   (parts: product, test, bench, fuzz)
set -euo pipefail
list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt"
only_where_available=0
[ "${1:-}" != --where-available ] || { only_where_available=1; shift; }
[ $# -gt 0 ] || { echo "usage: packages.sh [--where-available] PART..." >&2; exit 2; }
known=" $(sed -n 's/^\[\([a-z]*\)\]$/\1/p' "$list" | tr '\n' ' ')"
for part in "$@"; do
  [[ "$known" == *" $part "* ]] || { echo "packages.sh: unknown part '$part' (parts:$known)" >&2; exit 2; }
done
# Names are the lines between "[part]" and the next part, less comments and blank lines.
awk -v wanted=" $* " -v only_where_available=$only_where_available '
  /^[[:space:]]*(#|$)/ { next }
  /^\[[a-z]+\]$/ { part = substr($0, 2, length($0) - 2); next }
  index(wanted, " " part " ") && (!only_where_available || $2 == "where-available") { print $1 }
' "$list"
