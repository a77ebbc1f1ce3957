#!/usr/bin/env bash
# korvel-batch --limits: out-of-limit lines against golden files, the exit
# statuses a scheduled job reads (0 none, 3 some, 2 a bad limits file), how
# it goes with the other outputs, and the limits file never written.
#   limits_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$1
src=$2
data=$src/tests/data
samples=$src/samples
source "$(dirname "$0")/../test_lib.sh"
export LC_ALL=C LANG=C

expect_status() {  # expect_status WANT DESCRIPTION -- COMMAND...: stdout to $work/out, stderr to $work/err
  local want=$1 what=$2
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then pass; else fail "$what: exit $got, wanted $want; stderr: $(cat "$work/err")"; fi
}
expect_same() {  # expect_same EXPECTED ACTUAL DESCRIPTION
  if cmp -s "$1" "$2"; then pass; else fail "$3: $2 differs from $1"; diff "$1" "$2" | head -5; fi
}
expect_stderr() {  # expect_stderr TEXT DESCRIPTION
  if grep -qF -- "$1" "$work/err"; then pass; else fail "$2: stderr lacks '$1': $(cat "$work/err")"; fi
}
expect_no_output() {  # expect_no_output DESCRIPTION
  if [ ! -s "$work/out" ]; then pass; else fail "$1: standard output not empty: $(head -3 "$work/out")"; fi
}

cp "$samples/pass.kss" "$samples/satnogs-export.csv" "$data/limits-sample.ini" "$work/"
limits=$work/limits-sample.ini
sums_before=$(cd "$work" && sha256sum pass.kss satnogs-export.csv limits-sample.ini)

# Golden lines, status 3.
expect_status 3 "KISS sample" -- "$batch" --limits "$limits" "$work/pass.kss"
expect_same "$data/expected-limits-pass.txt" "$work/out" "KISS sample"
expect_status 3 "SatNOGS sample" -- "$batch" --limits "$limits" "$work/satnogs-export.csv"
expect_same "$data/expected-limits-satnogs.txt" "$work/out" "SatNOGS sample"

# No value out: no line, status 0; an empty limits file holds none.
printf 'Battery Voltage=0,1,20,30\n' >"$work/wide.ini"
expect_status 0 "limits nothing crosses" -- "$batch" --limits "$work/wide.ini" "$work/pass.kss" "$work/satnogs-export.csv"
expect_no_output "limits nothing crosses"
: >"$work/empty.ini"
expect_status 0 "empty limits file" -- "$batch" --limits "$work/empty.ini" "$work/pass.kss"
expect_no_output "empty limits file"

# A malformed line: status 2 naming the file and the line, before any input is read.
printf 'Battery Voltage=7,7.5,8,8.2\nEPS 0 Temp=,0,twenty,25\n' >"$work/bad.ini"
expect_status 2 "malformed limits" -- "$batch" --limits "$work/bad.ini" "$work/pass.kss"
expect_stderr "$work/bad.ini: line 2 \"EPS 0 Temp=,0,twenty,25\": the yellow high bound \"twenty\" is not a number" "malformed limits"
expect_no_output "malformed limits"
printf 'Battery Volts=7,7.5,8,8.2\n' >"$work/unknown.ini"
expect_status 2 "unknown channel" -- "$batch" --limits "$work/unknown.ini" "$work/pass.kss"
expect_stderr "line 1 \"Battery Volts=7,7.5,8,8.2\": unknown channel" "unknown channel"
expect_status 2 "missing limits file" -- "$batch" --limits "$work/none.ini" "$work/pass.kss"
expect_stderr "--limits $work/none.ini: no such file" "missing limits file"

# An unreadable input is status 1, as without --limits.
expect_status 1 "missing input" -- "$batch" --limits "$limits" "$work/missing.kss"

# With other outputs: they are written as usual; standard output is the lines'.
expect_status 3 "with --csv" -- "$batch" --limits "$limits" --csv "$work/pass.csv" "$work/pass.kss"
expect_same "$data/expected-limits-pass.txt" "$work/out" "with --csv: lines"
expect_same "$data/expected-pass.csv" "$work/pass.csv" "with --csv: CSV"
for option in --csv --log --report; do
  expect_status 2 "$option on standard output" -- "$batch" --limits "$limits" "$option" - "$work/pass.kss"
  expect_stderr "would mix with the out-of-limit lines" "$option on standard output"
done
expect_status 2 "live" -- "$batch" --limits "$limits" --tnc 127.0.0.1:1
expect_stderr "--limits is for input files" "live"
expect_status 2 "forwarding" -- "$batch" --limits "$limits" --forward-dry-run "$work/pass.kss"

# The limits file is an input: never overwritten.
expect_status 1 "CSV onto the limits file" -- "$batch" --limits "$limits" --csv "$limits" "$work/pass.kss"
expect_stderr "is one of the inputs" "CSV onto the limits file"

sums_after=$(cd "$work" && sha256sum pass.kss satnogs-export.csv limits-sample.ini)
[ "$sums_before" = "$sums_after" ] && pass || fail "an input or the limits file changed"

echo "limits: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
