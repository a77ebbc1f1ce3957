#!/usr/bin/env bash
# korvel-batch --tnc against a real software TNC: gen_packets turns beacons
# into 1200 bd AFSK audio, direwolf demodulates it from its standard input
# and serves the frames on a KISS TCP port of the loopback interface.
#   direwolf_test.sh BATCH_BINARY
set -u
batch=$1
here=$(dirname "$0")
source "$here/../test_lib.sh"
source "$here/beacons.sh"
source "$here/direwolf.sh"
export LC_ALL=C LANG=C

# The beacons' values: their CSV without the time field.
values() { tail -n +2 "$1" | cut -d';' -f2-; }
expected_values() {  # expected_values FIRST LAST
  local i
  for i in $(seq "$1" "$2"); do beacon_kiss_frame "$i"; done >"$work/expected.kss"
  "$batch" --csv "$work/expected.csv" "$work/expected.kss" && values "$work/expected.csv"
}

# One TNC, 30 beacons: the values as sent, and the capture loads to the
# same CSV and log.
beacon_audio 1 30 "$work/first.raw" || fail "gen_packets made no audio"
beacon_audio 31 50 "$work/second.raw"
beacon_audio 51 70 "$work/third.raw"
beacon_audio 1 3 "$work/three.raw"
start_direwolf tnc1 || exit 1
timeout 120 "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 30 --capture "$work/cap.kss" \
  --csv "$work/live.csv" --log "$work/live.log" 2>"$work/live.err" &
batch_pid=$!
wait_for "$work/live.err" "connected to 127.0.0.1:$tnc_port"
wait_for "$work/tnc1.out" "Attached to KISS TCP client"
cat "$work/first.raw" >&"$tnc_fd"
wait "$batch_pid"
status=$?
stop_direwolf
[ "$status" -eq 0 ] && pass || fail "30 beacons: exit $status: $(cat "$work/live.err")"
if diff <(expected_values 1 30) <(values "$work/live.csv") >"$work/diff"; then pass; else
  fail "30 beacons: values differ from those sent: $(head -5 "$work/diff")"; fi
"$batch" --csv "$work/cap.csv" --log "$work/cap.log" "$work/cap.kss"
cmp -s "$work/cap.csv" "$work/live.csv" && pass || fail "the capture's CSV differs from the live one"
cmp -s "$work/cap.log" "$work/live.log" && pass || fail "the capture's log differs from the live one"
grep -qxF "1 connection, 30 frames, 30 beacons, 0 cut off by a lost connection, 0 over 65536 bytes, 0 not data, 0 timestamps unusable" \
  "$work/live.err" && pass || fail "summary: $(cat "$work/live.err")"
# Host clock times, UTC.
if values "$work/live.csv" >/dev/null && tail -n +2 "$work/live.csv" | cut -d';' -f1 |
  grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'; then
  fail "reception times are not the host's clock: $(head -3 "$work/live.csv")"
else pass; fi

# The TNC restarted in the middle: every beacon of both halves arrives once.
# The CSV goes on in the same file, without a second header; the capture
# too.
start_direwolf tnc2 || exit 1
timeout 120 "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 40 --capture "$work/cap.kss" \
  --csv "$work/live.csv" 2>"$work/restart.err" &
batch_pid=$!
wait_for "$work/restart.err" "connected to 127.0.0.1:$tnc_port"
wait_for "$work/tnc2.out" "Attached to KISS TCP client"
cat "$work/second.raw" >&"$tnc_fd"
wait_for "$work/live.csv" ";" 51  # the header, 30 lines before and 20 now
stop_direwolf
wait_for "$work/restart.err" "connection to 127.0.0.1:$tnc_port lost: closed by the TNC; retrying in 1 s"
start_direwolf tnc3 "$tnc_port" || exit 1
wait_for "$work/restart.err" "connected to 127.0.0.1:$tnc_port" 2
wait_for "$work/tnc3.out" "Attached to KISS TCP client"
cat "$work/third.raw" >&"$tnc_fd"
wait "$batch_pid"
status=$?
stop_direwolf
[ "$status" -eq 0 ] && pass || fail "restart: exit $status: $(cat "$work/restart.err")"
[ "$(grep -c '^time;' "$work/live.csv")" -eq 1 ] && pass || fail "a second header in the CSV appended to"
if diff <(expected_values 1 70) <(values "$work/live.csv") >"$work/diff"; then pass; else
  fail "restart: beacons missing or twice: $(head -5 "$work/diff")"; fi
"$batch" --csv "$work/cap.csv" "$work/cap.kss"
cmp -s "$work/cap.csv" "$work/live.csv" && pass || fail "the appended capture's CSV differs from the live one"
grep -q "^2 connections, 40 frames, 40 beacons, " "$work/restart.err" && pass ||
  fail "restart summary: $(cat "$work/restart.err")"

# SIGINT ends the reception after writing what came, with status 0.
start_direwolf tnc4 || exit 1
"$batch" --tnc "localhost:$tnc_port" >"$work/int.csv" 2>"$work/int.err" &
batch_pid=$!
wait_for "$work/int.err" "connected to localhost:$tnc_port"
wait_for "$work/tnc4.out" "Attached to KISS TCP client"
cat "$work/three.raw" >&"$tnc_fd"
wait_for "$work/int.csv" ";" 4  # the header and three lines, flushed at once
kill -INT "$batch_pid"
wait "$batch_pid"
status=$?
stop_direwolf
[ "$status" -eq 0 ] && pass || fail "SIGINT: exit $status"
[ "$(data_lines "$work/int.csv")" -eq 3 ] && pass || fail "SIGINT: $(data_lines "$work/int.csv") lines for 3 beacons"
grep -q "^1 connection, 3 frames, 3 beacons, " "$work/int.err" && pass ||
  fail "SIGINT summary: $(cat "$work/int.err")"

finish
