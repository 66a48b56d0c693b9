#!/usr/bin/env bash
# Prints the Debian packages of the given parts of scripts/packages.txt, one a line.
# Usage: scripts/packages.sh PART...   (parts: product, test, bench, fuzz)
set -euo pipefail
list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.txt"
[ $# -gt 0 ] || { echo "usage: packages.sh PART..." >&2; exit 2; }
known=" $(sed -n 's/^\[\([a-z]*\)\]$/\1/p' "$list" | tr '\n' ' ')"
for part in "$@"; do
  [[ "$known" == *" $part "* ]] || { echo "packages.sh: unknown part '$part' (parts:$known)" >&2; exit 2; }
done
# Names are the lines between "[part]" and the next part, less comments and blank lines.
awk -v wanted=" $* " '
  /^[[:space:]]*(#|$)/ { next }
  /^\[[a-z]+\]$/ { part = substr($0, 2, length($0) - 2); next }
  index(wanted, " " part " ") { print $1 }
' "$list"
