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
# Nor may their libraries link or add to the program's own.
if found=$(grep -rnE --include=CMakeLists.txt '\btolvey_(shell|app)\b' "${below[@]}"); then
  echo "these name the desktop program's libraries (tolvey_shell, tolvey_app):"
  echo "$found"
  exit 1
fi
echo "no file under ${below[*]} includes shell/"
