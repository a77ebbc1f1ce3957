#!/usr/bin/env bash
# korvel-batch --fetch end to end against the telemetry server's stand-in on
# 127.0.0.1 over TLS: usage errors, the token's file and its refusal, a
# fetch that loads as an export, a SIGKILL and a SIGINT in the middle, and
# the token never shown.
#   batch_fetch_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch_built=$1
src=$2
source "$(dirname "$0")/../test_lib.sh"
export LC_ALL=C LANG=C
unset KORVEL_SATNOGS_TOKEN
need python3 python3
need openssl openssl
token=5ec7e7000000000000000000000000000000c0de

# A copy of the program of its own, with its conf.ini beside it.
batch=$work/bin/korvel-batch
mkdir -p "$work/bin"
cp "$batch_built" "$batch"

# 600 frames of the sample export's, 17 s apart, newest first as the
# database serves them, and the export the database would give of them.
python3 - "$src/samples/satnogs-export.csv" "$work/holdings.tsv" "$work/expected.csv" <<'EOF'
import sys
from datetime import datetime, timedelta, timezone
pool = [line.split("|")[1].strip() for line in open(sys.argv[1]) if "|" in line]
start = datetime(2021, 1, 5, 3, 0, 0, tzinfo=timezone.utc)
with open(sys.argv[2], "w") as held, open(sys.argv[3], "w", newline="") as export:
    for k in reversed(range(600)):
        time = start + timedelta(seconds=17 * k)
        held.write("99999\t%s\t%s\t%d\tDL0ABC-JN49\n" % (time.strftime("%Y-%m-%dT%H:%M:%SZ"), pool[k % len(pool)], 100 + k))
        export.write("%s|%s|%d|DL0ABC-JN49\r\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), pool[k % len(pool)], 100 + k))
EOF
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || { fail "openssl could not make a certificate"; finish; exit; }

server_pid=
start_server() {  # start_server SCRIPT: the server and conf.ini pointing at it
  stop_server
  rm -f "$work/port" "$work/requests.tsv"
  python3 "$src/tests/fetch/telemetry_server.py" "$work/port" "$work/requests.tsv" "$work/holdings.tsv" \
    "token=$token,$1" "$work/cert.pem" "$work/key.pem" &
  server_pid=$!
  for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  printf 'NORAD_ID=99999\nSATNOGS_DB_URL=https://127.0.0.1:%s/api/telemetry/\nSATNOGS_CA_FILE=%s\nSATNOGS_TOKEN_FILE=token\n' \
    "$(cat "$work/port")" "$work/cert.pem" >"$work/bin/conf.ini"
}
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  server_pid=
}
trap 'stop_server; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

expect_status() {  # expect_status WANT DESCRIPTION -- COMMAND...: stdout and stderr to $work/out, $work/err
  local want=$1 what=$2
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  cat "$work/out" "$work/err" >>"$work/everything-said"
  if [ "$got" -eq "$want" ]; then pass; else fail "$what: exit $got, wanted $want; stderr: $(cat "$work/err")"; fi
}
expect_stderr() {  # expect_stderr TEXT DESCRIPTION
  if grep -qF -- "$1" "$work/err"; then pass; else fail "$2: stderr lacks '$1': $(cat "$work/err")"; fi
}
expect_same() {  # expect_same EXPECTED ACTUAL DESCRIPTION
  if cmp -s "$1" "$2"; then pass; else fail "$3: $2 differs from $1"; fi
}
# Waits until FILE holds at least N lines.
wait_lines() {
  for _ in $(seq 400); do
    [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.025
  done
  return 1
}

cd "$work"
# Throttled once in each fetch of all the pages: every wait is 10 s at least.
start_server "style=cursor,429every=20"

# Usage errors: --fetch goes alone, and names a file.
expect_status 2 "--fetch with an input" -- "$batch" --fetch h.csv in.kss
expect_stderr "korvel-batch: --fetch FILE reads no inputs" "--fetch with an input"
expect_status 2 "--fetch with --csv" -- "$batch" --fetch h.csv --csv -
expect_stderr "korvel-batch: --csv does not go with --fetch" "--fetch with --csv"
expect_status 2 "--fetch -" -- "$batch" --fetch -
expect_status 2 "--fetch without a file" -- "$batch" --fetch

# The token's file must be its owner's alone, and the token is never on the
# command line: the old way of giving one is no option.
echo "$token" >bin/token
chmod 644 bin/token
expect_status 1 "a token file others may read" -- "$batch" --fetch h.csv
expect_stderr "korvel-batch: $work/bin/token is open to others than its owner (mode 0644); the token is a secret: chmod 600 $work/bin/token" \
  "a token file others may read"
check "nothing asked with a refused token file" -- test ! -s requests.tsv
check "no history made with a refused token file" -- test ! -e h.csv
chmod 600 bin/token
expect_status 1 "a wrong token" -- env KORVEL_SATNOGS_TOKEN=0000 "$batch" --fetch h.csv
expect_stderr "korvel-batch: the SatNOGS DB refused the token: Invalid token. (the token of KORVEL_SATNOGS_TOKEN); h.csv is as it was" \
  "a wrong token"
check "no history made with a wrong token" -- test ! -e h.csv
check "no journal left with a wrong token" -- test ! -e h.csv.fetching

# A file that is no export is left alone.
printf 'hello\n' >hello.csv
expect_status 1 "a history that is no export" -- "$batch" --fetch hello.csv
expect_stderr "korvel-batch: hello.csv is no SatNOGS export" "a history that is no export"
check "a history that is no export is unchanged" -- test "$(cat hello.csv)" = hello

# The fetch through the server's throttling: the history is the database's
# export, loaded as any export.
expect_status 0 "a first fetch" -- "$batch" --fetch h.csv
expect_same expected.csv h.csv "a first fetch"
check "the last line counts" -- test "$(tail -n 1 err)" = "600 new frames, h.csv now holds 600"
expect_stderr "korvel-batch: the server allows about 6 requests a minute: next page in 10 s" "a first fetch"
check "progress only on a terminal" -- bash -c "! grep -q 'fetched' $work/err"
expect_status 0 "the fetched history loads" -- "$batch" h.csv --csv fetched-records.csv
expect_status 0 "the database's export loads" -- "$batch" expected.csv --csv expected-records.csv
expect_same expected-records.csv fetched-records.csv "the fetched history loaded"
check "the history holds beacons" -- test "$(wc -l <fetched-records.csv)" -gt 100
# Up to date already: one page asked for, from the newest time on, and the
# history left untouched.
: >requests.tsv
inode=$(stat -c %i h.csv)
expect_status 0 "a second fetch" -- "$batch" --fetch h.csv
expect_same expected.csv h.csv "a second fetch"
check "a second fetch asks from the newest time" -- grep -q "start=2021-01-05T05%3a49%3a43Z" requests.tsv
check "a second fetch leaves the history untouched" -- test "$(stat -c %i h.csv)" = "$inode"
check "a second fetch says so" -- test "$(tail -n 1 err)" = "0 new frames, h.csv now holds 600"

# On a terminal the progress shows, rewritten in place.
rm -f t.csv
script -qec "$batch --fetch t.csv" /dev/null >terminal.out 2>&1
check "progress on a terminal" -- grep -q "fetched [0-9]* frames ([0-9]* pages)" terminal.out
cat terminal.out >>everything-said

# Killed in the middle by SIGKILL, then run again: the same history as
# without the interruption.
start_server "style=link,delay=40"
"$batch" --fetch k.csv 2>/dev/null &
pid=$!
if wait_lines k.csv.fetching 150; then pass; else fail "the journal did not grow"; fi
kill -KILL $pid
wait $pid 2>/dev/null
check "a killed fetch leaves the history as it was" -- test ! -e k.csv
expect_status 0 "the fetch after SIGKILL" -- "$batch" --fetch k.csv
expect_same expected.csv k.csv "the fetch after SIGKILL"
expect_stderr "korvel-batch: going on with the fetch interrupted at" "the fetch after SIGKILL"
check "no journal left after the fetch" -- test ! -e k.csv.fetching

# SIGINT: the fetch stops, keeps its pages, and the history stays as it was.
printf '2021-01-05 03:00:00|C0FFEE||OLD\r\n' >i.csv
cp i.csv i.before
"$batch" --fetch i.csv 2>int.err &
pid=$!
wait_lines i.csv.fetching 100
kill -INT $pid
wait $pid
status=$?
check "SIGINT ends the fetch with status 130" -- test "$status" -eq 130
expect_same i.before i.csv "a history after SIGINT"
check "SIGINT keeps the pages" -- grep -q "korvel-batch: stopped; i.csv is as it was, the [0-9]* frames fetched are kept in i.csv.fetching for the next --fetch" int.err
cat int.err >>everything-said
check "the frames kept" -- test "$(wc -l <i.csv.fetching)" -ge 100
stop_server

check "the token is never shown" -- bash -c "! grep -q $token $work/everything-said"
finish
