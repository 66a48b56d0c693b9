#!/usr/bin/env bash
# scripts/setup.sh, run and sourced, on a copy of itself beside a one-line CMake project: an
# argument of CMAKE_ARGS with a blank in it reaches cmake whole, and sourcing it leaves the
# caller's shell options as they were, also when it fails.
# Usage: setup_script_tests.sh SOURCE_DIR
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: setup_script_tests.sh SOURCE_DIR" >&2; exit 2; }
source_dir=$1
work=$(mktemp -d /tmp/brelsamo-setup.XXXXXX)
trap 'rm -rf "$work"' EXIT

root="$work/project root"
mkdir -p "$root/scripts"
cp "$source_dir"/scripts/{setup.sh,packages.sh,packages.txt} "$root/scripts/"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(SetupCheck NONE)\n' >"$root/CMakeLists.txt"

# What the cache holds for a -D given on the command line.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# --- Run: the quoted argument arrives whole, into a build folder whose name has a blank.
build="$work/build dir"
CMAKE_ARGS="-DWITH_BLANK='a b' -DPLAIN=1 \"-DDOUBLE_QUOTED=c  d\"" BUILD_DIR="$build" \
  bash "$root/scripts/setup.sh" product >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "setup.sh failed"; }
[ "$(cached WITH_BLANK "$build")" = "a b" ] || fail "WITH_BLANK is '$(cached WITH_BLANK "$build")', not 'a b'"
[ "$(cached DOUBLE_QUOTED "$build")" = "c  d" ] || fail "DOUBLE_QUOTED is '$(cached DOUBLE_QUOTED "$build")'"
[ "$(cached PLAIN "$build")" = "1" ] || fail "PLAIN is '$(cached PLAIN "$build")', not 1"

# --- Sourced by a shell without -e, -u or pipefail: they stay off, on success and on failure.
sourced() {
  bash -c '
    before="$-:$(set -o | grep pipefail)"
    source "$1" product >/dev/null 2>&1
    status=$?
    after="$-:$(set -o | grep pipefail)"
    [ "$before" = "$after" ] || { echo "options changed: $before -> $after"; exit 1; }
    echo "status $status"' sourced "$root/scripts/setup.sh"
}
outcome=$(BUILD_DIR="$work/sourced" CMAKE_ARGS="-DPLAIN=2" sourced) || fail "sourced, success: $outcome"
[ "$outcome" = "status 0" ] || fail "sourced with good arguments: $outcome"
[ "$(cached PLAIN "$work/sourced")" = "2" ] || fail "sourced: PLAIN is not 2"
# An unmatched quote is refused, and the caller goes on to see the failure.
outcome=$(BUILD_DIR="$work/refused" CMAKE_ARGS="-DBROKEN='a" sourced) || fail "sourced, failure: $outcome"
[ "$outcome" = "status 2" ] || fail "sourced with an unmatched quote: $outcome"
[ ! -e "$work/refused" ] || fail "an unmatched quote still configured"

echo "setup.sh: arguments with blanks kept whole; sourcing leaves the caller's options"
