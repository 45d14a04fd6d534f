#!/usr/bin/env bash
# Fails when code reaches up past its layer. From the top: shell/ is the
# desktop program; follow/ and voice/ sit below it; common, platform, stamp,
# config and server below those.
#  - Nothing under common platform stamp config server follow voice cards tools
#    includes a file of shell/, and their CMake files name neither the
#    program's libraries nor a path into shell/.
#  - Nothing under common platform stamp config server includes a file of
#    follow/ or voice/, and their CMake files name neither those folders'
#    libraries nor a path into them.
# Those libraries are what add_library makes in shell/, follow/ and voice/,
# however the call is cased or broken over lines; a folder where none is
# found fails the check (status 2) rather than leave its rule empty.
# An include is judged by where it resolves, as the compiler looks: a quoted
# name beside the including file first, then every name against the project
# root (-I.), "." and ".." taken lexically. Every text file under the folders
# is read whatever its name (docs, *.md, aside), and every CMakeLists.txt and
# *.cmake for the library names and paths.
#
# Usage: check-layers.sh [ROOT]   (ROOT: the project's folder)
# Plain bash, find, grep and awk (POSIX awk: Debian's mawk will do).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
root=$(pwd)
below_program=(common platform stamp config server follow voice cards tools)
below_modules=(common platform stamp config server)

cmake_code_fn='
# The line without its comment: a # outside a quoted argument starts one.
function cmake_code(line,   i, c, quoted) {
  quoted = 0
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (c == "\\") { i++; continue }
    if (c == "\"") quoted = !quoted
    else if (c == "#" && !quoted) return substr(line, 1, i - 1)
  }
  return line
}
'

# The names add_library gives in one folder's CMake files. CMake lets the
# command be written in any case and lets spaces and line breaks stand
# between it, its "(" and the name, so the name is looked for line by line:
# want is 1 while a "(" is awaited, 2 while the name is.
library_names='
FNR == 1 { want = 0 }
{
  s = cmake_code($0)
  if (!want) {
    if (!match(tolower(s), /^[ \t]*add_library/)) next
    s = substr(s, RLENGTH + 1)
    if (s ~ /^[A-Za-z0-9_]/) next
    want = 1
  }
  sub(/^[ \t]+/, "", s)
  if (s == "") next
  if (want == 1) {
    if (substr(s, 1, 1) != "(") { want = 0; next }
    want = 2
    s = substr(s, 2)
    sub(/^[ \t]+/, "", s)
    if (s == "") next
  }
  if (match(s, /^[A-Za-z0-9_]+/)) print substr(s, 1, RLENGTH)
  want = 0
}
'

# The libraries a folder's CMake files make; a folder with none would leave
# its rule empty, so that fails the check instead.
libraries_of() {
  local names
  names=$(find "$1" -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -exec \
    awk "$cmake_code_fn$library_names" {} + | sort -u | tr '\n' ' ')
  if [[ -z ${names// /} ]]; then
    echo "check-layers: no add_library found under $1/" >&2
    return 2
  fi
  echo "$names"
}
# One assignment each: set -e sees the status of a lone substitution only,
# and an empty list would let that folder's libraries through unseen.
program_libraries=$(libraries_of shell)
follow_libraries=$(libraries_of follow)
voice_libraries=$(libraries_of voice)
module_libraries="$follow_libraries $voice_libraries"

folders=()
for d in "${below_program[@]}"; do [[ -d $d ]] && folders+=("$d"); done
# grep -I leaves out binary files; its status is 1 for a batch of empty ones.
files=$(find "${folders[@]}" -type f ! -name '*.md' -exec grep -Il -e '' -- {} + || true)
if [[ -z $files ]]; then
  echo "check-layers: no file to read under ${below_program[*]}" >&2
  exit 2
fi

check='
function normal(path,   n, parts, stack, k, i, out) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == ".." && k > 0 && stack[k] != "..") { k--; continue }
    stack[++k] = parts[i]
  }
  out = ""
  for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") stack[i]
  return out
}
# The top folder a path (from the root) lands in; "" for a file at the root.
function top(path,   i) {
  path = normal(path)
  i = index(path, "/")
  return i ? substr(path, 1, i - 1) : ""
}
function folder_of(file,   i) {
  i = match(file, /\/[^\/]*$/)
  return i ? substr(file, 1, i - 1) : "."
}
function barred(file_top, target) {
  if (target == "shell") return (file_top in program)
  if (target == "follow" || target == "voice") return (file_top in modules)
  return 0
}
function report(file, n, what, text) {
  gsub(/^[ \t]+/, "", text)
  printf "%s:%d: %s: %s\n", file, n, what, text
  found++
}
# Where a path written in a file lands from the root: absolute paths inside
# the root lose it, those outside land nowhere ("..").
function from_root(path) {
  if (substr(path, 1, 1) != "/") return path
  if (index(path, root "/") == 1) return substr(path, length(root) + 2)
  return ".."
}
function check_include(file, n, line,   s, close_mark, j, name, t) {
  s = line
  sub(/^[ \t]*#[ \t]*include(_next)?[ \t]*/, "", s)
  close_mark = substr(s, 1, 1) == "<" ? ">" : "\""
  s = substr(s, 2)
  j = index(s, close_mark)
  if (!j) return
  name = substr(s, 1, j - 1)
  # Beside the including file (quoted names only), then from the root.
  if (close_mark == "\"" && substr(name, 1, 1) != "/") {
    t = top(folder_of(file) "/" name)
    if (barred(top_of[file], t)) { report(file, n, "includes a file of " t "/", line); return }
  }
  t = top(from_root(name))
  if (barred(top_of[file], t)) report(file, n, "includes a file of " t "/", line)
}
function check_cmake(file, n, line,   code, words, count, i, tok, p, t) {
  code = cmake_code(line)
  count = split(code, words, /[^A-Za-z0-9_]+/)
  for (i = 1; i <= count; i++) {
    if ((top_of[file] in program) && (words[i] in program_lib)) {
      report(file, n, "names the desktop program library " words[i], line); return
    }
    if ((top_of[file] in modules) && (words[i] in module_lib)) {
      report(file, n, "names the library " words[i] " of follow/ or voice/", line); return
    }
  }
  count = split(code, words, /[ \t"();=]+/)
  for (i = 1; i <= count; i++) {
    tok = words[i]
    if (match(tok, /\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|tolvey_desktop_SOURCE_DIR)\}/))
      p = substr(tok, RSTART + RLENGTH)
    else if (match(tok, /\$\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}/))
      p = folder_of(file) "/" substr(tok, RSTART + RLENGTH)
    else if (substr(tok, 1, 1) == "/")
      p = from_root(tok)
    else if (index(tok, "/") && substr(tok, 1, 1) != "$")
      p = folder_of(file) "/" tok
    else
      continue
    t = top(p)
    if (barred(top_of[file], t)) { report(file, n, "names a path into " t "/", line); return }
  }
}
BEGIN {
  count = split(below_program, a, " "); for (i = 1; i <= count; i++) program[a[i]] = 1
  count = split(below_modules, a, " "); for (i = 1; i <= count; i++) modules[a[i]] = 1
  count = split(program_libraries, a, " "); for (i = 1; i <= count; i++) program_lib[a[i]] = 1
  count = split(module_libraries, a, " "); for (i = 1; i <= count; i++) module_lib[a[i]] = 1
  found = 0
}
{
  file = $0
  top_of[file] = substr(file, 1, index(file, "/") - 1)
  cmake = file ~ /(^|\/)CMakeLists\.txt$/ || file ~ /\.cmake$/
  n = 0
  while ((getline line < file) > 0) {
    n++
    if (line ~ /^[ \t]*#[ \t]*include(_next)?[ \t]*["<]/) check_include(file, n, line)
    if (cmake) check_cmake(file, n, line)
  }
  close(file)
  read++
}
END {
  if (found) exit 1
  printf "read %d files: no file under %s reaches past its layer\n", read, below_program
}
'

status=0
out=$(awk -v root="$root" -v below_program="${below_program[*]}" \
  -v below_modules="${below_modules[*]}" -v program_libraries="$program_libraries" \
  -v module_libraries="$module_libraries" "$cmake_code_fn$check" <<<"$files") || status=$?
if ((status == 1)); then
  echo "these reach past their layer (shell/ is above everything here; follow/ and voice/ above ${below_modules[*]}):"
  echo "$out"
  exit 1
elif ((status != 0)); then
  echo "check-layers: the reading failed ($status)" >&2
  exit 2
fi
echo "$out"
