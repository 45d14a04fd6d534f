#!/usr/bin/env bash
# On demand, never in CI: builds the whole tree and runs every test under
# AddressSanitizer + UBSan (build-asan), then under ThreadSanitizer
# (build-tsan), and runs the desktop program once in each against the
# development server. Options and suppressions: tools/sanitizers/.
# $1: parallel jobs (default 3: the build machines are shared).
set -euo pipefail
jobs=${1:-3}
cd "$(dirname "$0")/.."
for kind in address thread; do
  build=build-asan
  [[ $kind == thread ]] && build=build-tsan
  make test BUILD="$build" CMAKE_FLAGS="-DTOLVEY_SANITIZE=$kind" JOBS="$jobs"
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- bash tools/sanitizers/run-desktop.sh "$build" 30
done
