#!/usr/bin/env bash
# Starts the desktop program from the build folder $1.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
if [[ -x "$build/tolvey_desktop" ]]; then
  exec "$build/tolvey_desktop"
fi
echo "tolvey_desktop is not built yet." >&2
exit 1
