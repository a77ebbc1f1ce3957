#!/usr/bin/env bash
# Both programs receiving live from a TNC that misbehaves, as a station
# does for weeks: bench/flood_tnc, on a port of 127.0.0.1 that the kernel
# picks, serves one connection a burst of FLOOD_BURST_MB of beacons at once,
# FLOOD_BEACON_SECONDS of beacons at FLOOD_RATE a second, then
# FLOOD_JUNK_SECONDS of frames that are not data ("C0 01" and "DB C0" over
# and over) as fast as the socket takes them, and goes on with them until
# the receiver is stopped.
#
#   korvel-batch --tnc --capture --csv --log: its memory (VmRSS) and the
#     log file's size every second; at the end of the non-data phase a
#     SIGINT; then the capture loaded with korvel-batch --csv and compared
#     with the live CSV. Short runs more stop it while a burst of
#     FLOOD_STOP_BURST_MB of beacons is being read: one SIGINT; a SIGINT and
#     a second SIGINT FLOOD_SECOND_GAP_MS later; a SIGINT and a SIGTERM as
#     late; and two SIGINTs a second apart while its CSV waits in a write
#     to a pipe whose reader takes nothing (no first stop can reach it
#     there). bench/flood_stop sends the signals and times them until the
#     process has ended.
#   korvel-decoder's window (bench/flood_window, the real MainWindow,
#     offscreen): its memory, the packet log's size in memory and the record
#     count every second; a key (Left, End in turn) posted every 100 ms from
#     another thread and timed until the window has handled it; at the end
#     of the non-data phase Disconnect, timed; the capture loaded with
#     korvel-batch and compared with the CSV the window writes. One short
#     run more disconnects during a burst, and one more follows the newest
#     record (End is its only key) through the beacons without a burst,
#     writing when each record came into view.
#
# Targets (the non-data phase is measured from a quarter of it, at most
# 5 s, after its start, once the socket's backlog of beacons is read):
#   memory during the non-data phase: grows by at most 10 MB; the window
#     below 300 MB all the time;
#   the packet log during the non-data phase: korvel-batch's file at most
#     11 lines a second (ten frames and the line that counts the rest),
#     the window's memory at most 1 KB a second;
#   a key answered by the window in under 100 ms, every one (max and 99th
#     percentile shown);
#   following the newest, every beacon in view (as itself or under a newer
#     one) at most 300 ms after it arrived;
#   the capture loaded gives the live CSV line for line; after a full
#     beacon phase it holds every beacon sent;
#   a stop (SIGINT, Disconnect) takes under 100 ms; a second signal ends
#     korvel-batch in under 50 ms (judged in the run with the full pipe,
#     where the first cannot end it; the burst runs show the figures only).
#
#   bench/flood.sh
#   FLOOD_SECONDS=10 bench/flood.sh      # each phase 10 s instead of 60
#   QT_QPA_PLATFORM=xcb xvfb-run -a bench/flood.sh   # the window on an X server
# More settings: FLOOD_BEACON_SECONDS, FLOOD_JUNK_SECONDS (default
# FLOOD_SECONDS), FLOOD_RATE (2000), FLOOD_BURST_MB (4), FLOOD_STOP_BURST_MB
# (16), FLOOD_SECOND_GAP_MS (20), FLOOD_ONLY (batch or window),
# FLOOD_KEEP=1 keeps the logs, captures and CSVs (gigabytes),
# FLOOD_MIN_FREE_GB (5): a run is stopped when less is free on the disk.
# KORVEL_BATCH=path/to/korvel-batch measures that program instead of the
# release build. Results: bench/out/flood/TIME/ (results.txt, timelines);
# exit status 1 when a target is missed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
source scripts/setup.sh
korvel_install_packages "${KORVEL_RUN_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
korvel_build release korvel-batch flood_tnc flood_stop flood_window >/dev/null || exit 1
batch=${KORVEL_BATCH:-$root/build/release/korvel-batch}
sender=$root/build/release/bench/flood_tnc
stopper=$root/build/release/bench/flood_stop
window=$root/build/release/bench/flood_window

seconds=${FLOOD_SECONDS:-60}
beacon_seconds=${FLOOD_BEACON_SECONDS:-$seconds}
junk_seconds=${FLOOD_JUNK_SECONDS:-$seconds}
rate=${FLOOD_RATE:-2000}
burst_mb=${FLOOD_BURST_MB:-4}
stop_burst_mb=${FLOOD_STOP_BURST_MB:-16}
second_gap_ms=${FLOOD_SECOND_GAP_MS:-20}
only=${FLOOD_ONLY:-}
keep=${FLOOD_KEEP:-}
min_free_gb=${FLOOD_MIN_FREE_GB:-5}
export LC_ALL=C LANG=C
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

out=$root/bench/out/flood/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
ln -sfn "$(basename "$out")" "$root/bench/out/flood/latest"
results=$out/results.txt
: >"$results"
missed=0

# Every process started here, ended on any exit by its id.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'echo "flood.sh: interrupted" >&2; exit 130' INT TERM

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
note() { printf '%s\n' "$*" | tee -a "$out/details.txt"; }

# row MEASURE VALUE TARGET OK: one line of the table; OK is 1, 0 or "-"
# (no target).
row() {
  local verdict=pass
  [ "$4" = 0 ] && verdict=FAIL && missed=$((missed + 1))
  [ "$4" = - ] && verdict=-
  printf '%-50s | %-44s | %-14s | %s\n' "$1" "$2" "$3" "$verdict" >>"$results"
}
# at_most VALUE LIMIT, below VALUE LIMIT: 1 or 0; a value that is no
# number (nothing was measured) fails.
number() { [[ $1 =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; }
at_most() { number "$1" && awk -v v="$1" -v m="$2" 'BEGIN { exit !(v <= m) }' && echo 1 || echo 0; }
below() { number "$1" && awk -v v="$1" -v m="$2" 'BEGIN { exit !(v < m) }' && echo 1 || echo 0; }

free_gb() { df -Pk "$out" | awk 'NR == 2 { printf "%d", $4 / 1048576 }'; }

# start_sender NAME FLOOD_TNC_OPTIONS...: sets sender_pid, port and events.
start_sender() {
  events=$out/$1.events
  : >"$events"
  shift
  "$sender" --events "$events" "$@" 2>>"$out/sender.err" &
  sender_pid=$!
  started+=("$sender_pid")
  local _
  for _ in $(seq 500); do
    port=$(sed -n 's/^port [0-9]* //p' "$events")
    [ -n "$port" ] && return 0
    sleep 0.01
  done
  echo "flood_tnc did not start: $(cat "$out/sender.err")" >&2
  exit 1
}

# wait_event NAME TIMEOUT_S PID: until the events file has NAME, PID has
# ended (status 2), the time is up (1) or the disk is nearly full (3).
wait_event() {
  local name=$1 limit=$2 pid=$3 start=$SECONDS checks=0
  while ! grep -q "^$name " "$events"; do
    kill -0 "$pid" 2>/dev/null || return 2
    [ $((SECONDS - start)) -ge "$limit" ] && return 1
    if [ $((++checks % 100)) -eq 0 ] && [ "$(free_gb)" -lt "$min_free_gb" ]; then return 3; fi
    sleep 0.01
  done
}
event_ms() { sed -n "s/^$1 \([0-9]*\).*/\1/p" "$events" | head -1; }
event_value() { sed -n "/^$1 /{s/.* $2=\([0-9]*\).*/\1/p;q}" "$events"; }

# stop PID EVENT SIGNAL [SECOND_SIGNAL [DELAY_MS [LIMIT_S]]]: flood_stop's
# figures once EVENT is there (and DELAY_MS more); sets unread, first_ms,
# second_ms, ended and status (the exit status of PID, which is then gone;
# killed when it has not ended after LIMIT_S, default 30).
stop() {
  local pid=$1 event=$2 signal=$3 second=${4:-} delay=${5:-0} limit=${6:-30}
  local figures
  figures=$("$stopper" --pid "$pid" --events "$events" --on "$event" --port "$port" --signal "$signal" \
    --delay-ms "$delay" --limit-seconds "$limit" ${second:+--second "$second" --gap-ms "$second_gap_ms"})
  unread=-1 first_ms='' second_ms=none ended=0
  local pair
  for pair in $figures; do
    case $pair in
      unread=* | first_ms=* | second_ms=* | ended=*) printf -v "${pair%%=*}" '%s' "${pair#*=}" ;;
    esac
  done
  [ "$ended" = 1 ] || kill -KILL "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  status=$?
  [ "$ended" = 1 ] || status="killed after $limit s"
}

# sample PID FILE LOG CSV: every second UNIX_MS RSS_KB LOG_BYTES CSV_BYTES
# while PID lives.
sample() {
  local pid=$1 file=$2 log=$3 csv=$4 next key value rss
  next=$(now_ms)
  while [ -r "/proc/$pid/status" ]; do
    rss=
    while read -r key value _; do [ "$key" = VmRSS: ] && rss=$value; done <"/proc/$pid/status"
    [ -n "$rss" ] || break
    echo "$(now_ms) $rss $(stat -c %s "$log" 2>/dev/null || echo 0) $(stat -c %s "$csv" 2>/dev/null || echo 0)" >>"$file"
    next=$((next + 1000))
    local wait=$((next - $(now_ms)))
    [ "$wait" -gt 0 ] && sleep "$(awk -v w="$wait" 'BEGIN { printf "%.3f", w / 1000 }')"
  done
}

# phase_figures TIMELINE FROM_MS TO_MS: of the samples in [FROM, TO]: the
# first's and the largest RSS, the first's and last's log size and times.
phase_figures() {
  awk -v from="$2" -v to="$3" '
    $1 >= from && $1 <= to {
      if (!n++) { rss0 = $2; log0 = $3; t0 = $1 }
      if ($2 > top) top = $2
      log1 = $3; t1 = $1
    }
    END { printf "%.0f %.0f %.0f %.0f %.0f %.0f\n", rss0, top, log0, log1, t0, t1 }' "$1"
}
peak_kb() { awk '$2 > m { m = $2 } END { print m + 0 }' "$1"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }

# A timeline every few seconds, for the eye: seconds since the first
# sample, RSS, the log.
show_timeline() {
  local file=$1 what=$2
  local step=$(( (beacon_seconds + junk_seconds) / 12 ))
  [ "$step" -lt 1 ] && step=1
  note "  $what (seconds, RSS, packet log):"
  awk -v step="$step" -v js="$junk_start" '
    NR == 1 { t0 = $1 }
    { s = int(($1 - t0) / 1000 + 0.5) }
    s % step == 0 && !(s in seen) { seen[s]; printf "    %4d s %s %8.1f MB  log %10.1f MB\n", s, ($1 >= js ? "non-data" : "beacons "), $2 / 1024, $3 / 1048576 }' \
    "$file" | tee -a "$out/details.txt"
}

# compare_capture CAPTURE LIVE_CSV NAME: the capture loaded as a file must
# give the live CSV line for line. Sets records (of the live CSV).
compare_capture() {
  local capture=$1 live=$2 name=$3
  "$batch" --csv "$out/$name.reloaded.csv" "$capture" 2>"$out/$name.reload.err"
  local status=$?
  records=$(($(wc -l <"$live") - 1))
  local reloaded=$(($(wc -l <"$out/$name.reloaded.csv" 2>/dev/null || echo 1) - 1))
  if [ "$status" -eq 0 ] && cmp -s "$live" "$out/$name.reloaded.csv"; then
    row "$name: capture loaded = live CSV" "equal, $records records" "equal" 1
  else
    row "$name: capture loaded = live CSV" "DIFFER: $reloaded vs $records" "equal" 0
    note "  $name: reload exit $status: $(head -c 300 "$out/$name.reload.err")"
  fi
  rm -f "$out/$name.reloaded.csv"
}

junk_window() {  # sets junk_start, junk_end, from (settled start)
  junk_start=$(event_ms beacons-over)
  junk_end=$(event_ms junk-over)
  local settle=$((junk_seconds * 1000 / 4))
  [ "$settle" -gt 5000 ] && settle=5000
  from=$((junk_start + settle))
}

flood_options() {  # flood_options BURST_MB BEACON_S JUNK_S TAIL_S
  echo --rate "$rate" --burst-bytes $(($1 * 1048576)) --beacon-seconds "$2" --junk-seconds "$3" --tail-seconds "$4"
}

# ---------------------------------------------------------------- batch
batch_main() {
  local dir=$out/batch
  mkdir -p "$dir"
  note "korvel-batch: ${burst_mb} MB burst, ${beacon_seconds} s of $rate beacons/s, ${junk_seconds} s of non-data frames"
  # shellcheck disable=SC2046
  start_sender batch $(flood_options "$burst_mb" "$beacon_seconds" "$junk_seconds" 30)
  "$batch" --tnc "127.0.0.1:$port" --capture "$dir/live.kss" --csv "$dir/live.csv" --log "$dir/live.log" \
    2>"$dir/batch.err" &
  local pid=$!
  started+=("$pid")
  sample "$pid" "$out/batch.timeline" "$dir/live.log" "$dir/live.csv" &
  started+=("$!")
  wait_event junk-over $((beacon_seconds + junk_seconds + 60)) "$pid"
  local waited=$?
  [ "$waited" -eq 2 ] && note "  korvel-batch ended by itself: $(tail -3 "$dir/batch.err")"
  [ "$waited" -eq 1 ] && note "  the flood did not reach its end in time"
  [ "$waited" -eq 3 ] && note "  stopped early: less than $min_free_gb GB free on the disk"
  local on=junk-over
  [ "$waited" -eq 0 ] || on=connected
  stop "$pid" "$on" INT
  wait "$sender_pid" 2>/dev/null
  sleep 1.2  # the sampler sees the end
  junk_window
  local sent
  sent=$(event_value beacons-over beacons)
  [ -n "$sent" ] || sent=$(event_value closed beacons)
  note "  $(tail -1 "$dir/batch.err")"
  note "  beacons sent: $sent; non-data bytes sent in the non-data phase: $(event_value junk-over junk_bytes)"

  local rss0 top log0 log1 t0_ms t1_ms
  read -r rss0 top log0 log1 t0_ms t1_ms < <(phase_figures "$out/batch.timeline" "$from" "$junk_end")
  local beacons_log
  beacons_log=$(awk -v to="$junk_start" '$1 <= to { l = $3 } END { print l + 0 }' "$out/batch.timeline")
  show_timeline "$out/batch.timeline" "korvel-batch"
  row "batch: RSS peak, whole run" "$(mb "$(peak_kb "$out/batch.timeline")")" "-" -
  row "batch: RSS growth in the non-data phase" "$(mb $((top - rss0))) ($(mb "$rss0") -> $(mb "$top"))" "<= 10 MB" \
    "$(at_most $((top - rss0)) 10240)"
  local secs lines lines_per_s beacon_lines
  secs=$(awk -v a="$t0_ms" -v b="$t1_ms" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  lines=$(tail -c +$((log0 + 1)) "$dir/live.log" 2>/dev/null | head -c $((log1 - log0)) | wc -l)
  lines_per_s=$(awk -v l="$lines" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? l / s : 0) }')
  row "batch: log growth in the non-data phase" "$lines_per_s lines/s ($(awk -v b=$((log1 - log0)) -v s="$secs" 'BEGIN { printf "%.1f MB/s", (s > 0 ? b / s / 1048576 : 0) }'))" \
    "<= 11 lines/s" "$(at_most "$lines_per_s" 11)"
  beacon_lines=$(head -c "$beacons_log" "$dir/live.log" 2>/dev/null | wc -l)
  note "  log: $(stat -c %s "$dir/live.log") bytes in all; $beacon_lines lines in the beacon phase (3 a beacon: its time frame, its frame, its record), $lines lines in $secs s of the non-data phase"
  row "batch: stop (SIGINT) in the non-data flood" "$first_ms ms, exit $status, $unread B unread" "< 100 ms" \
    "$(below "$first_ms" 100)"
  compare_capture "$dir/live.kss" "$dir/live.csv" "batch"
  if [ "$waited" -eq 0 ]; then
    row "batch: beacons in the CSV / sent" "$records / $sent" "all" "$([ "$records" -eq "$sent" ] && echo 1 || echo 0)"
  fi
  [ -n "$keep" ] || rm -f "$dir/live.log" "$dir/live.kss" "$dir/live.csv"
}

# batch_stop NAME [SECOND_SIGNAL]: a SIGINT once the burst is in the
# socket; with SECOND_SIGNAL that signal FLOOD_SECOND_GAP_MS later.
batch_stop() {
  local name=$1 second=${2:-}
  local dir=$out/$name
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  start_sender "$name" $(flood_options "$stop_burst_mb" 30 0 0)
  "$batch" --tnc "127.0.0.1:$port" --capture "$dir/live.kss" --csv "$dir/live.csv" --log "$dir/live.log" \
    2>"$dir/batch.err" &
  local pid=$!
  started+=("$pid")
  stop "$pid" burst-sent INT "$second"
  kill "$sender_pid" 2>/dev/null
  wait "$sender_pid" 2>/dev/null
  note "  $name: $(tail -1 "$dir/batch.err")"
  if [ -z "$second" ]; then
    row "batch: stop (SIGINT) in a beacon burst" "$first_ms ms, exit $status, $unread B unread" "< 100 ms" \
      "$(below "$first_ms" 100)"
  elif [ "$second_ms" != none ]; then
    # The first stop may end the program as soon as the second signal
    # would: the pipe run below is the one that tells them apart.
    row "batch: SIG$second ${second_gap_ms} ms after SIGINT, in a burst" "$second_ms ms, exit $status (from SIGINT $first_ms)" \
      "< 50 ms" -
  else
    row "batch: SIG$second ${second_gap_ms} ms after SIGINT, in a burst" "not sent: SIGINT ended it in $first_ms ms" "< 50 ms" -
  fi
  compare_capture "$dir/live.kss" "$dir/live.csv" "$name"
  [ -n "$keep" ] || rm -f "$dir/live.log" "$dir/live.kss" "$dir/live.csv"
}

# A reader that takes nothing: the CSV on standard output fills its pipe
# and the reception waits in a write, where no first stop can reach it;
# the second signal must end the program. The capture holds whole frames.
batch_stuck() {
  local name=batch-stuck dir=$out/batch-stuck
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  start_sender "$name" $(flood_options 0 30 0 0)
  mkfifo "$dir/csv.fifo"
  # shellcheck disable=SC2217 # it holds the pipe open and reads nothing
  sleep 600 <"$dir/csv.fifo" &
  local reader=$!
  started+=("$reader")
  "$batch" --tnc "127.0.0.1:$port" --capture "$dir/live.kss" --log "$dir/live.log" >"$dir/csv.fifo" \
    2>"$dir/batch.err" &
  local pid=$!
  started+=("$pid")
  stop "$pid" connected INT INT 1000 5
  kill "$sender_pid" "$reader" 2>/dev/null
  wait "$sender_pid" "$reader" 2>/dev/null
  note "  $name: $(tail -1 "$dir/batch.err")"
  if [ "$second_ms" != none ]; then
    row "batch: second SIGINT, output pipe full" "$second_ms ms, exit $status" "< 50 ms" \
      "$([ "$ended" = 1 ] && below "$second_ms" 50 || echo 0)"
  else
    row "batch: second SIGINT, output pipe full" "not sent: SIGINT ended it in $first_ms ms" "< 50 ms" -
  fi
  # What the capture holds loads without a frame cut off.
  "$batch" --csv "$dir/reloaded.csv" --log "$dir/reloaded.log" "$dir/live.kss" 2>"$dir/reload.err"
  local reload_status=$? cut
  cut=$(grep -vc '^\(75\|9\) | ' "$dir/reloaded.log")
  row "$name: capture loads, every frame whole" \
    "exit $reload_status, $(($(wc -l <"$dir/reloaded.csv") - 1)) records, $cut other lines" "whole" \
    "$([ "$reload_status" -eq 0 ] && [ "$cut" -eq $(($(wc -l <"$dir/reloaded.csv") - 1)) ] && echo 1 || echo 0)"
  [ -n "$keep" ] || rm -f "$dir/live.log" "$dir/live.kss" "$dir/reloaded.csv" "$dir/reloaded.log"
}

# --------------------------------------------------------------- window
window_keys=()  # flood_window's keys: Left and End in turn unless set
# window_run NAME STOP_EVENT FLOOD_TNC_OPTIONS...
window_run() {
  local name=$1 stop_on=$2
  shift 2
  local dir=$out/$name
  mkdir -p "$dir"
  start_sender "$name" "$@"
  "$window" --port "$port" --events "$events" --dir "$dir" --stop-on "$stop_on" "${window_keys[@]}" \
    --max-seconds $((beacon_seconds + junk_seconds + 120)) >"$dir/window.out" 2>"$dir/window.err" &
  local pid=$!
  started+=("$pid")
  # A window that hangs is ended after its own time limit and a minute more.
  ( sleep $((beacon_seconds + junk_seconds + 180)) && kill -KILL "$pid" ) 2>/dev/null &
  local watchdog=$!
  started+=("$watchdog")
  { wait "$pid"; } 2>/dev/null
  window_status=$?
  kill "$watchdog" 2>/dev/null
  kill "$sender_pid" 2>/dev/null
  wait "$sender_pid" 2>/dev/null
  [ "$window_status" -eq 0 ] && [ -f "$dir/summary.txt" ] && return 0
  row "$name" "exit $window_status: $(tail -2 "$dir/window.err" | tr '\n' ' ')" "-" 0
  return 1
}
summary() { sed -n "s/^$2=//p" "$1/summary.txt"; }

# The window's CSV (beside the capture) against the capture loaded.
window_compare() {
  local dir=$1 name=$2 capture
  capture=$(summary "$dir" capture)
  local window_records
  window_records=$(summary "$dir" records)
  if [ -f "${capture%.kss}.csv" ]; then
    compare_capture "$capture" "${capture%.kss}.csv" "$name"
    row "$name: records in the window / in the CSV" "$window_records / $records" "equal" \
      "$([ "$window_records" -eq "$records" ] && echo 1 || echo 0)"
  else
    row "$name: CSV beside the capture" "missing" "written" 0
  fi
}

window_main() {
  local dir=$out/window
  note "window: ${burst_mb} MB burst, ${beacon_seconds} s of $rate beacons/s, ${junk_seconds} s of non-data frames ($QT_QPA_PLATFORM)"
  # shellcheck disable=SC2046
  window_run window junk-over $(flood_options "$burst_mb" "$beacon_seconds" "$junk_seconds" 30) || return
  junk_window
  local sent
  sent=$(event_value beacons-over beacons)
  note "  beacons sent: $sent; non-data bytes sent in the non-data phase: $(event_value junk-over junk_bytes)"
  local rss0 top log0 log1 t0_ms t1_ms
  read -r rss0 top log0 log1 t0_ms t1_ms < <(phase_figures "$dir/timeline.txt" "$from" "$junk_end")
  show_timeline "$dir/timeline.txt" "window"
  local peak
  peak=$(peak_kb "$dir/timeline.txt")
  row "window: RSS peak, whole run" "$(mb "$peak")" "< 300 MB" "$(below "$peak" 307200)"
  row "window: RSS growth in the non-data phase" "$(mb $((top - rss0))) ($(mb "$rss0") -> $(mb "$top"))" "<= 10 MB" \
    "$(at_most $((top - rss0)) 10240)"
  local rate_kb
  rate_kb=$(awk -v b=$((log1 - log0)) -v a="$t0_ms" -v z="$t1_ms" 'BEGIN { printf "%.1f", (z > a ? b / ((z - a) / 1000) / 1024 : 0) }')
  row "window: packet log growth in the non-data phase" "$rate_kb KB/s ($(mb $((log0 / 1024))) -> $(mb $((log1 / 1024))))" \
    "<= 1 KB/s" "$(at_most "$rate_kb" 1)"
  # The keys posted before the stop was asked for; -1: never handled.
  local stop_at
  stop_at=$(summary "$dir" stop_requested_unix_ms)
  awk -v stop="$stop_at" -v js="$junk_start" '
    $1 < stop { print ($1 >= js ? "non-data" : "beacons"), $2 }' "$dir/probes.txt" >"$dir/probes-phase.txt"
  local phase
  for phase in all beacons non-data; do
    local figures
    figures=$(awk -v p="$phase" 'p == "all" || $1 == p { print $2 }' "$dir/probes-phase.txt" | sort -g |
      awk '{ if ($1 < 0) lost++; else v[++n] = $1 }
           END { if (!n) { print "0 - - - " lost + 0; exit }
                 i = int(n * 0.99); if (i < n * 0.99) i++; if (i < 1) i = 1
                 printf "%d %.1f %.1f %.1f %d\n", n, v[int((n + 1) / 2)], v[i], v[n], lost + 0 }')
    local count median p99 max lost
    read -r count median p99 max lost <<<"$figures"
    note "  keys ($phase): $count answered, median $median ms, 99th percentile $p99 ms, max $max ms, $lost unanswered"
    if [ "$phase" = all ]; then
      row "window: key answered, 99th percentile ($count keys)" "$p99 ms" "< 100 ms" "$(below "$p99" 100)"
      row "window: key answered, max" "$max ms" "< 100 ms" "$(below "$max" 100)"
      [ "$lost" -gt 0 ] && row "window: keys never answered" "$lost" "0" 0
    else
      row "window: key answered in the $phase phase, max" "$max ms (99%: $p99 ms)" "< 100 ms" "$(below "$max" 100)"
    fi
  done
  note "  keys the window took as record steps: $(summary "$dir" keys_accepted) of $(summary "$dir" keys_posted) posted"
  local call from_request
  call=$(summary "$dir" disconnect_call_ms)
  from_request=$(summary "$dir" disconnect_from_request_ms)
  row "window: Disconnect in the non-data flood" "$(printf '%.1f' "$call") ms (queued: $(printf '%.1f' "$from_request"))" \
    "< 100 ms" "$(below "$call" 100)"
  [ "$(summary "$dir" receiving_after_disconnect)" = 0 ] || row "window: still receiving after Disconnect" "yes" "no" 0
  window_compare "$dir" window
  if [ -n "$sent" ]; then
    row "window: beacons in the window / sent" "$(summary "$dir" records) / $sent" "all" \
      "$([ "$(summary "$dir" records)" -eq "$sent" ] && echo 1 || echo 0)"
  fi
  [ -n "$keep" ] || rm -f "$dir"/korvel-*.kss "$dir"/korvel-*.csv
}

window_stop() {
  local dir=$out/window-stop
  # shellcheck disable=SC2046
  window_run window-stop burst-sent $(flood_options "$stop_burst_mb" 30 0 0) || return
  local call from_request
  call=$(summary "$dir" disconnect_call_ms)
  from_request=$(summary "$dir" disconnect_from_request_ms)
  row "window: Disconnect in a beacon burst" "$(printf '%.1f' "$call") ms (queued: $(printf '%.1f' "$from_request"))" \
    "< 100 ms" "$(below "$call" 100)"
  window_compare "$dir" window-stop
  [ -n "$keep" ] || rm -f "$dir"/korvel-*.kss "$dir"/korvel-*.csv
}

# The browser following the newest record (End is the only key) through a
# minute of beacons with no burst: how long after its arrival (the time the
# sender was due to send it; it sends at most 5 ms later) each beacon came
# into view, shown as itself or under a newer one. A second of non-data
# frames after the beacons lets the last ones come into view before the
# window disconnects.
window_follow() {
  local dir=$out/window-follow
  window_keys=(--keys end)
  # shellcheck disable=SC2046
  window_run window-follow junk-over $(flood_options 0 "$beacon_seconds" 1 0) || { window_keys=(); return; }
  window_keys=()
  local first rate start_us sent
  first=$(event_value steady first)
  rate=$(sed -n '/^steady /{s/.* rate=\([0-9.]*\).*/\1/p;q}' "$events")
  start_us=$(event_value steady start_us)
  sent=$(event_value beacons-over beacons)
  # Beacon n (record n + 1) is in view at the first showing of record n + 1
  # or a later one.
  local figures
  figures=$(awk -v first="$first" -v rate="$rate" -v start="$start_us" -v sent="$sent" '
    BEGIN { next_beacon = first }
    { while (next_beacon < sent && next_beacon + 1 <= $2) {
        due = start + (next_beacon - first + 1) * 1e6 / rate
        print ($1 - due) / 1000
        next_beacon++
      } }
    END { print "unseen", sent - next_beacon }' "$dir/shown.txt" >"$dir/in-view.txt"
    grep -v unseen "$dir/in-view.txt" | sort -g |
      awk '{ v[++n] = $1 } END { if (!n) { print "0 - - -"; exit }
           i = int(n * 0.99); if (i < n * 0.99) i++; if (i < 1) i = 1
           printf "%d %.1f %.1f %.1f\n", n, v[int((n + 1) / 2)], v[i], v[n] }')
  local count median p99 max unseen
  read -r count median p99 max <<<"$figures"
  unseen=$(sed -n 's/^unseen //p' "$dir/in-view.txt")
  note "window following the newest: $sent beacons sent in ${beacon_seconds} s at $(awk -v r="$rate" 'BEGIN { printf "%g", r }') a second;" \
    "$(wc -l <"$dir/shown.txt") records shown; in view after arrival: median $median ms, 99th percentile $p99 ms, max $max ms"
  row "window: beacon in view after its arrival, max" "$max ms (99%: $p99 ms, $count beacons)" "<= 300 ms" \
    "$(at_most "$max" 300)"
  [ "${unseen:-0}" -gt 0 ] && row "window: beacons never in view" "$unseen" "0" 0
  window_compare "$dir" window-follow
  row "window-follow: beacons in the window / sent" "$(summary "$dir" records) / $sent" "all" \
    "$([ "$(summary "$dir" records)" -eq "$sent" ] && echo 1 || echo 0)"
  [ -n "$keep" ] || rm -f "$dir"/korvel-*.kss "$dir"/korvel-*.csv
}

note "flood: results in $out"
if [ "$(free_gb)" -lt $((min_free_gb * 2)) ]; then
  echo "flood.sh: less than $((min_free_gb * 2)) GB free on the disk of $out" >&2
  exit 1
fi
if [ "$only" != window ]; then
  batch_main
  note "korvel-batch stopped in a ${stop_burst_mb} MB burst of beacons:"
  batch_stop batch-stop
  batch_stop batch-second-int INT
  batch_stop batch-second-term TERM
  note "korvel-batch stopped while its output waits for a reader that takes nothing:"
  batch_stuck
fi
if [ "$only" != batch ]; then
  window_main
  note "window disconnected in a ${stop_burst_mb} MB burst of beacons:"
  window_stop
  window_follow
fi

{
  echo
  printf '%-50s | %-44s | %-14s | %s\n' measure value target result
  printf '%s\n' "$(printf '%.0s-' {1..122})"
  cat "$results"
} | tee "$out/table.txt"
echo "details and timelines: $out"
[ "$missed" -eq 0 ]
