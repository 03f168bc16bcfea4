#!/usr/bin/env bash
# Text-job ingest benchmark of the real print server over loopback.
#
#  1. One text job of 1 GiB: the server's MB/s and its peak memory (VmHWM), beside the same
#     bytes taken by a plain socket reader (socat into a file, 64 KiB blocks like the
#     server's reader) in the same run, and the ratio of the two.
#  2. 10,000 text jobs of 1 KiB from 32 parallel senders, one connection per job: jobs per
#     second, with every stored file checked afterwards.
#
# The executable is copied into a temporary folder with a settings file that switches the
# server on, and runs without a window (offscreen). Everything stays on 127.0.0.1.
#
# Environment: BUILD_DIR (default build/, built RelWithDebInfo when not configured yet),
# BENCH_TMP (where the temporary folder goes, default /tmp; needs about 2.2 GB free),
# BENCH_BYTES (default 1073741824), BENCH_JOBS (10000), BENCH_SENDERS (32),
# BENCH_ROUNDS (3: the 1 GiB runs alternate between reader and server, best of each counts).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bytes=${BENCH_BYTES:-1073741824}
jobs=${BENCH_JOBS:-10000}
senders=${BENCH_SENDERS:-32}
rounds=${BENCH_ROUNDS:-3}
job_size=1024

for tool in socat sqlite3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)"; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target ruvo-print-server text_ingest_bench >/dev/null
sender="$build/bin/text_ingest_bench"

work=$(mktemp -d "${BENCH_TMP:-/tmp}/ruvo-text-ingest.XXXXXX")
server_pid=""
socat_pid=""
cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# True once something listens on 0.0.0.0 or 127.0.0.1 at the port (no probe connection:
# socat takes only one).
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
kib() { awk -v k="$1" '{ if ($1 == k) print $2 }' "/proc/$server_pid/status"; }
best() { sort -g | tail -n 1; }

# The server, switched on by its settings file.
port=$("$sender" free-port)
cp "$build/bin/ruvo-print-server" "$work/"
sqlite3 "$work/prn_srv_set1" "
  CREATE TABLE printer(Nam TEXT(40), IP TEXT(20), Port INTEGER, A BOOLEAN);
  CREATE TABLE srv_seting(Port INTEGER, Print_Nam TEXT(40), Active BOOLEAN);
  INSERT INTO srv_seting VALUES($port, '', 1);"
mkdir -m 700 "$work/run"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" "$work/ruvo-print-server" \
  >"$work/server.log" 2>&1 &
server_pid=$!
wait_listening "$port"
start_hwm=$(kib VmHWM:)

echo "== 1. one text job of $bytes bytes over loopback ($rounds rounds)"
server_rates=()
reader_rates=()
for round in $(seq 1 "$rounds"); do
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
  sync  # the next run must not compete with this one's write-back

  # The print server.
  read -r _ secs rate < <("$sender" one "$port" "$bytes")
  echo "  round $round  print server   : $rate MB/s ($secs s)"
  server_rates+=("$rate")

  stored="$work/rp_127_0_0_1_txt0.tmp"
  [ "$(stat -c %s "$stored")" = "$bytes" ] || { echo "stored file has the wrong size" >&2; exit 1; }
  # The reader also kept the 8 header bytes.
  cmp -s <(tail -c +9 "$work/socat.out") "$stored" || { echo "stored bytes differ" >&2; exit 1; }
  rm -f "$work/socat.out" "$stored"
  sync
done
server_best=$(printf '%s\n' "${server_rates[@]}" | best)
reader_best=$(printf '%s\n' "${reader_rates[@]}" | best)
one_hwm=$(kib VmHWM:)

echo "== 2. $jobs text jobs of $job_size bytes from $senders parallel senders"
# Connections the kernel dropped because the listen queue (15) was full: each costs its
# sender a SYN retry, one second later.
overflows() { awk '/^TcpExt:/ { if (!n) { for (i = 1; i <= NF; i++) if ($i == "ListenOverflows") c = i; n = 1 } else print $c }' /proc/net/netstat; }
overflows_before=$(overflows)
read -r _ secs jps < <("$sender" many "$port" "$jobs" "$senders" "$job_size" "$work")
overflows_during=$(( $(overflows) - overflows_before ))
stored_files=$(find "$work" -maxdepth 1 -name 'rp_*_txt*.tmp' | wc -l)
higher_index=$(find "$work" -maxdepth 1 -name 'rp_*_txt[1-9].tmp' | wc -l)
many_hwm=$(kib VmHWM:)

echo
echo "Results"
printf '  1 GiB job, print server       : %s MB/s (best of %s)\n' "$server_best" "$rounds"
printf '  1 GiB job, socat into a file  : %s MB/s (best of %s)\n' "$reader_best" "$rounds"
printf '  ratio server / plain reader   : %s\n' "$(awk -v a="$server_best" -v b="$reader_best" 'BEGIN { printf "%.2f", a / b }')"
printf '  server peak memory (VmHWM)    : %s kB at start, %s kB after the 1 GiB jobs, %s kB after the many jobs\n' \
  "$start_hwm" "$one_hwm" "$many_hwm"
printf '  %s jobs x %s B, %s senders   : %s jobs/s (%s s), %s files stored and checked, %s beyond index 0\n' \
  "$jobs" "$job_size" "$senders" "$jps" "$secs" "$stored_files" "$higher_index"
printf '  listen-queue overflows meanwhile: %s (system-wide count)\n' "$overflows_during"
[ "$stored_files" = "$jobs" ] && [ "$higher_index" = 0 ]
