#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every test through CTest.
#   ./test.sh              plain build in build/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# The tests are built whatever an earlier ./run.sh configured the folder with.
export CMAKE_ARGS="${CMAKE_ARGS:-} -DBUILD_TESTING=ON"
if [ "${1:-}" = "--sanitize" ]; then
  export BUILD_DIR="$ROOT/build-asan" CMAKE_ARGS="$CMAKE_ARGS -DBRELSAMO_SANITIZE=ON" BUILD_TYPE=Debug
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
source "$ROOT/scripts/setup.sh" product test
cd "$BUILD_DIR"
ctest --output-on-failure -j 2 --timeout 600
