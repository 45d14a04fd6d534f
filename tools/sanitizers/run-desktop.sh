#!/usr/bin/env bash
# Runs the desktop program of a sanitizer build ($1, default build-asan) once
# against the development server: private folders and runtime folder, a page
# shown and the (fake) helper started, then SIGTERM after $2 seconds (default
# 30). Prints what the sanitizers reported and exits 1 when they reported
# anything. Needs a display: run it under xvfb-run and dbus-run-session.
#
# The program ends with _Exit, past the leak check's exit hook, so in an
# address build a small preloaded library runs the check at _Exit.
set -euo pipefail
build=$(realpath "${1:-build-asan}")
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
for p in tolvey_desktop tolvey_devserver; do
  [[ -x "$build/$p" ]] || { echo "$build/$p is not built." >&2; exit 2; }
done
sanitize=$(sed -n 's/^TOLVEY_SANITIZE:STRING=//p' "$build/CMakeCache.txt")

dir=$(mktemp -d /tmp/tolvey-sanitized-run-XXXXXX)
mkdir -p "$dir/home" "$dir/data" "$dir/xdg"
chmod 700 "$dir/xdg"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '{"webUrl":"http://127.0.0.1:%s"}\n' "$port" >"$dir/home/config.json"

preload=
if [[ $sanitize == address ]]; then
  cat >"$dir/leak_check_at_exit.c" <<'C'
#include <sanitizer/lsan_interface.h>
#include <unistd.h>
void _Exit(int status) { __lsan_do_leak_check(); _exit(status); }
C
  gcc -shared -fPIC -o "$dir/leak_check_at_exit.so" "$dir/leak_check_at_exit.c"
  preload="$(realpath "$(gcc -print-file-name=libasan.so)") $dir/leak_check_at_exit.so"
fi

"$build/tolvey_devserver" --port "$port" >"$dir/devserver.log" 2>&1 &
devserver=$!
trap 'kill "$devserver" 2>/dev/null || true' EXIT
sleep 1

(
  export TOLVEY_HOME=$dir/home TOLVEY_APP_DATA=$dir/data XDG_RUNTIME_DIR=$dir/xdg HOME=$dir
  export ASAN_OPTIONS="detect_stack_use_after_return=1:log_path=$dir/asan"
  export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$here/ubsan.supp:log_path=$dir/ubsan"
  export TSAN_OPTIONS="suppressions=$here/tsan.supp:print_suppressions=0:log_path=$dir/tsan"
  [[ -n $preload ]] && export LD_PRELOAD=$preload
  exec "$build/tolvey_desktop"
) >"$dir/desktop.out" 2>&1 &
app=$!
sleep "$seconds"
kill -TERM "$app" 2>/dev/null || true  # it may have ended already
status=0
wait "$app" || status=$?

echo "folder: $dir"
echo "exit status: $status"
echo "--- log"
cat "$dir/data/tolvey-app.log" 2>/dev/null || true
reports=$(find "$dir" -maxdepth 1 -name 'asan.*' -o -maxdepth 1 -name 'ubsan.*' -o -maxdepth 1 -name 'tsan.*')
if [[ -n $reports ]]; then
  echo "--- sanitizer reports"
  cat $reports
  exit 1
fi
echo "--- no sanitizer reports"
[[ $status == 0 ]]
