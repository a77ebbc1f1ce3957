#!/usr/bin/env bash
# korvel-batch on hostile and huge inputs, generated here (not committed):
# each must load without a crash, give the expected counts and stay within
# its memory bound. Prints time and peak memory; exits 1 on any failure.
#   bench/hostile_inputs.sh
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
korvel_install_packages "${KORVEL_RUN_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
korvel_build release >/dev/null
batch=build/release/korvel-batch
out=bench/out/hostile
mkdir -p "$out"
export LC_ALL=C
failures=0
passes=0

# run NAME MAX_MB -- ARGS...: runs the batch tool, checks exit 0 and peak memory.
run() {
  local name=$1 max_mb=$2
  shift 3
  /usr/bin/time -f "%e %M" -o "$out/time" "$batch" "$@" >"$out/$name.out" 2>"$out/$name.err"
  local status=$?
  read -r seconds kb <"$out/time"
  printf '%-28s %6.2f s %8d KB peak\n' "$name" "$seconds" "$kb"
  if [ "$status" -ne 0 ]; then echo "FAIL: $name exit $status: $(head -c 300 "$out/$name.err")"; failures=$((failures + 1)); return; fi
  if [ "$kb" -gt $((max_mb * 1024)) ]; then echo "FAIL: $name used more than $max_mb MB"; failures=$((failures + 1)); return; fi
  passes=$((passes + 1))
}
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# One frame of 1 MB without a FEND inside: over the 64 KiB limit, dropped
# and logged with its length only, no beacon.
{ printf '\xc0\x00'; head -c 1048576 /dev/zero | tr '\0' 'A'; printf '\xc0'; } >"$out/one-mb-frame.kss"
run one-mb-frame 100 -- --csv - --log "$out/one-mb-frame.log" "$out/one-mb-frame.kss"
expect "1 MB frame dropped, logged with its length" grep -q '^frame of more than 65536 bytes dropped | 1048577' "$out/one-mb-frame.log"
expect "1 MB frame: header only" test "$(wc -l <"$out/one-mb-frame.out")" -eq 1

# A 60 KB frame (just under the frame limit) holding "20", then 1,000
# beacons: each beacon's log line repeats the reception time, which keeps
# only 64 bytes of that frame, so the log stays a small multiple of the
# capture.
{ printf '\xc0\x0020'; head -c 60000 /dev/zero | tr '\0' 'A'; printf '\xc0'
  beacon=$(head -c 74 /dev/zero | tr '\0' 'B')
  for _ in $(seq 1 1000); do printf '\xc0\x00%s\xc0' "$beacon"; done
} >"$out/twenty-frame.kss"
run 60kb-time-1000-beacons 100 -- --csv - --log "$out/twenty-frame.log" "$out/twenty-frame.kss"
capture_bytes=$(stat -c %s "$out/twenty-frame.kss")
log_bytes=$(stat -c %s "$out/twenty-frame.log")
echo "60 KB time frame: capture $capture_bytes bytes, log $log_bytes bytes"
expect "60 KB time frame: 1,000 beacons with its first 19 bytes" \
  test "$(grep -c '^20AAAAAAAAAAAAAAAAA;' "$out/60kb-time-1000-beacons.out")" -eq 1000
expect "60 KB time frame: log below 10 times the capture" test "$log_bytes" -lt $((10 * capture_bytes))

# 100 MB of FEND: idle fill, no frame at all.
head -c 104857600 /dev/zero | tr '\0' '\300' >"$out/fend.kss"
run 100mb-fend 50 -- --csv - --log "$out/fend.log" "$out/fend.kss"
expect "100 MB of FEND: empty log" test ! -s "$out/fend.log"

# 100 MB of FESC: before any FEND, so all skipped; then the same behind a FEND,
# one frame of 100 MB of bad escapes (no log asked for, so none is built).
head -c 104857600 /dev/zero | tr '\0' '\333' >"$out/fesc.kss"
run 100mb-fesc 50 -- --csv - "$out/fesc.kss"
{ printf '\xc0'; cat "$out/fesc.kss"; } >"$out/fend-fesc.kss"
run 100mb-fesc-in-a-frame 400 -- --csv - "$out/fend-fesc.kss"
expect "100 MB of FESC: header only" test "$(wc -l <"$out/100mb-fesc-in-a-frame.out")" -eq 1

# A SatNOGS line of 10 MB.
{ printf '2019-02-14 11:00:00|'; head -c 10485760 /dev/zero | tr '\0' 'F'; printf '\n'; } >"$out/long-line.csv"
run 10mb-line 100 -- --csv - --log "$out/long-line.log" "$out/long-line.csv"
expect "10 MB line: 5242880 bytes" grep -q '^2019-02-14 11:00:00 | 5242880' "$out/long-line.log"

# Ten million empty lines.
head -c 10000000 /dev/zero | tr '\0' '\n' >"$out/empty-lines.csv"
run 10m-empty-lines 600 -- --csv - --log "$out/empty-lines.log" "$out/empty-lines.csv"
expect "10 million lines counted" grep -q '^records from SatNOGS: 10000000' "$out/empty-lines.log"
expect "one kept after the repeats" grep -q '^after removing duplicates: 1' "$out/empty-lines.log"

# A 2 GB capture of mostly other stations' frames: read in pieces, so the
# memory holds the records and a piece, far below the file's size.
if [ ! -f "$out/2gb.kss" ]; then
  { cat samples/pass.kss
    frame=$(head -c 1000 /dev/zero | tr '\0' 'A')
    for _ in $(seq 1 1000); do printf '\300\000%s\300' "$frame"; done
  } >"$out/chunk.kss"
  chunks=$(( (2 * 1024 * 1024 * 1024) / $(stat -c %s "$out/chunk.kss") + 1 ))
  for _ in $(seq 1 "$chunks"); do cat "$out/chunk.kss"; done >"$out/2gb.kss"
fi
beacons=$(( $("$batch" --csv - "$out/chunk.kss" | wc -l) - 1 ))
chunks=$(( $(stat -c %s "$out/2gb.kss") / $(stat -c %s "$out/chunk.kss") ))
run 2gb-capture 200 -- --csv "$out/2gb.csv" "$out/2gb.kss"
expect "2 GB capture: every beacon" test "$(( $(wc -l <"$out/2gb.csv") - 1 ))" -eq $((beacons * chunks))
ls -l "$out/2gb.kss" | awk '{printf "2 GB capture: %d bytes, ", $5}'; echo "$((beacons * chunks)) beacons"
rm -f "$out/2gb.csv"

# Read as SatNOGS exports (in blocks) under a 1 GB address-space limit: the
# 2 GB capture, whose lines are short, loads; /dev/zero, one line that never
# ends, must end in exit 1 and a message once the line is longer than any
# export's, not in a crash.
( ulimit -v 1048576
  /usr/bin/time -f "%e %M" -o "$out/time" "$batch" --satnogs --csv /dev/null "$out/2gb.kss" 2>"$out/2gb-satnogs.err" )
status=$?
read -r seconds kb < <(tail -n 1 "$out/time")
printf '%-28s %6.2f s %8d KB peak, exit %d\n' 2gb-as-satnogs-1gb-limit "$seconds" "$kb" "$status"
expect "2gb-as-satnogs-1gb-limit: exit 0 (got $status: $(head -c 300 "$out/2gb-satnogs.err"))" test "$status" -eq 0
expect "2gb-as-satnogs-1gb-limit: at most 100 MB" test "$kb" -le $((100 * 1024))
too_large() {  # too_large NAME INPUT
  local name=$1 input=$2
  ( ulimit -v 1048576
    /usr/bin/time -f "%e %M" -o "$out/time" "$batch" --satnogs --csv - "$input" >"$out/$name.out" 2>"$out/$name.err" )
  local status=$?
  # time puts a line on the exit status before its figures.
  read -r seconds kb < <(tail -n 1 "$out/time")
  printf '%-28s %6.2f s %8d KB peak, exit %d\n' "$name" "$seconds" "$kb" "$status"
  expect "$name: exit 1 (got $status: $(head -c 300 "$out/$name.err"))" test "$status" -eq 1
  expect "$name: message" grep -qF "$input could not be read: a line longer than 16777216 bytes" "$out/$name.err"
}
too_large dev-zero-as-satnogs-1gb-limit /dev/zero

echo "hostile inputs: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
