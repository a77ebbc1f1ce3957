#!/usr/bin/env bash
# Forwarding live, end to end: 40 beacons through the real TNC to a local
# stand-in for the database, which is down while the middle 20 arrive;
# korvel-batch is killed with SIGKILL meanwhile and started again. The
# server ends up with every frame, in order, each once (one at most twice,
# when a kill came between its answer and the mark), and the mark at the
# capture's end.
#   forward_direwolf_test.sh BATCH_BINARY
set -u
batch=$1
here=$(dirname "$0")
source "$here/../test_lib.sh"
source "$here/beacons.sh"
source "$here/direwolf.sh"
source "$here/../forward/db_server.sh"
export LC_ALL=C LANG=C HOME=$work XDG_CONFIG_HOME=$work/config

# The frame of beacon I as the database gets it: upper-case hex.
frame_hex() { echo "$beacon_header $(beacon_info "$1")" | tr -d ' ' | tr a-f A-F; }
# The beacons in the capture so far.
captured() { "$batch" --csv - "$work/cap.kss" 2>/dev/null | tail -n +2 | wc -l; }
# The distinct frames the server took, in the order it got them.
frames_taken() { grep -o 'frame=[0-9A-F]*' "$work/db.log" | cut -d= -f2 | uniq; }
wait_until() {  # wait_until WHAT COMMAND...: at most 60 s
  local what=$1 i
  shift
  for i in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  fail "waited in vain for $what"
  return 1
}
receive() {  # receive ERR: korvel-batch receiving and forwarding; sets pid
  "$fwd" --tnc "127.0.0.1:$tnc_port" --capture "$work/cap.kss" --forward --csv /dev/null 2>"$work/$1" &
  pid=$!
  wait_for "$work/$1" "connected to 127.0.0.1:$tnc_port" || exit 1
}

beacon_audio 1 10 "$work/first.raw" || fail "gen_packets made no audio"
beacon_audio 11 30 "$work/middle.raw"
beacon_audio 31 40 "$work/last.raw"
start_db db 201 || exit 1
station_batch "$batch" "$db_port"
start_direwolf tnc || exit 1

# Up: the first 10 go out as they come.
receive first.err
wait_for "$work/tnc.out" "Attached to KISS TCP client" || exit 1
cat "$work/first.raw" >&"$tnc_fd"
wait_until "the first 10 frames at the server" eval '[ "$(frames_taken | wc -l)" -ge 10 ]'

# Down: the middle 20 are captured and wait; a SIGKILL in the middle of
# the retries, then a new start resumes at the mark.
stop_db
cat "$work/middle.raw" >&"$tnc_fd"
wait_until "30 beacons in the capture" eval '[ "$(captured)" -ge 30 ]'
wait_for "$work/first.err" "SatNOGS DB unreachable: " || exit 1
kill -KILL "$pid"
wait "$pid" 2>/dev/null
receive second.err
wait_for "$work/second.err" "SatNOGS DB unreachable: " || exit 1

# Up again where the station sends: the backlog goes out, then the last 10.
start_db db 201 "$db_port" || exit 1
cat "$work/last.raw" >&"$tnc_fd"
wait_until "40 frames at the server" eval '[ "$(frames_taken | wc -l)" -ge 40 ]'
kill -INT "$pid"
wait "$pid"
status=$?
stop_db

# A reception that ends by itself (--stop-after) gives the frames that wait
# time to go out: with a slow server the run ends once it has each.
beacon_audio 41 45 "$work/more.raw"
start_db slow "slow:0.5" || exit 1
station_batch "$batch" "$db_port"
"$fwd" --tnc "127.0.0.1:$tnc_port" --capture "$work/stop.kss" --forward --csv /dev/null --stop-after 5 2>"$work/stop.err" &
stop_pid=$!
wait_for "$work/stop.err" "connected to 127.0.0.1:$tnc_port" || exit 1
cat "$work/more.raw" >&"$tnc_fd"
wait "$stop_pid"
stop_status=$?
stop_db
[ "$stop_status" -eq 0 ] && [ "$(grep -c 'frame=' "$work/slow.log")" -eq 5 ] &&
  grep -qxF "forwarded 5 frames, 0 waiting, 0 refused" "$work/stop.err" && pass ||
  fail "--stop-after 5: exit $stop_status, $(grep -c 'frame=' "$work/slow.log") requests: $(cat "$work/stop.err")"

# Forwarding that cannot start (a damaged mark) leaves the reception going;
# the end says how many frames wait and how to send them.
beacon_audio 46 48 "$work/damaged.raw"
start_db later 201 || exit 1
station_batch "$batch" "$db_port"
echo junk >"$work/damaged.kss.forwarded"
"$fwd" --tnc "127.0.0.1:$tnc_port" --capture "$work/damaged.kss" --forward --csv /dev/null --stop-after 3 2>"$work/damaged.err" &
stop_pid=$!
wait_for "$work/damaged.err" "connected to 127.0.0.1:$tnc_port" || exit 1
cat "$work/damaged.raw" >&"$tnc_fd"
wait "$stop_pid"
stop_status=$?
stop_db
[ "$stop_status" -eq 1 ] && grep -qxF "forwarded 0 frames, 3 waiting, 0 refused" "$work/damaged.err" &&
  grep -qxF "3 frames are waiting in $work/damaged.kss behind its mark; korvel-batch --forward $work/damaged.kss sends them" "$work/damaged.err" &&
  pass || fail "a damaged mark live: exit $stop_status: $(cat "$work/damaged.err")"
stop_direwolf

[ "$status" -eq 0 ] && pass || fail "exit $status: $(cat "$work/second.err")"
if diff <(for i in $(seq 40); do frame_hex "$i"; done) <(frames_taken) >"$work/diff"; then pass; else
  fail "the frames at the server are not beacons 1 to 40 in order: $(head -6 "$work/diff")"; fi
requests=$(grep -c 'frame=' "$work/db.log")
[ "$requests" -le 41 ] && pass || fail "$requests requests for 40 frames: more than one sent twice"
if grep -v '^201	/api/telemetry/	application/x-www-form-urlencoded	korvel-batch [0-9.]*	noradID=99999&source=DL1ABC&timestamp=20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]%3A[0-5][0-9]%3A[0-5][0-9]\.[0-9][0-9][0-9]Z&frame=[0-9A-F]*&locator=longLat&longitude=8\.95564W&latitude=49\.73145N&version=korvel-batch%20[0-9.]*$' \
  "$work/db.log" >"$work/odd"; then
  fail "requests with other fields: $(head -2 "$work/odd")"
else pass; fi
offset=$(cut -d' ' -f1 "$work/cap.kss.forwarded")
[ "$(tail -c +$((offset + 1)) "$work/cap.kss" | tr -d '\300' | wc -c)" -eq 0 ] && pass ||
  fail "the mark $offset is not at the end of the capture ($(stat -c %s "$work/cap.kss") bytes)"
grep -qE "^forwarded [0-9]+ frames, 0 waiting, 0 refused$" "$work/second.err" && pass ||
  fail "summary: $(tail -3 "$work/second.err")"

finish
