#!/usr/bin/env bash
# Installs the build folder $1 under another prefix, staged in a scratch
# folder (DESTDIR), and starts the installed copy through its bin/ link: the
# prefix given to `cmake --install` is the one the link and the menu entry
# must name.
#   install_test.sh BUILD VERSION
set -euo pipefail
build=$1 version=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/tolvey-install-test
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
link=$stage$prefix/bin/tolvey_desktop
if [[ ! -L $link ]]; then
  echo "no link $prefix/bin/tolvey_desktop; installed:" >&2
  (cd "$stage" && find . -name tolvey_desktop) >&2
  exit 1
fi
got=$("$link" --version)
if [[ $got != "$version" ]]; then
  echo "$prefix/bin/tolvey_desktop --version printed '$got', not '$version'" >&2
  exit 1
fi
entry=$stage$prefix/share/applications/com.tolvey.desktop.desktop
program=$(sed -n 's/^Exec=\(.*\) %u$/\1/p' "$entry")
if [[ $program != "$prefix"/* || ! -x $stage$program ]]; then
  echo "the menu entry starts '$program', not the program installed under $prefix" >&2
  exit 1
fi
