#!/usr/bin/env bash
# Installs the Debian packages of the given parts of scripts/packages.txt that are missing,
# then configures and builds into build/.
#   setup.sh PART...                  ./run.sh: product; ./test.sh: product test;
#                                     bench/run.sh: product test bench
#   setup.sh --packages-only PART...  installs only (sound/fuzz/run_fuzzer.sh: product fuzz)
# The caller may set BUILD_DIR, BUILD_TYPE and CMAKE_ARGS. CMAKE_ARGS is one string split as
# xargs splits it: blanks separate the arguments, quotes keep blanks inside one
# (CMAKE_ARGS="-DBRELSAMO_SOUNDFONT='/my fonts/piano.sf2'"); nothing in it is run.
# Run by some scripts and sourced by run.sh and test.sh: either way it works in a subshell
# with its own shell options, so a caller's options are left as they were.

brelsamo_setup() (
  set -euo pipefail
  local root build_dir
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build_dir="${BUILD_DIR:-$root/build}"

  # True when apt can install the package: the release has it. apt-cache's answer is read
  # whole: a reader that stops at the line it wants would end apt-cache with SIGPIPE, which
  # pipefail counts as a failure.
  available() {
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
    grep -q '^ *Candidate: [^(]' <<<"$policy"
  }

  install_packages() {
    local wanted where_available missing=() unseen=() p
    mapfile -t wanted < <("$root/scripts/packages.sh" "$@")
    mapfile -t where_available < <("$root/scripts/packages.sh" --where-available "$@")
    for p in "${wanted[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
      # A package the release may not have: looked for again once apt's lists are fresh.
      if [[ " ${where_available[*]} " == *" $p "* ]] && ! available "$p"; then
        unseen+=("$p")
      else
        missing+=("$p")
      fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    for p in ${unseen[@]+"${unseen[@]}"}; do
      available "$p" && missing+=("$p")
    done
    echo "Installing missing packages: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  }

  build() {
    local cmake_args=()
    xargs -r printf '%s\0' <<<"${CMAKE_ARGS:-}" >/dev/null ||
      { echo "setup.sh: CMAKE_ARGS has an unmatched quote: ${CMAKE_ARGS:-}" >&2; exit 2; }
    mapfile -d '' -t cmake_args < <(xargs -r printf '%s\0' <<<"${CMAKE_ARGS:-}")
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${cmake_args[@]}"
    cmake --build "$build_dir" -j "$(nproc)"
  }

  local packages_only=0
  if [ "${1:-}" = "--packages-only" ]; then
    packages_only=1
    shift
  fi
  [ $# -gt 0 ] || { echo "usage: setup.sh [--packages-only] PART..." >&2; exit 2; }
  install_packages "$@"
  [ $packages_only -eq 1 ] || build
)

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  brelsamo_setup "$@"
  return
fi
brelsamo_setup "$@"
