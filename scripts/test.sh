#!/usr/bin/env bash
# Builds the program and its tests and runs every test. Starts (and afterwards stops) its
# own cupsd with test printers for the printing tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh runtime test

# Formatting is part of passing: every C++ source as .clang-format says.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
else
  find app bench modules platform server tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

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

# Once more under AddressSanitizer + UndefinedBehaviorSanitizer (every test) and
# ThreadSanitizer (the service's tests), each in a build folder of its own beside this one.
# On by default, as in CI; RUVO_SANITIZERS=0 skips them.
if [ "${RUVO_SANITIZERS:-1}" != 0 ]; then
  bash scripts/sanitizer-tests.sh "$build"
fi
