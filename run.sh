#!/usr/bin/env bash
# Installs what is missing, builds, makes the recordings and opens the window.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/scripts/setup.sh"
PROGRAM_DIR="$BUILD_DIR/bin"
if [ ! -x "$PROGRAM_DIR/brelsamo" ]; then
  echo "The window is not built yet: nothing to open."
  exit 0
fi
# The recordings lie beside the program and are opened relative to the working directory.
cd "$PROGRAM_DIR"
exec ./brelsamo
