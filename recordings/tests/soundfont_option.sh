#!/usr/bin/env bash
# The SoundFont given on the command line (-DBRELSAMO_SOUNDFONT=FILE, as scripts/setup.sh
# shows) is the one the build renders the recordings from: configured with one that does
# not exist, the project stops and names it, rather than going on with the default.
# Usage: soundfont_option.sh SOURCE_DIR
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: soundfont_option.sh SOURCE_DIR" >&2; exit 2; }
source_dir=$1
work=$(mktemp -d /tmp/brelsamo-soundfont.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A blank in the path, as a user's own folder may have.
missing="$work/my fonts/piano.sf2"
if cmake -S "$source_dir" -B "$work/build" -DBUILD_TESTING=OFF "-DBRELSAMO_SOUNDFONT=$missing" \
    >"$work/configure.log" 2>&1; then
  fail "the project configured with a SoundFont that does not exist: $missing"
fi
grep -qF "SoundFont not found: $missing" "$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "the configure failed without naming the SoundFont given"; }

echo "-DBRELSAMO_SOUNDFONT reaches the recordings' build"
