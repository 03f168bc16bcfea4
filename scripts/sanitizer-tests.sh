#!/usr/bin/env bash
# The sanitizer passes of scripts/test.sh, each in a build folder of its own beside the
# main one (<build>-asan, <build>-tsan):
#
#  1. AddressSanitizer + UndefinedBehaviorSanitizer: every test.
#  2. ThreadSanitizer: the tests of the print service and its server switch. Debian's Qt is
#     not built with TSan; scripts/sanitizers/tsan.supp says what that costs. Tests that
#     start helper processes through QProcess stay out of this pass: Qt starts them with
#     vfork semantics (the child runs in the parent's memory until it executes), which
#     corrupts TSan's own bookkeeping and yields reports of races that aren't there.
#
# A report fails the test that caused it. Expects the CUPS test environment to run (as
# scripts/test.sh leaves it). Usage: scripts/sanitizer-tests.sh [MAIN_BUILD_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build}
jobs=$(nproc)
supp="$here/scripts/sanitizers"

# None of these starts a helper process through QProcess (see above): the race TSan once
# reported in print_service_faults_test, between the stop's shutdown of a connection and
# the connection's own close under the same mutex, came from an lpstat it ran that way, and
# is reported after any such start, never without one.
tsan_tests=(tcp_server_test text_job_files_test print_service_test print_service_faults_test
  server_switch_test)

configure() {  # folder sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUVO_SANITIZE="$2" \
    -DRUVO_WERROR=OFF ${RUVO_CMAKE_ARGS:-} >/dev/null
}

start=$SECONDS
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test ($build-asan)"
configure "$build-asan" address,undefined
cmake --build "$build-asan"
asan_ctest() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir "$build-asan" --output-on-failure "$@"
}
# The tests that failed in the last run only because LeakSanitizer's own tracer crashed
# while stopping the threads of a process that was ending ("Tracer caught signal 11",
# "LeakSanitizer has encountered a fatal error") after every check had passed: no finding,
# and it happens now and then on a loaded machine. Empty when any failure was another.
tracer_crashes() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; fatal = 0; real = 0 }
       /LeakSanitizer has encountered a fatal error/ { fatal = 1 }
       /ERROR: [A-Za-z]+Sanitizer|runtime error:|\[  FAILED  \]/ { real = 1 }
       /^Test Failed/ { if (fatal && !real) crashed = crashed " " name; else other = 1 }
       END { if (!other) print crashed }' "$build-asan/Testing/Temporary/LastTest.log"
}
if ! asan_ctest -j "$jobs" ${RUVO_CTEST_ARGS:-}; then
  crashed=$(tracer_crashes)
  [ -n "$crashed" ] || exit 1
  echo "== LeakSanitizer's tracer crashed in:$crashed; those tests run once more"
  asan_ctest -R "^($(echo $crashed | tr ' ' '|'))\$"
fi
echo "   ($((SECONDS - start)) s)"

start=$SECONDS
echo "== ThreadSanitizer: the service's tests ($build-tsan)"
configure "$build-tsan" thread
cmake --build "$build-tsan" --target "${tsan_tests[@]}"
regex="^(unit|gui|e2e)\.($(IFS='|'; echo "${tsan_tests[*]}"))\$"
TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:second_deadlock_stack=1" \
  ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" --no-tests=error -R "$regex"
echo "   ($((SECONDS - start)) s)"
