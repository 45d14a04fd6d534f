#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Does nothing (and needs no network) when they are all present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev
  libbrotli-dev libidn2-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libwayland-dev wayland-protocols
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev libcairo2-dev libpango1.0-dev
  libpng-dev libjpeg62-turbo-dev libpulse-dev
  libdbusmenu-glib-dev libxtst-dev
  nodejs npm
  xvfb xauth dbus dbus-x11 pulseaudio pulseaudio-utils libgl1-mesa-dri
  fonts-dejavu-core espeak-ng sox desktop-file-utils
  minisign xcompmgr xdotool
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# The machine may ship node and npm outside Debian's packages; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
