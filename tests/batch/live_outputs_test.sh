#!/usr/bin/env bash
# korvel-batch's outputs where their readers are slow or absent: live, a
# reader of standard output that takes nothing stops neither the capture
# nor the signals; outputs that would mix are refused; a FIFO without a
# reader is waited for in words and a signal ends the wait, in both modes.
# Live outputs appended to files of earlier runs, SIGHUP, TNC clocks.
#   live_outputs_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$(realpath "$1")
src=$2
data=$src/tests/data
source "$(dirname "$0")/../test_lib.sh"
source "$src/tests/live/beacons.sh"
source "$src/tests/x_server.sh"  # until_true
export LC_ALL=C LANG=C
cp "$src/samples/pass.kss" "$work/pass.kss"

wait_for() {  # wait_for FILE TEXT [SECONDS]: at most 30 s unless told
  local i
  for i in $(seq $((${3:-30} * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "waited in vain for '$2' in $1: $(head -c 2000 "$1" 2>/dev/null)"
  return 1
}
# ends_within SECONDS PID: waits for the program, killing it (and failing)
# after SECONDS; sets status.
ends_within() {
  local i
  for i in $(seq $(($1 * 10))); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$2" 2>/dev/null; then
    fail "pid $2 still runs after $1 s; killed"
    kill -KILL "$2"
  fi
  wait "$2"
  status=$?
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Whether a thread of PID waits in a write to a full pipe or FIFO.
writes_blocked() { grep -qs pipe_write /proc/"$1"/task/*/wchan; }

# A port on which nobody listens.
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done

# A TNC that floods (start_tnc flood): these 100 beacons over and over.
for i in $(seq 100); do beacon_kiss_frame "$i"; done >"$work/100.kiss"
stop_tnc() {
  kill "$tnc_pid" 2>/dev/null
  wait "$tnc_pid" 2>/dev/null
}
# A reader of FIFO that takes nothing until the file GO exists, then all of
# it into OUT.
stalled_reader() {  # stalled_reader FIFO GO OUT: sets reader_pid
  perl -e 'select(undef, undef, undef, 0.05) until -e $ARGV[0]; binmode STDIN; open(my $o, ">:raw", $ARGV[1]) or die;
           local $/; my $all = <STDIN>; print $o $all // ""' "$2" "$3" <"$1" &
  reader_pid=$!
}
# The capture loaded: whole frames only (four FENDs a beacon: its own and
# its timestamp's), its CSV in FILE.csv.
check_capture() {  # check_capture CAPTURE WHAT
  "$batch" --csv "$1.csv" "$1" 2>"$work/load.err" || fail "$2: the capture does not load: $(cat "$work/load.err")"
  local beacons fends
  beacons=$(($(wc -l <"$1.csv") - 1))
  fends=$(tr -cd '\300' <"$1" | wc -c)
  [ "$beacons" -gt 0 ] && [ "$fends" -eq $((4 * beacons)) ] && [ ! -s "$work/load.err" ] && pass ||
    fail "$2: $beacons beacons load from a capture with $fends FENDs: a frame is cut"
}

# 1. A reader of standard output that takes nothing. The capture grows on
# while the CSV waits, megabytes past what the pipe holds. A stop signal
# (SIGTERM, as a service manager sends) gives the reader a second, then the
# program ends with status 1 and says how much the reader did not take: the
# capture whole, the pipe holding whole CSV lines that begin the capture's
# CSV. An end by --stop-after waits for the reader, saying so with the way
# out, and the reader that comes back gets every line.
while read -r how; do
  rm -f "$work/out.fifo" "$work/go" "$work/got.csv" "$work/cap.kss"
  mkfifo "$work/out.fifo"
  start_tnc flood "$work/100.kiss" "$work/tnc-flood.out"
  stalled_reader "$work/out.fifo" "$work/go" "$work/got.csv"
  limit=()
  [ "$how" = reader-back ] && limit=(--stop-after 60000)
  "$batch" --tnc "127.0.0.1:$tnc_port" --capture "$work/cap.kss" "${limit[@]}" >"$work/out.fifo" 2>"$work/err" &
  pid=$!
  if [ "$how" = stop-signal ]; then
    for _ in $(seq 300); do [ "$(size "$work/cap.kss")" -ge 5000000 ] && break; sleep 0.1; done
    before=$(size "$work/cap.kss")
    until_true 10 eval '[ "$(size "$work/cap.kss")" -gt "$before" ]'
    after=$(size "$work/cap.kss")
    [ "$before" -ge 5000000 ] && [ "$after" -gt "$before" ] && pass ||
      fail "$how: the capture stopped growing while standard output waits: $before, then $after bytes"
    kill -TERM "$pid"
    ends_within 15 "$pid"
    [ "$status" -eq 1 ] && pass || fail "$how: exit $status, wanted 1"
    grep -q "^korvel-batch: standard output: its reader did not take the last [0-9]* bytes within a second of the stop; they are dropped" \
      "$work/err" && grep -q "^1 connection, " "$work/err" && pass || fail "$how: what was dropped is not said: $(cat "$work/err")"
  else
    wait_for "$work/err" "waiting for the reader of standard output" 60
    grep -qF "; Ctrl+C ends at once without them" "$work/err" && pass || fail "$how: no way out said: $(cat "$work/err")"
  fi
  touch "$work/go"
  [ "$how" = reader-back ] && ends_within 60 "$pid" && { [ "$status" -eq 0 ] && pass || fail "$how: exit $status"; }
  wait "$reader_pid"
  stop_tnc
  check_capture "$work/cap.kss" "$how"
  if [ "$how" = stop-signal ]; then
    got=$(size "$work/got.csv")
    [ "$got" -gt 0 ] && cmp -s -n "$got" "$work/got.csv" "$work/cap.kss.csv" && [ "$(tail -c 1 "$work/got.csv")" = "" ] &&
      pass || fail "$how: what reached the pipe ($got bytes) is not whole lines beginning the capture's CSV"
  else
    cmp -s "$work/got.csv" "$work/cap.kss.csv" && pass ||
      fail "$how: standard output ($(size "$work/got.csv") bytes) is not the capture's CSV ($(size "$work/cap.kss.csv") bytes)"
    grep -q "^1 connection, [0-9]* frames, 60000 beacons, " "$work/err" && pass ||
      fail "$how: summary: $(tail -1 "$work/err")"
  fi
done <<'EOF'
stop-signal
reader-back
EOF

# A stop that cannot end: the capture goes to a FIFO whose reader takes
# nothing, so the reception hangs in its write. A second SIGTERM ends the
# program all the same, within seconds.
rm -f "$work/cap.fifo" "$work/go"
mkfifo "$work/cap.fifo"
start_tnc flood "$work/100.kiss" "$work/tnc-flood.out"
stalled_reader "$work/cap.fifo" "$work/go" "$work/got.kss"
"$batch" --tnc "127.0.0.1:$tnc_port" --capture "$work/cap.fifo" --csv "$work/held.csv" 2>"$work/err" &
pid=$!
wait_for "$work/err" "connected to"
until_true 20 writes_blocked "$pid" || fail "the capture's writes never waited for the FIFO's reader"
kill -TERM "$pid"
# The next SIGTERM ends it: sent until it has (one sent at once after the
# first could merge with it while pending).
ended() {
  kill -TERM "$pid" 2>/dev/null
  [ ! -e /proc/"$pid" ] || [ "$(awk '{ print $3 }' /proc/"$pid"/stat 2>/dev/null)" = Z ]
}
until_true 10 eval 'sleep 0.2; ended'
ends_within 10 "$pid"
[ "$status" -eq 143 ] && pass || fail "a second SIGTERM while the stop hangs: exit $status, wanted 143"
touch "$work/go"
wait "$reader_pid"
stop_tnc

# 2. Live outputs that would mix are refused before anything is written
# (status 2): two on one descriptor, one on standard error, the capture's
# frames among text. In file mode the second output on a descriptor waits
# for the first, so there these stay allowed.
tnc=127.0.0.1:$port
while IFS='#' read -r what command message; do
  rm -f "$work/out" "$work/err" "$work/c.csv"
  (cd "$work" && timeout -s KILL 20 bash -c "$command" bash "$batch" "$tnc") </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] && pass || fail "$what: exit $status, wanted 2: $(cat "$work/err")"
  grep -qF -- "$message" "$work/err" && pass || fail "$what: stderr lacks '$message': $(cat "$work/err")"
  [ ! -s "$work/out" ] && [ ! -e "$work/c.csv" ] && pass || fail "$what: something was written"
done <<'EOF'
--log - beside the CSV#"$1" --tnc "$2" --log -#the CSV on standard output and --log - reach the same file
--log /dev/stdout into a pipe#"$1" --tnc "$2" --log /dev/stdout | cat; exit ${PIPESTATUS[0]}#the CSV on standard output and --log /dev/stdout reach the same pipe
--csv - --log /dev/fd/1#"$1" --tnc "$2" --csv - --log /dev/fd/1#--csv - and --log /dev/fd/1 reach the same file
--capture /dev/stdout beside the CSV#"$1" --tnc "$2" --capture /dev/stdout#--capture /dev/stdout and the CSV on standard output reach the same file
--capture /dev/stderr#"$1" --tnc "$2" --csv c.csv --capture /dev/stderr#--capture /dev/stderr and standard error reach the same file
--log /dev/stderr#"$1" --tnc "$2" --csv c.csv --log /dev/stderr#--log /dev/stderr and standard error reach the same file
the CSV and standard error on one pipe#"$1" --tnc "$2" 2>&1 | cat >&2; exit ${PIPESTATUS[0]}#the CSV on standard output and standard error reach the same pipe
--log onto the file of standard output#"$1" --tnc "$2" --log out.log >>out.log; s=$?; cat out.log; exit $s#the CSV on standard output and --log out.log reach the same file
--capture onto the file of standard error#"$1" --tnc "$2" --csv c.csv --capture e.kss 2>>e.kss; s=$?; cat e.kss >&2; exit $s#--capture e.kss and standard error reach the same file
--log - beside the CSV on a terminal#script -qec "timeout 10 '$1' --tnc '$2' --log -" /dev/null >&2#the CSV on standard output and --log - reach the same terminal
--capture on the terminal of the messages#script -qec "timeout 10 '$1' --tnc '$2' --csv c.csv --capture /dev/tty" /dev/null >&2#--capture /dev/tty and standard error reach the same terminal
EOF
# The CSV on the terminal of the messages is what a person watching wants:
# it runs.
start_tnc flood "$work/100.kiss" "$work/tnc-tty.out"
script -qec "timeout 20 '$batch' --tnc 127.0.0.1:$tnc_port --stop-after 3" /dev/null </dev/null >"$work/tty.out" 2>&1
status=$?
stop_tnc
[ "$status" -eq 0 ] && grep -qF " 3 beacons, " "$work/tty.out" && [ "$(grep -c '^time;\|^20[0-9-]* [0-9:]*;' "$work/tty.out")" -eq 4 ] &&
  pass || fail "the CSV and the messages on one terminal: exit $status: $(cat "$work/tty.out")"

# 3. A FIFO without a reader as an output: the program says it waits for
# one, and SIGTERM ends the wait at once with status 143, leaving no new
# file; a reader that comes late gets the whole output, and the FIFO stays
# a FIFO.
for i in $(seq 12); do beacon_kiss_frame "$i"; done >"$work/12.kiss"
# Two outputs in one FIFO would mix: refused as in one file.
mkfifo "$work/one.fifo"
"$batch" --csv "$work/one.fifo" --log "$work/./one.fifo" "$work/pass.kss" >"$work/out" 2>"$work/err" &
pid=$!
ends_within 10 "$pid"
[ "$status" -eq 2 ] && grep -qF "name the same file" "$work/err" && pass ||
  fail "--csv and --log in one FIFO: exit $status: $(cat "$work/err")"

# What each output gives for the sample.
"$batch" --csv "$work/pass.csv" --log "$work/pass.log" "$work/pass.kss"
"$batch" --report "$work/pass.tlm" "$work/pass.kss"
while read -r mode option; do
  what="$mode $option FIFO"
  rm -f "$work/fifo" "$work/new.csv" "$work/new.log" "$work/got" "$work/cap12.kss" "$work/live12.csv"
  mkfifo "$work/fifo"
  [ "$option" = --csv ] && others=(--log "$work/new.log") || others=(--csv "$work/new.csv")
  if [ "$mode" = live ]; then
    "$batch" --tnc "127.0.0.1:$port" "$option" "$work/fifo" "${others[@]}" >"$work/out" 2>"$work/err" &
  else
    "$batch" "$option" "$work/fifo" "${others[@]}" "$work/pass.kss" >"$work/out" 2>"$work/err" &
  fi
  pid=$!
  wait_for "$work/err" "waiting for a reader of $work/fifo" 10
  kill -TERM "$pid"
  ends_within 5 "$pid"
  [ "$status" -eq 143 ] && pass || fail "$what without a reader: exit $status after SIGTERM, wanted 143"
  [ ! -e "$work/new.csv" ] && [ ! -e "$work/new.log" ] && pass || fail "$what without a reader: a new file was left"

  # The reader comes late and gets all of it: in files, what a file would
  # get; live, what the capture (or, for a capture, the CSV) says came.
  if [ "$mode" = live ]; then
    start_tnc serve "$work/12.kiss" "$work/tnc-fifo.out"
    [ "$option" = --capture ] && others=(--csv "$work/live12.csv") || others=(--capture "$work/cap12.kss")
    "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 12 "$option" "$work/fifo" "${others[@]}" \
      >"$work/out" 2>"$work/err" &
  else
    "$batch" "$option" "$work/fifo" "$work/pass.kss" >"$work/out" 2>"$work/err" &
  fi
  pid=$!
  wait_for "$work/err" "waiting for a reader of $work/fifo" 10
  cat "$work/fifo" >"$work/got"
  ends_within 20 "$pid"
  [ "$mode" = live ] && stop_tnc
  [ "$status" -eq 0 ] && pass || fail "$what, a late reader: exit $status: $(cat "$work/err")"
  case $mode$option in
    live--capture) "$batch" --csv "$work/got.csv" "$work/got"; expected=$work/live12.csv; got=$work/got.csv ;;
    live--*) "$batch" "$option" "$work/expected" "$work/cap12.kss"; expected=$work/expected; got=$work/got ;;
    *) expected=$work/pass.${option#--}; got=$work/got ;;
  esac
  [ "$option" = --report ] && expected=$work/pass.tlm
  [ -s "$got" ] && cmp -s "$got" "$expected" && pass || fail "$what, a late reader: $got differs from $expected"
  [ -p "$work/fifo" ] && pass || fail "$what: the FIFO was replaced"
done <<'EOF'
live --csv
live --log
live --capture
files --csv
files --log
files --report
EOF

# 4. What a reception appends to files of earlier runs, what SIGHUP does,
# and TNC timestamps far from the host's clock.
for i in $(seq 3); do beacon_kiss_frame "$i"; done >"$work/3.kiss"
live3() {  # live3 LOCALE ARGS...: a reception of three beacons, its stderr in $work/err3
  start_tnc serve "$work/3.kiss" "$work/tnc3.out"
  LC_ALL=$1 "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 3 "${@:2}" 2>"$work/err3"
  status=$?
  stop_tnc
}
# A log whose last line was cut (a full disk, a crash) gets its line end
# before this run's lines, as a CSV does.
printf '1 | 00 86 A2' >"$work/cut.log"
live3 C --csv "$work/cut.csv" --log "$work/cut.log"
[ "$status" -eq 0 ] && [ "$(head -n 1 "$work/cut.log")" = $'1 | 00 86 A2\r' ] && [ "$(wc -l <"$work/cut.log")" -gt 3 ] && pass ||
  fail "a cut log: exit $status, it begins: $(head -c 200 "$work/cut.log" | od -c | head -5)"

# A CSV keeps the decimal sign of its lines, whatever the locale of the run
# that appends: one file of two signs reads as neither. Its fractional
# values show the sign.
signs() { cut -d';' -f2- "$1" | tail -n +2 | grep -o '[0-9][.,][0-9]' | cut -c2 | sort -u | tr -d '\n'; }
while read -r first then want; do
  rm -f "$work/sign.csv"
  live3 "$first" --csv "$work/sign.csv"
  live3 "$then" --csv "$work/sign.csv"
  [ "$status" -eq 0 ] && [ "$(wc -l <"$work/sign.csv")" -eq 7 ] && [ "$(signs "$work/sign.csv")" = "$want" ] && pass ||
    fail "a CSV of $first appended to under $then: exit $status, signs '$(signs "$work/sign.csv")', wanted '$want'"
done <<'EOF'
C de_DE.UTF-8 .
de_DE.UTF-8 C ,
de_DE.UTF-8 de_DE.UTF-8 ,
EOF

# SIGHUP (a closed terminal, a service manager) stops as SIGTERM does: the
# summary, status 0.
start_tnc serve "$work/3.kiss" "$work/tnc-hup.out"
"$batch" --tnc "127.0.0.1:$tnc_port" --csv "$work/hup.csv" 2>"$work/err" &
pid=$!
until_true 20 eval '[ "$(cat "$work/hup.csv" 2>/dev/null | wc -l)" = 4 ]'
kill -HUP "$pid"
ends_within 10 "$pid"
stop_tnc
[ "$status" -eq 0 ] && grep -q "^1 connection, 3 frames, 3 beacons, " "$work/err" && pass ||
  fail "SIGHUP: exit $status: $(cat "$work/err")"

# TNC timestamps a year ahead or behind are said at once and counted; one an
# hour off is a clock a little wrong and passes.
stamp_frame() {  # stamp_frame MS: a 0x09 frame, escaped
  perl -e 'my $f = pack("C Q>", 9, $ARGV[0]); $f =~ s/\xdb/\xdb\xdd/g; $f =~ s/\xc0/\xdb\xdc/g; print "\xc0$f\xc0"' "$1"
}
now_ms=$(($(date +%s) * 1000))
{
  stamp_frame $((now_ms + 365 * 86400000)); beacon_kiss_frame 1
  stamp_frame $((now_ms - 400 * 86400000)); beacon_kiss_frame 2
  stamp_frame $((now_ms + 3600000)); beacon_kiss_frame 3
} >"$work/stamps.kiss"
start_tnc serve "$work/stamps.kiss" "$work/tnc-stamps.out"
"$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 3 --csv "$work/stamps.csv" 2>"$work/err"
status=$?
stop_tnc
[ "$status" -eq 0 ] &&
  grep -qxF "korvel-batch: a timestamp of the TNC is 365 days ahead of the host's clock; the records keep the TNC's times (is its clock set?)" "$work/err" &&
  grep -q ", 2 timestamps more than a day from the host's clock$" "$work/err" && pass ||
  fail "timestamps far off: exit $status: $(cat "$work/err")"

finish
