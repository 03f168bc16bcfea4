#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6
  libgl-dev
  libcups2-dev cups cups-client cups-bsd cups-filters printer-driver-cups-pdf
  poppler-utils ghostscript
  libzint-dev zbar-tools
  googletest libgtest-dev
  sqlite3
  xvfb xauth xdotool trayer imagemagick x11-utils libx11-dev
  fonts-dejavu-core fonts-liberation fonts-noto-core
  socat netcat-openbsd p910nd
  clang libclang-rt-14-dev
  procps psmisc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
