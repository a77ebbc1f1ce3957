#!/usr/bin/env bash
# korvel-batch's outputs that would mix: refused live.
#   live_outputs_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$(realpath "$1")
src=$2
data=$src/tests/data
source "$(dirname "$0")/../test_lib.sh"
source "$src/tests/live/beacons.sh"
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

# A port on which nobody listens.
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done

# Live outputs that would mix are refused before anything is written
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
# it runs (here until SIGTERM, then status 0).
script -qec "timeout --preserve-status -s TERM 2 '$batch' --tnc '$tnc'" /dev/null </dev/null >"$work/tty.out" 2>&1
status=$?
[ "$status" -eq 0 ] && grep -qF "connection to $tnc failed" "$work/tty.out" && pass ||
  fail "the CSV and the messages on one terminal: exit $status: $(cat "$work/tty.out")"

finish
