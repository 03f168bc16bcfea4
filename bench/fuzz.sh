#!/usr/bin/env bash
# Runs each libFuzzer target of bench/fuzz for a bounded time, starting from its seed
# corpus in bench/fuzz/corpus/<target>. Not part of the tests: run it by hand, or in a
# scheduled job.
#
#   bash bench/fuzz.sh                  # every target, 60 s each
#   FUZZ_SECONDS=600 bash bench/fuzz.sh request_reader
#
# Targets: request_reader (the request handler of the real form over a connection fed from
# the input, checked against a model of the protocol's rules) and prepared_pages (the
# prepared-pages loader, checked by a round trip through the writer, then every page it took
# rendered onto a PDF device).
#
# Builds with clang in BUILD_DIR (default build-fuzz/, -DRUVO_FUZZ=ON: ASan, UBSan and
# coverage over the whole program). Inputs that crash, leak, run out of memory or time out
# are kept in the work folder, and the script ends non-zero naming them; reproduce one with
# "BUILD_DIR/bin/<target>_fuzz FILE". New inputs that reached new code stay in the work
# folder's corpus; copy the ones worth keeping into bench/fuzz/corpus/<target>/.
#
# An input that takes longer than FUZZ_TIMEOUT seconds, or makes the process hold more than
# FUZZ_RSS_MB megabytes, is a finding like a crash: every payload must cost time and memory
# in proportion to its size.
#
# Environment: BUILD_DIR, FUZZ_SECONDS (60), FUZZ_JOBS (1: parallel fuzzing processes per
# target), FUZZ_TIMEOUT (10), FUZZ_RSS_MB (2048), FUZZ_MAX_LEN (65536: bytes of one input),
# FUZZ_WORK (default: a new folder under /tmp, kept).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
timeout=${FUZZ_TIMEOUT:-10}
rss_mb=${FUZZ_RSS_MB:-2048}
max_len=${FUZZ_MAX_LEN:-65536}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request_reader prepared_pages)

command -v clang++ >/dev/null || { echo "needs clang and libclang-rt-14-dev (scripts/install-deps.sh)"; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRUVO_FUZZ=ON -DRUVO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/%/_fuzz}" >/dev/null

work=${FUZZ_WORK:-$(mktemp -d /tmp/ruvo-fuzz.XXXXXX)}
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=0
echo "fuzzing for $seconds s per target (timeout $timeout s, rss limit $rss_mb MB); work folder $work"
for t in "${targets[@]}"; do
  corpus="$work/$t/corpus"
  findings="$work/$t/findings"
  mkdir -p "$corpus" "$findings"
  log="$work/$t/fuzz.log"
  # A report job may announce 2 GiB, and the service makes room for it before reading when
  # the machine has it: one allocation up to that size is the service's rules, not a
  # finding (it stays address space until the payload fills it, so the RSS limit holds).
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  rc=0
  (cd "$work/$t" && "$build/bin/${t}_fuzz" "$corpus" "$here/bench/fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" \
    -rss_limit_mb="$rss_mb" -malloc_limit_mb=4096 "${parallel[@]}" \
    -artifact_prefix="$findings/") >"$log" 2>&1 || rc=$?
  runs=$(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 |
    sed -E 's/Done ([0-9]+) runs in ([0-9]+) second/\1 runs in \2 s/' || true)
  [ "$jobs" -gt 1 ] && runs="$jobs workers (logs $work/$t/fuzz-*.log)"
  cover=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  found=$(find "$findings" -type f | sort)
  if [ -n "$found" ] || { [ "$rc" != 0 ] && [ "$jobs" = 1 ]; }; then
    echo "  $t: FOUND (exit $rc) after ${runs:-?}; log $log"
    for f in $found; do echo "    $f"; done
    failed=1
  else
    echo "  $t: nothing found; ${runs:-?}, ${cover:-?}, corpus $(find "$corpus" -type f | wc -l) inputs"
  fi
done
exit $failed
