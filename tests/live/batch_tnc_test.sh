#!/usr/bin/env bash
# korvel-batch --tnc without a TNC: usage errors, outputs, a refused
# connection retried until SIGTERM.
#   batch_tnc_test.sh BATCH_BINARY
set -u
batch=$1
source "$(dirname "$0")/../test_lib.sh"
source "$(dirname "$0")/beacons.sh"
export LC_ALL=C LANG=C

expect_status() {  # expect_status WANT DESCRIPTION -- COMMAND...: stderr to $work/err
  local want=$1 what=$2
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then pass; else fail "$what: exit $got, wanted $want; stderr: $(cat "$work/err")"; fi
}
expect_stderr() {  # expect_stderr TEXT DESCRIPTION
  if grep -qF -- "$1" "$work/err"; then pass; else fail "$2: stderr lacks '$1': $(cat "$work/err")"; fi
}
wait_for() {  # wait_for FILE TEXT: at most 30 s
  local i
  for i in $(seq 300); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "waited in vain for '$2' in $1: $(cat "$1")"
  return 1
}

# A port on which nobody listens.
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
: >"$work/in.kss"

# Usage errors: status 2, one line saying what is wrong, nothing written.
while IFS='|' read -r what message args; do
  # shellcheck disable=SC2086
  expect_status 2 "$what" -- timeout 20 "$batch" $args
  expect_stderr "$message" "$what"
done <<EOF2
no port|--tnc localhost: no port|--tnc localhost
no host|--tnc :8001: no host|--tnc :8001
port 0|not a port from 1 to 65535: 0|--tnc localhost:0
an unknown host|--tnc: host.invalid|--tnc host.invalid:8001
an input file too|--tnc and input files together|--tnc 127.0.0.1:$port $work/in.kss
--report with --tnc|--report is for input files|--tnc 127.0.0.1:$port --report $work/r.tlm
--capture alone|--capture requires --tnc|--capture $work/c.kss $work/in.kss
--stop-after 0|--stop-after: Value 0 not in range 1 to 9223372036854775807|--tnc 127.0.0.1:$port --stop-after 0
--stop-after -1|--stop-after: Value -1 not in range 1 to 9223372036854775807|--tnc 127.0.0.1:$port --stop-after -1
--stop-after 2^63|--stop-after: Value 9223372036854775808 not in range 1 to|--tnc 127.0.0.1:$port --stop-after 9223372036854775808
--stop-after 20 digits|--stop-after: Value 99999999999999999999 not in range 1 to|--tnc 127.0.0.1:$port --stop-after 99999999999999999999
--stop-after hex|--stop-after: not a whole number: 0x3|--tnc 127.0.0.1:$port --stop-after 0x3
--stop-after 1.5|--stop-after: not a whole number: 1.5|--tnc 127.0.0.1:$port --stop-after 1.5
one file twice|name the same file|--tnc 127.0.0.1:$port --capture $work/x --log $work/./x
capture to standard output|--capture names a file|--tnc 127.0.0.1:$port --capture -
an IPv4 address over 255|--tnc 256.1.1.1:8001: not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 256.1.1.1|--tnc 256.1.1.1:8001
nines|not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 999.999.999.999|--tnc 999.999.999.999:1
five numbers|not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 1.2.3.4.5|--tnc 1.2.3.4.5:1
over 255 in brackets|not an IPv6 address: 256.1.1.1|--tnc [256.1.1.1]:1
two numbers, 127.0.0.1 as a shorthand|not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 127.1|--tnc 127.1:$port
one number|not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 2130706433|--tnc 2130706433:$port
hex|not an IPv4 address (four numbers from 0 to 255, as 127.0.0.1): 0x7f.1|--tnc 0x7f.1:$port
EOF2
[ -e "$work/c.kss" ] || [ -e "$work/x" ] && fail "a usage error wrote a file" || pass
expect_status 1 "capture in a missing folder" -- "$batch" --tnc "127.0.0.1:$port" --capture "$work/no/c.kss"
expect_stderr "$work/no/c.kss could not be written: No such file or directory" "capture in a missing folder"

for i in $(seq 12); do beacon_kiss_frame "$i"; done >"$work/12.kiss"

# A read-only output is refused before anything is received, also for root.
while read -r option; do
  printf 'kept\n' >"$work/ro"
  chmod 444 "$work/ro"
  expect_status 1 "read-only $option" -- timeout 20 "$batch" --tnc "127.0.0.1:$port" "$option" "$work/ro"
  expect_stderr "$work/ro could not be written: Permission denied" "read-only $option"
  [ "$(cat "$work/ro")" = kept ] && pass || fail "read-only $option was written"
  rm -f "$work/ro"
done <<'EOF2'
--csv
--log
--capture
EOF2

# Refused, retried after 1 and 2 s, until SIGTERM: status 0, the summary;
# a new CSV gets its header, one that holds lines no second one.
header=$(head -1 "$(dirname "$0")/../data/expected-pass.csv")
printf '%s\nold\r\n' "$header" >"$work/old.csv"
for csv in new old; do
  "$batch" --tnc "127.0.0.1:$port" --csv "$work/$csv.csv" --capture "$work/$csv.kss" 2>"$work/$csv.err" &
  pid=$!
  wait_for "$work/$csv.err" "connection to 127.0.0.1:$port failed: connection refused; retrying in 2 s"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] && pass || fail "SIGTERM while waiting: exit $status"
  grep -qxF "connection to 127.0.0.1:$port failed: connection refused; retrying in 1 s" "$work/$csv.err" &&
    pass || fail "first retry after 1 s: $(cat "$work/$csv.err")"
  grep -qxF "0 connections, 0 frames, 0 beacons, 0 cut off by a lost connection, 0 over 65536 bytes, 0 not data, 0 timestamps unusable" \
    "$work/$csv.err" && pass || fail "summary: $(cat "$work/$csv.err")"
  [ -f "$work/$csv.kss" ] && [ ! -s "$work/$csv.kss" ] && pass || fail "an empty capture is made at the start"
done
[ "$(head -c 20 "$work/new.csv")" = "time;Battery Voltage" ] && pass || fail "a new CSV gets the header"
[ "$(cat "$work/old.csv")" = "$(printf '%s\nold\r\n' "$header")" ] && pass ||
  fail "an existing CSV is appended to without a header"

# Another file's lines are never written into: refused before receiving. A
# last line without its line end keeps its own line.
while IFS='|' read -r what content; do
  printf "$content" >"$work/other.csv"
  expect_status 1 "$what" -- timeout 20 "$batch" --tnc "127.0.0.1:$port" --csv "$work/other.csv"
  expect_stderr "other.csv holds lines whose first is not the CSV header" "$what"
  [ "$(cat "$work/other.csv")" = "$(printf "$content")" ] && pass || fail "$what: written into"
done <<'EOF2'
notes|my notes;no newline
time;old|time;old\r\n
EOF2
printf '%s\ntorn;1' "$header" >"$work/torn.csv"
start_tnc serve "$work/12.kiss" "$work/tnc-torn.out"
timeout 20 "$batch" --tnc "127.0.0.1:$tnc_port" --csv "$work/torn.csv" --stop-after 1 2>"$work/err"
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null
[ "$(sed -n 2p "$work/torn.csv" | tr -d "\r")" = "torn;1" ] && [ "$(wc -l <"$work/torn.csv")" -eq 3 ] && pass ||
  fail "a torn last line stays its own: $(cat "$work/torn.csv")"

# A frame longer than 65536 bytes that the end of the connection cuts off:
# counted as too long (not as cut off), and its log line written, whether the TNC closes the connection
# or SIGTERM ends the reception. The TNC is a script on a free port of the
# loopback interface that sends the start of a frame of 70,001 bytes, says
# "sent" once all of it has reached korvel-batch's socket, then "close"s
# (the listening socket too: retries are refused) or "hold"s the connection.
fake_tnc() {  # fake_tnc MODE OUT_FILE: sets tnc_pid
  perl -MIO::Socket::INET -e '
    my ($mode, $out) = @ARGV;
    my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1, ReuseAddr => 1)
      or die "listen: $!";
    open(my $said, ">", $out) or die "$out: $!";
    $said->autoflush(1);
    print $said "port ", $server->sockport, "\n";
    my $client = $server->accept or die "accept: $!";
    print $client "\xc0\x00" . ("A" x 70000);
    # TIOCOUTQ: bytes not yet taken by the other side.
    for (;;) { my $queued = pack("i", 0); ioctl($client, 0x5411, $queued); last if unpack("i", $queued) == 0; select(undef, undef, undef, 0.05) }
    print $said "sent\n";
    if ($mode eq "close") { close $client; close $server }
    sleep 60;
  ' "$@" &
  tnc_pid=$!
}
while IFS='|' read -r mode ends; do
  fake_tnc "$mode" "$work/tnc-$mode.out"
  wait_for "$work/tnc-$mode.out" "port " || continue
  tnc_port=$(sed -n 's/^port //p' "$work/tnc-$mode.out")
  "$batch" --tnc "127.0.0.1:$tnc_port" --csv "$work/long-$mode.csv" --log "$work/long-$mode.log" \
    2>"$work/long-$mode.err" &
  pid=$!
  wait_for "$work/tnc-$mode.out" "sent"
  [ "$mode" = close ] && wait_for "$work/long-$mode.err" "connection to 127.0.0.1:$tnc_port $ends"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  kill "$tnc_pid" 2>/dev/null
  wait "$tnc_pid" 2>/dev/null
  [ "$status" -eq 0 ] && pass || fail "long frame, $mode: exit $status"
  grep -qxF "1 connection, 0 frames, 0 beacons, 0 cut off by a lost connection, 1 over 65536 bytes, 0 not data, 0 timestamps unusable" \
    "$work/long-$mode.err" && pass || fail "long frame, $mode: summary: $(cat "$work/long-$mode.err")"
  [ "$(cat "$work/long-$mode.log")" = "$(printf 'frame of more than 65536 bytes dropped | 70001\r')" ] && pass ||
    fail "long frame, $mode: log: $(head -c 200 "$work/long-$mode.log")"
done <<'EOF2'
close|lost: closed by the TNC; retrying in 1 s
hold|
EOF2


# Two receptions capturing to one file would interleave their frames: the
# second is refused at once, naming the first; the capture keeps only the
# first's frames.
"$batch" --tnc "127.0.0.1:$port" --capture "$work/shared.kss" 2>"$work/first.err" &
first=$!
wait_for "$work/first.err" "retrying in 1 s"
expect_status 1 "a second capture to one file" -- timeout 20 "$batch" --tnc "127.0.0.1:$port" \
  --capture "$work/./shared.kss"
expect_stderr "$work/./shared.kss could not be written: already being captured to by korvel-batch (pid $first)" \
  "a second capture to one file"
kill -TERM "$first"
wait "$first"
start_tnc serve "$work/12.kiss" "$work/tnc-free.out"
expect_status 0 "the capture once free" -- timeout 20 "$batch" --tnc "127.0.0.1:$tnc_port" \
  --capture "$work/shared.kss" --stop-after 1
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null

# A TNC flooding frames that no beacon can be, megabytes of them between
# two beacons: the capture and the log keep ten a second, the rest are
# counted in the log and the summary, and both beacons arrive whole.
{ beacon_kiss_frame 1; beacon_kiss_frame 2; } >"$work/two.kiss"
"$batch" --csv "$work/two.csv" "$work/two.kiss" 2>/dev/null
while IFS='|' read -r what unit frames_each; do
  {
    beacon_kiss_frame 1
    perl -e 'print eval($ARGV[0]) x $ARGV[1]' "$unit" "$frames_each"
    beacon_kiss_frame 2
  } >"$work/flood.kiss"
  rm -f "$work/flood.kss" "$work/flood.log" "$work/flood.csv"
  start_tnc serve "$work/flood.kiss" "$work/tnc-flood.out"
  timeout 120 "$batch" --tnc "127.0.0.1:$tnc_port" --capture "$work/flood.kss" --log "$work/flood.log" \
    --csv "$work/flood.csv" --stop-after 2 2>"$work/flood.err"
  status=$?
  kill "$tnc_pid" 2>/dev/null
  wait "$tnc_pid" 2>/dev/null
  [ "$status" -eq 0 ] && pass || fail "flood of $what: exit $status: $(tail -c 300 "$work/flood.err")"
  # The values (the times are the host's clock's).
  [ "$(cut -d';' -f2- "$work/flood.csv")" = "$(cut -d';' -f2- "$work/two.csv")" ] && pass ||
    fail "flood of $what: the beacons: $(cat "$work/flood.csv")"
  capture_bytes=$(stat -c %s "$work/flood.kss")
  log_bytes=$(stat -c %s "$work/flood.log")
  # Two beacons with their timestamps take 200 bytes, each second of ten
  # frames with theirs at most 300 more: bounds for a slow reception.
  [ "$capture_bytes" -lt 20000 ] && pass || fail "flood of $what: a capture of $capture_bytes bytes"
  [ "$log_bytes" -lt 40000 ] && pass || fail "flood of $what: a log of $log_bytes bytes"
  # Every frame is a line of the log or counted in one, and the summary
  # says how many were counted.
  read -r lines counted < <(tr -d '\r' <"$work/flood.log" | awk '
    / more frames that cannot be beacons$/ { c += $1; next }
    /^frame of more than 65536 bytes dropped/ || /^[12] \| 00 / { l++ }
    END { print l + 0, c + 0 }')
  [ $((lines + counted)) -eq "$frames_each" ] && pass ||
    fail "flood of $what: $lines lines and $counted counted in the log, $frames_each sent"
  left=$(sed -n 's/.*, \([0-9]*\) left out (cannot be beacons, over 10 a second)$/\1/p' \
    "$work/flood.err")
  [ "${left:-0}" -gt 0 ] && [ "$left" -eq "$counted" ] && pass ||
    fail "flood of $what: the summary: $(tail -1 "$work/flood.err")"
  "$batch" --csv - "$work/flood.kss" 2>/dev/null | cmp -s - "$work/flood.csv" && pass ||
    fail "flood of $what: the capture loads to other records"
done <<'EOF2'
C0 00|"\xc0\x00"|1500000
C0 00 41|"\xc0\x00A"|1000000
frames over 64 KiB|"\xc0\x00" . ("A" x 70000)|200
EOF2

# --stop-after is decimal, leading zeros or not; the largest value is taken.
while read -r limit records; do
  start_tnc serve "$work/12.kiss" "$work/tnc-stop.out"
  timeout 20 "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after "$limit" >"$work/stop.csv" 2>"$work/err"
  status=$?
  kill "$tnc_pid" 2>/dev/null
  wait "$tnc_pid" 2>/dev/null
  [ "$status" -eq 0 ] && pass || fail "--stop-after $limit: exit $status: $(cat "$work/err")"
  [ "$(($(wc -l <"$work/stop.csv") - 1))" -eq "$records" ] && pass ||
    fail "--stop-after $limit: $(($(wc -l <"$work/stop.csv") - 1)) records, wanted $records"
done <<'EOF2'
010 10
3 3
0000000000000000000000000000000000001 1
EOF2
start_tnc serve "$work/12.kiss" "$work/tnc-stop.out"
"$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 9223372036854775807 >"$work/stop.csv" 2>"$work/err" &
pid=$!
# All twelve beacons, then the stop: the huge count ended nothing early.
for _ in $(seq 300); do [ "$(wc -l <"$work/stop.csv")" -ge 13 ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
status=$?
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null
[ "$status" -eq 0 ] && [ "$(wc -l <"$work/stop.csv")" -eq 13 ] && pass ||
  fail "--stop-after 9223372036854775807: exit $status, $(wc -l <"$work/stop.csv") lines: $(cat "$work/err")"

# TNC timestamps that give no date (-1 and 2^63-1 ms) time nothing: the
# summary counts them; one that does (2019-02-13 10:00:00 UTC) times its beacon.
{
  printf '\300\011\377\377\377\377\377\377\377\377\300'; beacon_kiss_frame 1
  printf '\300\011\177\377\377\377\377\377\377\377\300'; beacon_kiss_frame 2
  printf '\300\011\000\000\001\150\346\114\201\000\300'; beacon_kiss_frame 3
} >"$work/timestamps.kiss"
start_tnc serve "$work/timestamps.kiss" "$work/tnc-timestamps.out"
timeout 20 "$batch" --tnc "127.0.0.1:$tnc_port" --stop-after 3 >"$work/timestamps.csv" 2>"$work/err"
status=$?
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null
[ "$status" -eq 0 ] && pass || fail "timestamps: exit $status: $(cat "$work/err")"
# (The usable one is of 2019: far from the host's clock, and counted so.)
grep -qxF "1 connection, 6 frames, 3 beacons, 0 cut off by a lost connection, 0 over 65536 bytes, 0 not data, 2 timestamps unusable, 1 timestamp more than a day from the host's clock" \
  "$work/err" && pass || fail "timestamps: summary: $(cat "$work/err")"
[ "$(sed -n 4p "$work/timestamps.csv" | cut -d';' -f1)" = "2019-02-13 10:00:00" ] && pass ||
  fail "timestamps: the usable one does not time its beacon: $(cat "$work/timestamps.csv")"

# A reader that goes away: status 1 and one line naming standard output,
# the log written as far as it came (live) or left as it was (files).
for i in $(seq 300); do cat "$work/12.kiss"; done >"$work/big.kss"
start_tnc serve "$work/12.kiss" "$work/tnc-pipe.out" 3
while IFS='|' read -r what log_lines args; do
  # shellcheck disable=SC2086
  timeout 20 "$batch" --log "$work/pipe.log" $args 2>"$work/err" | head -c 100 >/dev/null
  status=${PIPESTATUS[0]}
  [ "$status" -eq 1 ] && pass || fail "$what into a closed pipe: exit $status"
  [ "$(grep -c 'could not be written' "$work/err")" -eq 1 ] &&
    grep -qxF "korvel-batch: standard output could not be written: Broken pipe" "$work/err" && pass ||
    fail "$what into a closed pipe: stderr: $(cat "$work/err")"
  [ "$(cat "$work/pipe.log" 2>/dev/null | wc -l)" -ge "$log_lines" ] && pass ||
    fail "$what into a closed pipe: $(wc -l <"$work/pipe.log") log lines"
  rm -f "$work/pipe.log"
done <<EOF2
files|0|--csv - $work/big.kss
live|12|--tnc 127.0.0.1:$tnc_port --stop-after 48
EOF2
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null

finish
