#!/usr/bin/env bash
# Runs every test of the build folder $1 under a private X server and D-Bus
# session. xvfb-run fails when it cannot start the server, and tests that need
# a window fail (never skip) without one.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
