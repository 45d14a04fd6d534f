#!/usr/bin/env bash
# Runs every test of the build folder $1. Each test program runs on an X
# server and a D-Bus session of its own (tools/own-display.sh), and tests that
# need a window fail (never skip) without one.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
cd "$(dirname "$0")/.."
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
