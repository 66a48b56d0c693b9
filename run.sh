#!/usr/bin/env bash
# Installs what is missing, builds the program and its recordings, and opens the window.
# A build/ that this script makes holds the product alone (BUILD_TESTING=OFF); one that
# ./test.sh has configured keeps its tests, and they are built too.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
if [ ! -e "$BUILD_DIR/CMakeCache.txt" ]; then
  export CMAKE_ARGS="${CMAKE_ARGS:-} -DBUILD_TESTING=OFF"
fi
source "$ROOT/scripts/setup.sh" product
# The recordings lie beside the program and are opened relative to the working directory.
cd "$BUILD_DIR/bin"
exec ./brelsamo
