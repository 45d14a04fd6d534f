#!/usr/bin/env bash
# Runs one test program on an X server and a D-Bus session of its own, so that
# tests running side by side never click into, stack over or own bus names for
# one another (a real click lands on whatever window is on top).
#   tools/own-display.sh PROGRAM [ARGS...]
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
trap 'exit 143' TERM INT
for _ in $(seq 1 400); do
  [[ -s "$dir/display" ]] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "own-display: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
[[ -s "$dir/display" ]] || { echo "own-display: Xvfb gave no display in 20 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"
dbus-run-session -- "$@"
status=$?
# A crash would otherwise show only as a failed test with its output cut off.
if ((status > 128)); then
  echo "own-display: $1 ended by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))" >&2
fi
exit "$status"
