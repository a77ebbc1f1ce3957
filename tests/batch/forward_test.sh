#!/usr/bin/env bash
# korvel-batch --forward FILE... against a local stand-in for the database:
# the requests as the golden file has them, every answer's handling, the
# mark that lets a run resume, and the stop.
#   forward_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$1
source_dir=$2
source "$source_dir/tests/test_lib.sh"
source "$source_dir/tests/forward/db_server.sh"
export LC_ALL=C LANG=C HOME=$work XDG_CONFIG_HOME=$work/config

# pass.kss: 38 beacons with their reception time, 2 without.
capture() { cp "$source_dir/samples/pass.kss" "$work/$1.kss"; }
mark_offset() { cut -d' ' -f1 "$1.forwarded" 2>/dev/null; }
# The bytes after a capture's mark other than FENDs: 0 when every frame
# before its end has its answer.
after_mark() { tail -c +$(($(mark_offset "$1") + 1)) "$1" | tr -d '\300' | wc -c; }

# Settings: without them forwarding does not start, and says which is missing.
"$batch" --forward "$source_dir/samples/pass.kss" >/dev/null 2>"$work/none.err"
status=$?
[ "$status" -eq 2 ] && grep -q "CALLSIGN is not set" "$work/none.err" && pass ||
  fail "no settings: exit $status: $(cat "$work/none.err")"

# The dry run's requests, from the settings beside the program; no mark
# is left.
station_batch "$batch" 9
capture dry
"$fwd" --forward-dry-run "$work/dry.kss" >"$work/dry.out" 2>"$work/dry.err"
status=$?
[ "$status" -eq 0 ] && pass || fail "dry run: exit $status: $(cat "$work/dry.err")"
if sed 's/version=korvel-batch%20[0-9.]*$/version=korvel-batch%20VERSION/' "$work/dry.out" |
  cmp -s - "$source_dir/tests/data/expected-forward-dry-run.txt"; then pass; else
  fail "dry run: the requests differ from the golden file: $(head -2 "$work/dry.out")"; fi
grep -qxF "dry run: 38 requests shown, none sent, 2 with no reception time" "$work/dry.err" && pass ||
  fail "dry run summary: $(cat "$work/dry.err")"
[ ! -e "$work/dry.kss.forwarded" ] && pass || fail "the dry run left a mark"

# Every kind of answer: 201 sent; a 400 refused for good and logged beside
# the capture; a 500, a connection closed without an answer and a 429 kept
# and retried (the 429 after its Retry-After; the HTTP library tries a
# closed connection once more by itself). The server gets each frame in
# order, the refused one once, the others until they are taken.
start_db db "201,201,400json,500,close,429:1,201" || exit 1
station_batch "$batch" "$db_port"
capture cap
"$fwd" --forward "$work/cap.kss" >"$work/fwd.out" 2>"$work/fwd.err"
status=$?
[ "$status" -eq 0 ] && pass || fail "forward: exit $status: $(cat "$work/fwd.err")"
[ ! -s "$work/fwd.out" ] && pass || fail "forward wrote on standard output"
[ "$(wc -l <"$work/db.log")" -eq 41 ] && pass || fail "forward: $(wc -l <"$work/db.log") requests, not 38 and 3 retries"
if diff <(bodies "$work/db.log" | uniq) <(sed "s/&version=.*//" "$work/dry.out" |
  paste -d'\0' - <(yes "&version=korvel-batch%20$("$batch" --version | cut -d' ' -f2)" | head -38)) >"$work/diff"; then pass; else
  fail "forward: the bodies are not the dry run's, in order: $(head -4 "$work/diff")"; fi
[ "$(cut -f3 "$work/db.log" | sort -u)" = "application/x-www-form-urlencoded" ] && pass || fail "content type"
cut -f4 "$work/db.log" | grep -qv "^korvel-batch " && fail "user agent: $(cut -f4 "$work/db.log" | sort -u)" || pass
[ "$(after_mark "$work/cap.kss")" -eq 0 ] && pass || fail "the mark $(mark_offset "$work/cap.kss") is not at the end"
grep -qE '^2019-02-13T10:00:20\.002Z 969EA4AC[0-9A-F]+ 400 \{"frame": \["This field is required\."\]\}$' \
  "$work/cap.kss.rejected" && [ "$(wc -l <"$work/cap.kss.rejected")" -eq 1 ] && pass ||
  fail "the refused frame's line: $(cat "$work/cap.kss.rejected")"
# Each state said once, not each try: the back-off grows through the
# retries, the server that answers again is said too.
for line in "forwarding to http://127.0.0.1:$db_port/api/telemetry/ as DL1ABC" \
  "SatNOGS DB unreachable: answered 500; retrying in 1 s, then after longer waits up to 300 s" \
  "SatNOGS DB unreachable: answered 429; retrying in 2 s" \
  "SatNOGS DB reachable again after 2 tries; forwarding goes on" \
  "forwarded 37 frames, 0 waiting, 1 refused, 2 with no reception time"; do
  grep -qxF "$line" "$work/fwd.err" && pass || fail "forward: no line '$line' in: $(cat "$work/fwd.err")"
done
grep -qF "SatNOGS DB refused the frame received 2019-02-13T10:00:20.002Z (400): " "$work/fwd.err" && pass ||
  fail "the refusal was not said: $(cat "$work/fwd.err")"

# Run again: everything has its answer, nothing goes out twice.
"$fwd" --forward "$work/cap.kss" 2>"$work/again.err"
status=$?
[ "$status" -eq 0 ] && [ "$(wc -l <"$work/db.log")" -eq 41 ] && pass ||
  fail "again: exit $status, $(wc -l <"$work/db.log") requests: $(cat "$work/again.err")"
grep -qxF "forwarded 0 frames, 0 waiting, 0 refused" "$work/again.err" && pass || fail "again: $(cat "$work/again.err")"

# A mark for another file is said, and only --forward-restart sends the
# capture from its start.
capture copy
cp "$work/cap.kss.forwarded" "$work/copy.kss.forwarded"
"$fwd" --forward "$work/copy.kss" 2>"$work/other.err"
status=$?
[ "$status" -eq 1 ] && grep -qF "copy.kss.forwarded is for another file" "$work/other.err" &&
  grep -qF -- "--forward-restart" "$work/other.err" && [ "$(wc -l <"$work/db.log")" -eq 41 ] && pass ||
  fail "a mark for another file: exit $status: $(cat "$work/other.err")"
"$fwd" --forward --forward-restart "$work/copy.kss" 2>"$work/restart.err"
status=$?
[ "$status" -eq 0 ] && [ "$(wc -l <"$work/db.log")" -eq 79 ] &&
  [ "$(after_mark "$work/copy.kss")" -eq 0 ] && pass ||
  fail "--forward-restart: exit $status, $(wc -l <"$work/db.log") requests: $(cat "$work/restart.err")"
stop_db

# The server cannot be reached: the frames wait; SIGINT ends the run with
# status 0 and the mark where it was.
capture down
"$fwd" --forward "$work/down.kss" 2>"$work/down.err" &
pid=$!
for i in $(seq 100); do
  grep -q "^SatNOGS DB unreachable: " "$work/down.err" && break
  sleep 0.1
done
sleep 1.5  # into the second wait
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] && pass || fail "SIGINT: exit $status: $(cat "$work/down.err")"
grep -qE "^SatNOGS DB unreachable: Failed to connect to 127.0.0.1 port $db_port.*; retrying in 1 s, then after longer waits up to 300 s$" "$work/down.err" &&
  [ "$(grep -c "unreachable" "$work/down.err")" -eq 1 ] && pass || fail "no server: $(cat "$work/down.err")"
grep -qE "^forwarded 0 frames, 38 waiting, 0 refused(, 1 with no reception time)?$" "$work/down.err" && pass ||
  fail "SIGINT summary: $(cat "$work/down.err")"
[ "$(mark_offset "$work/down.kss")" -lt 200 ] && pass || fail "the mark moved: $(cat "$work/down.kss.forwarded")"

# A server answering 429 with Retry-After: 0 is tried again after the
# back-off all the same (1, 2 s: three requests in four seconds, not
# thousands), and said once.
start_db zero "429:0" || exit 1
station_batch "$batch" "$db_port"
capture zero
"$fwd" --forward "$work/zero.kss" 2>"$work/zero.err" &
pid=$!
sleep 4
kill -INT "$pid"
wait "$pid"
stop_db
[ "$(wc -l <"$work/zero.log")" -le 3 ] && [ "$(grep -c "unreachable" "$work/zero.err")" -eq 1 ] && pass ||
  fail "Retry-After 0: $(wc -l <"$work/zero.log") requests in 4 s: $(head -5 "$work/zero.err")"

# A wrong address (404) stops forwarding at once with status 1: the frames
# and the mark are kept, nothing is set aside, the next capture is not
# tried; once the address is mended they all go, and the frames set aside
# earlier go again from the .rejected file.
start_db wrong "code:404" || exit 1
station_batch "$batch" "$db_port"
capture wrong
capture x-next
"$fwd" --forward "$work/wrong.kss" "$work/x-next.kss" 2>"$work/wrong.err"
status=$?
stop_db
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/wrong.log")" -eq 1 ] && [ ! -e "$work/wrong.kss.rejected" ] &&
  [ "$(mark_offset "$work/wrong.kss")" -eq 0 ] && [ ! -e "$work/x-next.kss.forwarded" ] &&
  grep -qF "answered 404: <html><body><h1>404</h1>Not here.</body></html>: the address (SATNOGS_DB_URL) or a proxy is wrong, not the frame; forwarding stopped, the frames are kept" "$work/wrong.err" &&
  grep -qE "^forwarded 0 frames, 38 waiting, 0 refused" "$work/wrong.err" && pass ||
  fail "a wrong address: exit $status, $(wc -l <"$work/wrong.log") requests: $(cat "$work/wrong.err")"
start_db mended 201 || exit 1
station_batch "$batch" "$db_port"
"$fwd" --forward "$work/wrong.kss" "$work/cap.kss.rejected" 2>"$work/mended.err"
status=$?
stop_db
[ "$status" -eq 0 ] && [ "$(wc -l <"$work/mended.log")" -eq 39 ] && [ ! -e "$work/cap.kss.rejected" ] &&
  grep -qxF "forwarded 39 frames, 0 waiting, 0 refused, 2 with no reception time" "$work/mended.err" && pass ||
  fail "mended: exit $status, $(wc -l <"$work/mended.log") requests: $(cat "$work/mended.err")"

# A damaged mark says the way out.
capture damaged
echo "junk" >"$work/damaged.kss.forwarded"
"$fwd" --forward "$work/damaged.kss" 2>"$work/damaged.err"
status=$?
[ "$status" -eq 1 ] && grep -qF "damaged.kss.forwarded could not be read: not a mark of this program's; to send the whole capture again, start over (--forward-restart)" "$work/damaged.err" &&
  grep -qE "^forwarded 0 frames, 38 waiting" "$work/damaged.err" && pass ||
  fail "a damaged mark: exit $status: $(cat "$work/damaged.err")"

# A capture replaced in place (same inode) is not resumed from the mark of
# the old content.
capture inplace
start_db inplace 201 || exit 1
station_batch "$batch" "$db_port"
head -c 3744 "$work/inplace.kss" >"$work/first.part"
cat "$work/first.part" >"$work/inplace.kss.tmp"
cp "$work/inplace.kss" "$work/whole.kss"
cat "$work/first.part" >"$work/inplace.kss"
"$fwd" --forward "$work/inplace.kss" 2>/dev/null
before=$(wc -l <"$work/inplace.log")
# Other bytes in the same file: the capture's frames in another order.
tail -c +3745 "$work/whole.kss" >"$work/inplace.kss"
cat "$work/first.part" >>"$work/inplace.kss"
"$fwd" --forward "$work/inplace.kss" 2>"$work/inplace.err"
status=$?
stop_db
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/inplace.log")" -eq "$before" ] &&
  grep -qF "inplace.kss.forwarded is for other bytes than" "$work/inplace.err" && pass ||
  fail "replaced in place: exit $status, $(wc -l <"$work/inplace.log") requests, $before before: $(cat "$work/inplace.err")"

# A capture on a FIFO cannot be read back: forwarding it live is refused
# before anything is received.
mkfifo "$work/cap.fifo"
timeout 10 "$fwd" --tnc 127.0.0.1:1 --capture "$work/cap.fifo" --forward 2>"$work/fifo.err"
status=$?
[ "$status" -eq 2 ] && grep -q "is a FIFO" "$work/fifo.err" && pass || fail "a FIFO capture: exit $status: $(cat "$work/fifo.err")"

# Exports are never forwarded.
"$fwd" --forward "$source_dir/samples/satnogs-export.csv" 2>"$work/export.err"
status=$?
[ "$status" -eq 2 ] && grep -q "SatNOGS export" "$work/export.err" && pass ||
  fail "an export: exit $status: $(cat "$work/export.err")"

finish
