#!/usr/bin/env bash
# Builds the program and its tests and runs every test. Starts (and afterwards stops) its
# own cupsd with test printers for the printing tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

build=${RUVO_BUILD_DIR:-build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUVO_WERROR=$werror ${RUVO_CMAKE_ARGS:-}
cmake --build "$build"

# shellcheck source=scripts/cups-test-env.sh
source scripts/cups-test-env.sh
cups_test_env_start
trap cups_test_env_stop EXIT

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${RUVO_CTEST_ARGS:-}
