#!/usr/bin/env bash
# Installs the Debian packages of the given parts of scripts/packages.txt that are missing,
# then configures and builds into build/ (BUILD_DIR and CMAKE_ARGS may be set by the caller).
#   setup.sh PART...                  ./run.sh: product; ./test.sh: product test;
#                                     bench/run.sh: product test bench
#   setup.sh --packages-only PART...  installs only (sound/fuzz/run_fuzzer.sh: product fuzz)
# Sourced by run.sh and test.sh, run by the others.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

brelsamo_install_packages() {
  local wanted missing=()
  mapfile -t wanted < <("$ROOT/scripts/packages.sh" "$@")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

brelsamo_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

brelsamo_packages_only=0
if [ "${1:-}" = "--packages-only" ]; then
  brelsamo_packages_only=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: setup.sh [--packages-only] PART..." >&2; exit 2; }
brelsamo_install_packages "$@"
[ $brelsamo_packages_only -eq 1 ] || brelsamo_build
