#!/usr/bin/env bash
# Installs the Debian packages the project needs, by list:
#   runtime  building the print server and running it (scripts/run.sh)
#   test     what the tests, the sanitizer passes and the benchmarks need beyond that
#            (scripts/test.sh installs both)
# Usage: scripts/install-deps.sh [runtime] [test]   (no list: both)
# Safe to run again: packages already present are left alone.
set -euo pipefail

runtime=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6
  libgl-dev
  libcups2-dev cups
  libzint-dev
  # sqlite3: run.sh shows the stored settings with it and says how to change them.
  sqlite3
  # The window's fonts: Liberation Sans in place of Tahoma, DejaVu Sans for Persian.
  fonts-dejavu-core fonts-liberation
)

test=(
  # The CUPS test printers (scripts/cups-test-env.sh) and reading their PDFs back.
  cups-client cups-bsd cups-filters printer-driver-cups-pdf
  poppler-utils ghostscript
  zbar-tools
  googletest libgtest-dev
  # Real windows under Xvfb with a notification area, and their screenshots.
  xvfb xauth xdotool trayer imagemagick x11-utils libx11-dev
  fonts-noto-core
  socat netcat-openbsd p910nd
  # Fuzzing (bench/fuzz.sh).
  clang libclang-rt-14-dev
  # The formatting check of the test command.
  clang-format
  procps psmisc
)

lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(runtime test)
packages=()
for list in "${lists[@]}"; do
  case $list in
    runtime) packages+=("${runtime[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *) echo "install-deps.sh: unknown list '$list' (runtime, test)" >&2; exit 2 ;;
  esac
done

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
