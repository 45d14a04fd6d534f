#!/usr/bin/env bash
# The layer check against a copy of the tree: the copy as it is passes; each
# way of reaching up, put into the copy on its own, fails it and is named;
# what only looks like reaching up passes. follow/'s libraries are still
# known however add_library is written, and a folder without one stops it.
#
# Usage: check-layers-test.sh ROOT
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
for d in common platform stamp config server follow voice cards tools shell; do
  cp -R "$root/$d" "$tree/$d"
done
check() { bash "$root/tools/check-layers.sh" "$tree" >"$work/out" 2>&1; }

failures=0
if ! check; then
  echo "FAIL: the tree as it is does not pass:"
  cat "$work/out"
  failures=1
fi

# expected|file|line ("@ROOT@" stands for the copy's folder)
cases=(
  'fail|common/inj.cc|#include "./shell/prefs.h"'
  'fail|platform/inj.cc|#include "common/../shell/prefs.h"'
  'fail|platform/linux/inj.cc|#include "../../shell/prefs.h"'
  'fail|server/inj.cc|#include "@ROOT@/shell/prefs.h"'
  'fail|follow/inj.hpp|#include "shell/prefs.h"'
  'fail|voice/inj.inc|#include "shell/prefs.h"'
  'fail|tools/inj|  #  include <shell/prefs.h>'
  'fail|cards/inj.cmake|target_link_libraries(cardwick PRIVATE tolvey_shell)'
  'fail|platform/inj/CMakeLists.txt|target_link_libraries(x PRIVATE "$<TARGET_FILE:tolvey_app>")'
  'fail|tools/inj.cmake|target_sources(x PRIVATE ../shell/prefs.cc)'
  'fail|server/inj.cc|#include "follow/builds_folder.h"'
  'fail|config/inj.cc|#include "voice/dictate/voice_prefs.h"'
  'fail|stamp/inj.h|#include_next <follow/minisign.h>'
  'fail|server/inj.cmake|target_link_libraries(x PUBLIC tolvey_following)'
  'fail|config/inj.cmake|target_link_libraries(x PRIVATE tolvey_dictate) # the voice'
  'fail|common/inj.cmake|target_include_directories(x PRIVATE ${PROJECT_SOURCE_DIR}/voice/dictate)'
  'pass|platform/linux/inj.cc|#include "../shell/prefs.h"'
  'pass|server/inj.cc|#include "server/../common/result.h"'
  'pass|common/inj.cc|#include "shell_prefs.h"'
  'pass|cards/inj.cc|// #include "shell/prefs.h"'
  'pass|common/inj.md|#include "shell/prefs.h"'
  'pass|follow/inj.cc|#include "voice/dictate/voice_prefs.h"'
  'pass|tools/inj.cc|#include "follow/minisign.h"'
  'pass|server/inj.cmake|# not tolvey_follow: the keeper needs only the build-folder names'
  'pass|config/inj.cmake|set(web_dir ${PROJECT_SOURCE_DIR}/web)'
)
for c in "${cases[@]}"; do
  IFS='|' read -r expected file line <<<"$c"
  line=${line//@ROOT@/$tree}
  # The outermost folder the case makes, removed with its file.
  created=
  folder=$(dirname "$file")
  while [[ $folder != . && ! -d $tree/$folder ]]; do created=$folder; folder=$(dirname "$folder"); done
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  if check; then got=pass; else got=fail; fi
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $file with [$line]: expected $expected, got $got"
    cat "$work/out"
    failures=1
  elif [[ $got == fail ]] && ! grep -qF "$file:1: " "$work/out"; then
    echo "FAIL: $file with [$line] failed the check without being named:"
    cat "$work/out"
    failures=1
  fi
  rm -f "$tree/$file"
  if [[ -n $created ]]; then rm -rf "${tree:?}/$created"; fi
done

# Puts a folder of the copy back as the tree has it.
restore() { rm -rf "${tree:?}/$1"; cp -R "$root/$1" "$tree/$1"; }

# follow/'s libraries still count however add_library is written: cased
# otherwise, or with the name on a later line (awk's "\n" breaks the line).
forms=('add_library(\n  ' 'ADD_LIBRARY (\n' 'add_library\n(\n\t')
for form in "${forms[@]}"; do
  awk -v form="$form" '{ gsub(/add_library\(/, form); print }' \
    "$root/follow/CMakeLists.txt" >"$tree/follow/CMakeLists.txt"
  printf '%s\n' 'target_link_libraries(x PUBLIC tolvey_minisign)' >"$tree/server/inj.cmake"
  if grep -q 'add_library(tolvey' "$tree/follow/CMakeLists.txt"; then
    echo "FAIL: follow/CMakeLists.txt was not rewritten to [$form]"
    failures=1
  elif check || ! grep -qF "server/inj.cmake:1: " "$work/out"; then
    echo "FAIL: with follow's add_library written [$form], server/inj.cmake linking tolvey_minisign was not named:"
    cat "$work/out"
    failures=1
  fi
  rm -f "$tree/server/inj.cmake"
  restore follow
done

# A folder whose add_library lines are all commented out makes no library,
# and the check stops rather than judge without that folder's names.
for folder in shell follow voice; do
  find "$tree/$folder" -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -exec \
    sed -i 's/^[[:space:]]*add_library/# &/' {} +
  status=0
  check || status=$?
  if ((status != 2)) || ! grep -qF "no add_library found under $folder/" "$work/out"; then
    echo "FAIL: with no add_library under $folder/, expected status 2 saying so, got $status:"
    cat "$work/out"
    failures=1
  fi
  restore "$folder"
done

if ((failures)); then exit 1; fi
echo "the check passes the tree and judges each of its ${#cases[@]} cases, ${#forms[@]} ways of writing add_library and a folder without one as it should"
