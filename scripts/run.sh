#!/usr/bin/env bash
# Builds the print server and starts it from build/bin. Its settings file and text-job
# files live beside the executable.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ruvo-print-server

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No graphical session: the print server runs without a window, serving from the"
  echo "settings in build/bin/prn_srv_set1 (switch the server on there). Stop it with Ctrl+C."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/ruvo-print-server
