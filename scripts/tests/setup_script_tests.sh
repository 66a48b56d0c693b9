#!/usr/bin/env bash
# scripts/setup.sh, run and sourced, on a copy of itself beside a one-line CMake project: an
# argument of CMAKE_ARGS with a blank in it reaches cmake whole, and sourcing it leaves the
# caller's shell options as they were, also when it fails. With apt and dpkg stood in for, a
# package marked where-available is installed where the release has it and left out where
# it has not, and apt's lists are fetched only for a package that can be installed.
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

# --- Packages marked where-available, with dpkg, apt and sudo stood in for on PATH: the
# stand-ins log apt-get's calls, call the packages in $missing uninstalled and those in
# $available installable, and those in $available_after_update too once apt-get update ran.
fakes="$work/fakes"
mkdir -p "$fakes"
cat >"$fakes/dpkg-query" <<'SH'
#!/bin/sh
for name; do :; done
case " $missing " in *" $name "*) exit 1 ;; esac
printf 'install ok installed'
SH
cat >"$fakes/apt-cache" <<'SH'
#!/bin/sh
[ -e "$apt_log.updated" ] && available="$available $available_after_update"
case " $available " in *" $2 "*) printf '%s:\n  Installed: (none)\n  Candidate: 1.0-1\n' "$2" ;; *) printf '%s:\n  Candidate: (none)\n' "$2" ;; esac
# As apt-cache does, the version table comes in a later write.
sleep 0.2
printf '  Version table:\n     1.0-1 500\n'
SH
printf '#!/bin/sh\necho "apt-get $*" >>"$apt_log"\n[ "$1" != update ] || touch "$apt_log.updated"\n' >"$fakes/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$fakes/sudo"
chmod +x "$fakes"/*
listed="$work/listed"
mkdir -p "$listed/scripts"
cp "$source_dir"/scripts/{setup.sh,packages.sh} "$listed/scripts/"
printf '[product]\nplain-tool\nnewer-tool where-available\n' >"$listed/scripts/packages.txt"
[ "$("$listed/scripts/packages.sh" product | tr '\n' ' ')" = "plain-tool newer-tool " ] || fail "packages.sh does not list both packages"
[ "$("$listed/scripts/packages.sh" --where-available product)" = newer-tool ] || fail "packages.sh --where-available does not list newer-tool alone"
# Installs the listed packages with these missing and available (and available once the
# lists are fetched); prints apt-get's calls.
install_with() {
  export apt_log="$work/apt-$RANDOM.log" missing=$1 available=$2 available_after_update=${3:-}
  : >"$apt_log"
  PATH="$fakes:$PATH" bash "$listed/scripts/setup.sh" --packages-only product >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "setup.sh failed with '$missing' missing"; }
  cat "$apt_log"
}
calls=$(install_with "newer-tool" "")
[ -z "$calls" ] || fail "a where-available package the release lacks still reached apt: $calls"
calls=$(install_with "newer-tool" "newer-tool")
[[ "$calls" == *"install"*" newer-tool"* ]] || fail "a where-available package the release has was not installed: $calls"
calls=$(install_with "plain-tool newer-tool" "plain-tool")
[[ "$calls" == *"apt-get update"* && "$calls" == *" plain-tool"* && "$calls" != *"newer-tool"* ]] ||
  fail "with newer-tool missing from the release: $calls"
calls=$(install_with "plain-tool newer-tool" "plain-tool" "newer-tool")
[[ "$calls" == *"install"*" plain-tool newer-tool"* ]] || fail "newer-tool, found once the lists were fetched, was not installed: $calls"

echo "setup.sh: arguments with blanks kept whole; sourcing leaves the caller's options; where-available packages installed where the release has them"
