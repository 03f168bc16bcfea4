#!/usr/bin/env bash
# Text-job ingest benchmark of the print service over loopback, every figure beside a
# baseline measured in the same run.
#
#  1. One text job of 1 GiB: the service's MB/s and its peak memory during the job, beside
#     the same bytes taken by a plain socket reader (socat into a file, 64 KiB blocks like
#     the service's reader) and by p910nd (a port-9100 print server, -f FILE), with ratios.
#  2. 10,000 text jobs of 1 KiB from 1, 8, 32 and 128 parallel senders, one connection per
#     job: jobs per second of the service (every file checked, the service's count exact)
#     beside p910nd (its device a named pipe drained by the bench, every job checked) and
#     beside the fair baseline, a single-threaded receiver that stores each job as a file
#     under the service's names without locking (text_ingest_bench file-receiver; every
#     file checked): the service's ratio to it is its overhead over the file work itself.
#
# The service is the main form in a driver process (bench/service_bench.cpp serve): the
# window's switch starts it, hidden, offscreen. p910nd runs in the foreground in a mount
# namespace of its own (its pid and lock files go to a private tmpfs) and listens on
# 127.0.0.1 only, on the first of its ports 9100-9102 that is free there, for the length of
# the bench. Everything stays on 127.0.0.1.
#
# Environment: BUILD_DIR (default build/, built RelWithDebInfo when not configured yet),
# BENCH_TMP (where the temporary folder goes, default /tmp; needs about 3.3 GB free),
# BENCH_BYTES (default 1073741824), BENCH_JOBS (10000), BENCH_SENDERS ("1 8 32 128"),
# BENCH_ROUNDS (3: the 1 GiB runs alternate between the three receivers, best of each
# counts), BENCH_JOB_ROUNDS (5: rounds of each sender count's many-jobs runs, the three
# receivers one after the other in each; the median of each receiver counts), BENCH_P910ND (1; 0 leaves p910nd out), BENCH_P910ND_LIMIT (60: no job is sent
# to p910nd after that many seconds of a run, since one connection can stall it for good).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bytes=${BENCH_BYTES:-1073741824}
jobs=${BENCH_JOBS:-10000}
sender_counts=${BENCH_SENDERS:-1 8 32 128}
rounds=${BENCH_ROUNDS:-3}
job_rounds=${BENCH_JOB_ROUNDS:-5}
use_p910nd=${BENCH_P910ND:-1}
job_size=1024

for tool in socat; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)"; exit 1; }
done
if [ "$use_p910nd" = 1 ] && ! command -v p910nd >/dev/null; then
  echo "needs p910nd (scripts/install-deps.sh), or BENCH_P910ND=0"
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target service_bench text_ingest_bench >/dev/null
sender="$build/bin/text_ingest_bench"

work=$(mktemp -d "${BENCH_TMP:-/tmp}/ruvo-text-ingest.XXXXXX")
socat_pid=""
p9_pid=""
fair_pid=""
cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  [ -n "$fair_pid" ] && kill "$fair_pid" 2>/dev/null || true
  stop_p910nd
  if [ -n "${SRV_PID:-}" ]; then
    # The end of its input ends the driver.
    [ -n "${SRV[1]:-}" ] && eval "exec ${SRV[1]}>&-"
    wait "$SRV_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# True once something listens on 0.0.0.0 or 127.0.0.1 at the port (no probe connection:
# socat and p910nd count every connection).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -Eq "^ *[0-9]+: (00000000|0100007F):$hex 00000000:0000 0A" /proc/net/tcp
}
wait_listening() {
  for _ in $(seq 1 300); do
    listening "$1" && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}
kib_of() { awk -v k="$2" '{ if ($1 == k) print $2 }' "/proc/$1/status"; }
best() { sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# ---- the service, in a driver process spoken to line by line
coproc SRV { exec "$build/bin/service_bench" serve "$work" 2>"$work/server.log"; }
SRV_PID=$!
ask() {
  echo "$1" >&"${SRV[1]}"
  local line
  read -r -t 600 line <&"${SRV[0]}" || { echo "the service driver did not answer" >&2; exit 1; }
  echo "$line"
}
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$1"; }
read -r -t 60 first <&"${SRV[0]}" || { echo "the service driver did not start" >&2; exit 1; }
port=${first#PORT }
wait_listening "$port"

# ---- p910nd, on loopback only, in a mount namespace of its own
p9_port=""
if [ "$use_p910nd" = 1 ]; then
  for n in 2 1 0; do
    if ! listening $((9100 + n)) && ! grep -q ":$(printf '%04X' $((9100 + n))) 00000000:0000 0A" /proc/net/tcp6; then
      p9_num=$n
      p9_port=$((9100 + n))
      break
    fi
  done
  [ -n "$p9_port" ] || { echo "ports 9100-9102 are all taken; BENCH_P910ND=0 leaves p910nd out" >&2; exit 1; }
fi
start_p910nd() {  # device
  unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o size=1m tmpfs /run && mkdir -p /run/lock/p910nd && exec p910nd -d -i 127.0.0.1 -f "$1" "$2"' \
    p910nd "$1" "$p9_num" >>"$work/p910nd.log" 2>&1 &
  p9_pid=$!
  wait_listening "$p9_port"
}
stop_p910nd() {
  if [ -n "$p9_pid" ]; then
    kill "$p9_pid" 2>/dev/null || true
    wait "$p9_pid" 2>/dev/null || true
    p9_pid=""
  fi
}

echo "== 1. one text job of $bytes bytes over loopback ($rounds rounds)"
server_rates=()
reader_rates=()
p9_rates=()
server_peaks=()
server_growths=()
p9_file="$work/p910nd.out"
: >"$p9_file"
[ -n "$p9_port" ] && start_p910nd "$p9_file"
stored="$work/rp_127_0_0_1_txt0.tmp"
check_copy() {  # file-with-the-8-header-bytes
  cmp -s <(tail -c +9 "$1") "$stored" || { echo "$1 differs from the stored job" >&2; exit 1; }
}
for round in $(seq 1 "$rounds"); do
  # The service first in the round, so both baselines can be checked against its file.
  ask peak >/dev/null
  idle=$(field "$(ask stat)" rss)
  read -r _ secs rate < <("$sender" one "$port" "$bytes")
  peak=$(field "$(ask stat)" hwm)
  echo "  round $round  print service  : $rate MB/s ($secs s), peak memory $peak kB ($((peak - idle)) kB above idle)"
  server_rates+=("$rate")
  server_peaks+=("$peak")
  server_growths+=("$((peak - idle))")
  [ "$(stat -c %s "$stored")" = "$bytes" ] || { echo "stored file has the wrong size" >&2; exit 1; }
  sync  # the next run must not compete with this one's write-back

  # Plain socket reader.
  sport=$("$sender" free-port)
  socat -u -b 65536 "TCP-LISTEN:$sport,bind=127.0.0.1,reuseaddr" "CREATE:$work/socat.out" &
  socat_pid=$!
  wait_listening "$sport"
  read -r _ secs rate < <("$sender" one "$sport" "$bytes")
  wait "$socat_pid" || true
  socat_pid=""
  echo "  round $round  socat reader   : $rate MB/s ($secs s)"
  reader_rates+=("$rate")
  check_copy "$work/socat.out"
  rm -f "$work/socat.out"
  sync

  if [ -n "$p9_port" ]; then
    : >"$p9_file"  # p910nd writes over its device from the start, without emptying it
    sync
    read -r _ secs rate < <("$sender" one "$p9_port" "$bytes")
    echo "  round $round  p910nd -f FILE : $rate MB/s ($secs s)"
    p9_rates+=("$rate")
    [ "$(stat -c %s "$p9_file")" = $((bytes + 8)) ] || { echo "p910nd's file has the wrong size" >&2; exit 1; }
    check_copy "$p9_file"
    : >"$p9_file"
    sync
  fi
  rm -f "$stored"
  sync
done
p9_peak=""
if [ -n "$p9_port" ]; then
  p9_peak=$(kib_of "$p9_pid" VmHWM:)
  stop_p910nd
fi
rm -f "$p9_file"
server_best=$(printf '%s\n' "${server_rates[@]}" | best)
reader_best=$(printf '%s\n' "${reader_rates[@]}" | best)
server_peak=$(printf '%s\n' "${server_peaks[@]}" | best)
server_growth=$(printf '%s\n' "${server_growths[@]}" | best)
p9_best=""
[ ${#p9_rates[@]} -gt 0 ] && p9_best=$(printf '%s\n' "${p9_rates[@]}" | best)

echo "== 2. $jobs text jobs of $job_size bytes, one connection each"
# Connections the kernel dropped because a listen queue was full: each costs its sender a
# SYN retry, a second later.
# A connection whose handshake the kernel finished with a SYN cookie (the half-open queue
# was full) and whose later segments then failed the cookie's check is reset: its job is
# lost, and the sender sees the reset.
tcp_ext() { awk -v k="$1" '/^TcpExt:/ { if (!n) { for (i = 1; i <= NF; i++) if ($i == k) c = i; n = 1 } else print $c }' /proc/net/netstat; }
overflows() { tcp_ext ListenOverflows; }
cookie_failures() { tcp_ext SyncookiesFailed; }
fifo="$work/p910nd.fifo"
if [ -n "$p9_port" ]; then
  mkfifo "$fifo"
  start_p910nd "$fifo"
fi
fair_dir="$work/fair"
mkdir "$fair_dir"
"$sender" file-receiver "$fair_dir" >"$work/fair.port" 2>>"$work/fair.log" &
fair_pid=$!
for _ in $(seq 1 100); do [ -s "$work/fair.port" ] && break; sleep 0.1; done
fair_port=$(awk '{ print $2 }' "$work/fair.port")
[ -n "$fair_port" ] || { echo "the fair baseline did not start" >&2; exit 1; }
declare -A server_jps p9_jps fair_jps p9_lost
p9_limit=${BENCH_P910ND_LIMIT:-60}
failed=0
# The middle figure of a run's rounds.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One sender count's rounds, the three receivers one after the other in each: the
# machine's own swings (a processor woken from sleep costs a job more than its work) then
# touch all three alike, and the median of each is compared.
for senders in $sender_counts; do
  s_all=() f_all=() p_all=()
  p9_lost[$senders]=0
  p9_stalled=0
  for round in $(seq 1 "$job_rounds"); do
    rm -f "$work"/rp_*_txt*.tmp
    # Each run starts with nothing left to write back from the one before (the 1 GiB jobs
    # leave gigabytes): the disk's catching up would slow whichever receiver runs next.
    sync
    before=$(field "$(ask stat)" count)
    o=$(overflows)
    cf=$(cookie_failures)
    read -r _ secs jps lost resets _ < <("$sender" many "$port" "$jobs" "$senders" "$job_size" "$work") || failed=1
    over=$(($(overflows) - o))
    cookies=$(($(cookie_failures) - cf))
    counted=$(($(field "$(ask stat)" count) - before))
    files=$(find "$work" -maxdepth 1 -name 'rp_*_txt0.tmp' | wc -l)
    higher=$(find "$work" -maxdepth 1 -name 'rp_*_txt[1-9].tmp' | wc -l)
    s_all+=("$jps")
    echo "  $senders senders  round $round  print service  : $jps jobs/s ($secs s), $files files checked, counted $counted, $lost failed and $resets reset connections, $over listen-queue overflows, $cookies failed SYN cookies"
    if [ "$files" != "$jobs" ] || [ "$counted" != "$jobs" ] || [ "$higher" != 0 ]; then
      echo "  not every job was stored and counted exactly once" >&2
      failed=1
    fi
    rm -f "$fair_dir"/rp_*_txt*.tmp
    sync
    o=$(overflows)
    # The baseline is not ours to fail the bench either: its losses are reported.
    read -r _ secs jps lost resets _ < <("$sender" many "$fair_port" "$jobs" "$senders" "$job_size" \
      "$fair_dir" 2>>"$work/fair-runs.log") || true
    f_all+=("$jps")
    note="every job stored"
    [ "$lost$resets" = 00 ] || note="NOT every job stored: $lost failed, $resets reset; $(tail -n 1 "$work/fair-runs.log")"
    echo "  $senders senders  round $round  fair baseline  : $jps jobs/s ($secs s), $(($(overflows) - o)) listen-queue overflows; $note"
    # A p910nd that stalled in a round is not given the next ones of that sender count.
    if [ -n "$p9_port" ] && [ "$p9_stalled" = 0 ]; then
      sync
      o=$(overflows)
      # p910nd is not ours to fail the bench: its losses are reported, not counted against us.
      read -r _ secs jps lost resets skipped < <("$sender" many-fifo "$p9_port" "$jobs" "$senders" \
        "$job_size" "$fifo" "$p9_limit" 2>>"$work/p910nd-runs.log") || true
      p_all+=("$jps")
      p9_lost[$senders]=$((p9_lost[$senders] + lost + resets + skipped))
      note="every job arrived once, whole"
      [ "$((lost + resets + skipped))" = 0 ] || note="NOT every job arrived: $lost failed, $resets reset by p910nd's side, $skipped never begun (stalled past ${p9_limit} s); $(tail -n 1 "$work/p910nd-runs.log")"
      echo "  $senders senders  round $round  p910nd         : $jps jobs/s ($secs s), $(($(overflows) - o)) listen-queue overflows; $note"
      if [ "$skipped" != 0 ]; then
        # A stalled p910nd serves nobody any more: start it afresh for the next sender count.
        p9_stalled=1
        stop_p910nd
        start_p910nd "$fifo"
      fi
    fi
  done
  server_jps[$senders]=$(median "${s_all[@]}")
  fair_jps[$senders]=$(median "${f_all[@]}")
  [ ${#p_all[@]} = 0 ] || p9_jps[$senders]=$(median "${p_all[@]}")
done
stop_p910nd
kill "$fair_pid" 2>/dev/null || true
wait "$fair_pid" 2>/dev/null || true
fair_pid=""
many_stat=$(ask stat)

echo
echo "Results"
printf '  1 GiB job, print service          : %s MB/s (best of %s)\n' "$server_best" "$rounds"
printf '  1 GiB job, socat into a file      : %s MB/s   ratio service / socat  : %s\n' \
  "$reader_best" "$(ratio "$server_best" "$reader_best")"
if [ -n "$p9_best" ]; then
  printf '  1 GiB job, p910nd -f FILE         : %s MB/s   ratio service / p910nd : %s\n' \
    "$p9_best" "$(ratio "$server_best" "$p9_best")"
fi
printf '  service peak memory during the job: %s kB (VmHWM; the job added %s kB to the idle service)' \
  "$server_peak" "$server_growth"
if [ -n "$p9_peak" ]; then
  printf ', p910nd %s kB, ratio %s' "$p9_peak" "$(ratio "$server_peak" "$p9_peak")"
fi
echo
for senders in $sender_counts; do
  printf '  %3s senders, %s jobs, jobs/s (median of %s): service %s, fair baseline %s, ratio service / fair %s' \
    "$senders" "$jobs" "$job_rounds" "${server_jps[$senders]}" "${fair_jps[$senders]}" \
    "$(ratio "${server_jps[$senders]}" "${fair_jps[$senders]}")"
  if [ -n "$p9_port" ]; then
    printf ', p910nd %s, ratio service / p910nd %s' "${p9_jps[$senders]}" \
      "$(ratio "${server_jps[$senders]}" "${p9_jps[$senders]}")"
    [ "${p9_lost[$senders]}" = 0 ] || printf ' (p910nd: %s jobs not taken)' "${p9_lost[$senders]}"
  fi
  echo
done
printf '  service after the many jobs       : %s\n' "$many_stat"
exit "$failed"
