#!/usr/bin/env bash
# Builds the print server and starts it from build/bin. Its settings file and text-job
# files live beside the executable.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh runtime
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ruvo-print-server

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  settings=build/bin/prn_srv_set1
  echo "No graphical session: the print server runs without a window and serves as its"
  echo "stored settings say ($settings). To have it listen on port 8082 at start, stop it"
  echo "(Ctrl+C) and run once:"
  echo "  sqlite3 $settings \"DELETE FROM srv_seting; INSERT INTO srv_seting VALUES (8082, '', 1)\""
  if [ -f "$settings" ] && command -v sqlite3 >/dev/null; then
    echo "Stored server settings (Port|Print_Nam|Active): $(sqlite3 "$settings" 'SELECT * FROM srv_seting LIMIT 1' 2>/dev/null || true)"
  fi
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/ruvo-print-server
