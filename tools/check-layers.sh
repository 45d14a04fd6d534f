#!/usr/bin/env bash
# Fails when code below the desktop program includes one of its headers:
# shell/ is the top layer, and nothing under these folders may know of it.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
below=(common platform stamp config server follow voice cards tools)
if found=$(grep -rnE --include='*.h' --include='*.cc' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*shell/' "${below[@]}"); then
  echo "these files include a header of the desktop program (shell/):"
  echo "$found"
  exit 1
fi
# Nor may their libraries link the program's own.
if found=$(grep -rnE --include=CMakeLists.txt '\btolvey_shell\b' "${below[@]}"); then
  echo "these libraries link the desktop program's library (tolvey_shell):"
  echo "$found"
  exit 1
fi
echo "no file under ${below[*]} includes shell/"
