#!/usr/bin/env bash
# End-to-end checks of korvel-batch: golden outputs on the samples, exit
# statuses and messages on wrong input, and inputs left untouched.
#   batch_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$1
src=$2
data=$src/tests/data
samples=$src/samples
source "$(dirname "$0")/../test_lib.sh"
export LC_ALL=C LANG=C

# expect_status WANT DESCRIPTION -- COMMAND...: runs it, stderr to $work/err.
expect_status() {
  local want=$1 what=$2
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then pass; else fail "$what: exit $got, wanted $want; stderr: $(cat "$work/err")"; fi
}
expect_same() {  # expect_same EXPECTED ACTUAL DESCRIPTION
  if cmp -s "$1" "$2"; then pass; else fail "$3: $2 differs from $1"; diff <(cut -c1-120 "$1") <(cut -c1-120 "$2") | head -5; fi
}
expect_stderr() {  # expect_stderr TEXT DESCRIPTION
  if grep -qF -- "$1" "$work/err"; then pass; else fail "$2: stderr lacks '$1': $(cat "$work/err")"; fi
}

cp "$samples/pass.kss" "$samples/satnogs-export.csv" "$work/"
sums_before=$(cd "$work" && sha256sum pass.kss satnogs-export.csv)

# Golden outputs.
expect_status 0 "KISS sample" -- "$batch" --csv "$work/pass.csv" --log "$work/pass.log" "$work/pass.kss"
expect_same "$data/expected-pass.csv" "$work/pass.csv" "KISS sample CSV"
expect_same "$data/expected-pass.log" "$work/pass.log" "KISS sample log"
expect_status 0 "SatNOGS sample" -- "$batch" --csv "$work/sat.csv" --log "$work/sat.log" "$work/satnogs-export.csv"
expect_same "$data/expected-satnogs.csv" "$work/sat.csv" "SatNOGS sample CSV"
expect_same "$data/expected-satnogs.log" "$work/sat.log" "SatNOGS sample log"
# Both together: name order, one CSV; the CSV goes to standard output by default.
expect_status 0 "both samples" -- "$batch" "$work/satnogs-export.csv" "$work/pass.kss"
cat "$data/expected-pass.csv" <(tail -n +2 "$data/expected-satnogs.csv") >"$work/both.expected"
expect_same "$work/both.expected" "$work/out" "both samples CSV on standard output"
expect_status 0 "--csv -" -- "$batch" --csv - "$work/pass.kss"
expect_same "$data/expected-pass.csv" "$work/out" "--csv - writes standard output"

# The report of one record, as the window writes it after browsing there.
expect_status 0 "report" -- "$batch" --report "$work/pass.tlm" --record 3 "$work/pass.kss"
expect_same "$data/expected-pass-record3.tlm" "$work/pass.tlm" "report of record 3"
[ -s "$work/out" ] && fail "--report alone writes no CSV" || pass
expect_status 2 "record beyond the last" -- "$batch" --report - --record 41 "$work/pass.kss"
expect_stderr "there is no record 41: the inputs hold 40" "record beyond the last"
expect_status 2 "record 0" -- "$batch" --report - --record 0 "$work/pass.kss"
: >"$work/nothing.kss"
expect_status 0 "report without records" -- "$batch" --report - "$work/nothing.kss"
grep -q '^Battery Voltage     :  V' "$work/out" && pass || fail "a report without records has empty values"

# The reader is chosen by extension unless an option says otherwise.
cp "$work/satnogs-export.csv" "$work/export.txt"
expect_status 0 "--satnogs" -- "$batch" --satnogs --csv "$work/opt.csv" "$work/export.txt"
expect_same "$data/expected-satnogs.csv" "$work/opt.csv" "--satnogs reads any name as SatNOGS"
expect_status 0 "--kiss on a .csv" -- "$batch" --kiss "$work/satnogs-export.csv"
[ "$(wc -l <"$work/out")" -eq 1 ] && pass || fail "--kiss reads a .csv as a capture: no beacons"

# Decimal comma.
LC_ALL=de_DE.UTF-8 "$batch" "$work/pass.kss" >"$work/de.csv" 2>/dev/null
grep -q '^2019-02-13 10:00:00;7,9;420;' "$work/de.csv" && pass || fail "decimal comma in de_DE"
# Each category its own: numbers by LC_NUMERIC, dates (the report's OBC
# time) by LC_TIME, LC_ALL over both, LANG below; LC_MESSAGES decides
# neither. Qt reads the names from the environment: no locale needs to be
# generated for them.
while IFS='|' read -r environment number obc_time; do
  # shellcheck disable=SC2086
  env -i $environment "$batch" --csv - --report "$work/locale.tlm" "$work/pass.kss" >"$work/locale.csv" 2>/dev/null
  grep -q "^2019-02-13 10:00:00;$number;420;" "$work/locale.csv" && pass ||
    fail "$environment: CSV numbers: $(sed -n 2p "$work/locale.csv" | cut -c1-40)"
  grep -qa "^OBC Time: $obc_time" "$work/locale.tlm" && pass ||
    fail "$environment: report date: $(grep -a '^OBC Time' "$work/locale.tlm")"
done <<'EOF'
LANG=de_DE.UTF-8 LC_MESSAGES=C|7,9|13.02.2019 09:59:57
LC_NUMERIC=de_DE.UTF-8|7,9|2019-02-13 09:59:57
LC_TIME=de_DE.UTF-8|7.9|13.02.2019 09:59:57
LANG=de_DE.UTF-8 LC_NUMERIC=C|7.9|13.02.2019 09:59:57
LC_ALL=C LC_NUMERIC=de_DE.UTF-8 LC_TIME=de_DE.UTF-8|7.9|2019-02-13 09:59:57
LC_ALL=de_DE.UTF-8 LC_NUMERIC=C LC_TIME=C|7,9|13.02.2019 09:59:57
LC_ALL= LC_NUMERIC= LANG=de_DE.UTF-8|7,9|13.02.2019 09:59:57
EOF

# Usage errors: status 2.
expect_status 2 "no input" -- "$batch"
expect_status 2 "both readers" -- "$batch" --kiss --satnogs "$work/pass.kss"
expect_status 2 "unknown option" -- "$batch" --bogus "$work/pass.kss"
expect_status 2 "--record without --report" -- "$batch" --record 3 "$work/pass.kss"
expect_stderr "--record requires --report" "--record without --report"
[ -s "$work/out" ] && fail "--record without --report writes nothing" || pass
expect_status 0 "--help" -- "$batch" --help

# Inputs that cannot be read: status 1, a line naming the path and reason.
expect_status 1 "missing input" -- "$batch" "$work/pass.kss" "$work/nothere.kss"
expect_stderr "$work/nothere.kss could not be read: No such file or directory" "missing input"
[ -s "$work/out" ] && fail "no CSV after a failed load" || pass
expect_status 1 "folder as input" -- "$batch" "$work"
expect_stderr "$work could not be read: Is a directory" "folder as input"

# Outputs that cannot be written: status 1, and an old file stays whole.
printf 'old' >"$work/keep.csv"
expect_status 1 "output in a missing folder" -- "$batch" --csv "$work/no/such/dir/out.csv" "$work/pass.kss"
expect_stderr "$work/no/such/dir/out.csv could not be written: No such file or directory" "missing folder"
expect_status 1 "output onto a full disk" -- "$batch" --csv /dev/full "$work/pass.kss"
expect_stderr "/dev/full could not be written: No space left on device" "full disk"
expect_status 1 "output is an input" -- "$batch" --csv "$work/pass.kss" "$work/pass.kss"
expect_stderr "is one of the inputs" "output is an input"
expect_status 1 "log over a folder" -- "$batch" --log "$work" "$work/pass.kss"
[ "$(cat "$work/keep.csv")" = old ] && pass || fail "old file replaced"

# Hostile inputs load without a crash: truncated frames, garbage, odd hex,
# empty files, a frame longer than the buffer.
printf '\xc0\x00\x96\x9e' >"$work/truncated.kss"
head -c 5000 /dev/urandom >"$work/garbage.kss" 2>/dev/null || printf 'garbage' >"$work/garbage.kss"
printf '2019-02-13 10:00:00|ABC\n2019-02-13 10:00:01|zz\n\n|||\n' >"$work/odd.csv"
: >"$work/empty.kss"
: >"$work/empty.csv"
{ printf '\xc0\x00'; head -c 100000 /dev/zero; printf '\xc0'; } >"$work/long.kss"
for f in truncated.kss garbage.kss odd.csv empty.kss empty.csv long.kss; do
  expect_status 0 "hostile input $f" -- "$batch" --csv "$work/h.csv" --log "$work/h.log" "$work/$f"
done
grep -q $'^frame of more than 65536 bytes dropped | 100001\r$' "$work/h.log" && pass ||
  fail "a frame over 64 KiB is dropped, its length in the log"

# An export the reader cannot use is named on stderr; the load itself went
# through, so the exit status stays 0.
printf '\xff\xfe2\x000\x001\x009\x00' >"$work/utf16.csv"
expect_status 0 "UTF-16 export" -- "$batch" "$work/utf16.csv"
expect_stderr "korvel-batch: no line of $work/utf16.csv looks like a SatNOGS export line" "UTF-16 export"

# Outputs are written while the inputs are read. An export from a pipe is
# read as one from a file; two outputs on one descriptor come one after the
# other; the report and the log together are both whole; a failed load
# leaves no named output behind.
expect_status 0 "export from a pipe" -- bash -c 'cat "$1" | "$2" --satnogs --csv "$3" --log "$4" /dev/stdin' _ \
  "$work/satnogs-export.csv" "$batch" "$work/pipe.csv" "$work/pipe.log"
expect_same "$data/expected-satnogs.csv" "$work/pipe.csv" "export from a pipe: CSV"
expect_same "$data/expected-satnogs.log" "$work/pipe.log" "export from a pipe: log"
# 12,000 beacons: the log is handed over in pieces during the load.
for i in $(seq 300); do cat "$work/pass.kss"; done >"$work/many.kss"
"$batch" --csv "$work/many.csv" --log "$work/many.log" "$work/many.kss"
cat "$work/many.csv" "$work/many.log" >"$work/csv-then-log.expected"
expect_status 0 "CSV and log on standard output" -- "$batch" --csv - --log /dev/stdout "$work/many.kss"
expect_same "$work/csv-then-log.expected" "$work/out" "CSV, then the log, on standard output"
# The log waits in a temporary file; without one, the message says so.
expect_status 1 "log held back without a temporary folder" -- env TMPDIR="$work/no-such-dir" \
  "$batch" --csv - --log - "$work/pass.kss"
expect_stderr "korvel-batch: --log standard output could not be held back until --csv is written: no temporary file in $work/no-such-dir" \
  "log held back without a temporary folder"
expect_status 0 "report and log" -- "$batch" --log "$work/rl.log" --report "$work/rl.tlm" --record 3 "$work/pass.kss"
expect_same "$data/expected-pass-record3.tlm" "$work/rl.tlm" "report beside the log"
expect_same "$data/expected-pass.log" "$work/rl.log" "log beside the report"
# The report's log is read back from its temporary file at the end; when
# that read fails, the report is no report: status 1, the true reason, an
# old file left as it was. strace fails that read; a first run finds which
# read it is.
if command -v strace >/dev/null && strace -f -qq -o /dev/null -e trace=none true 2>/dev/null; then
  strace -f -y -qq -e trace=pread64 -o "$work/trace" "$batch" --report "$work/eio.tlm" "$work/pass.kss"
  nth=$(grep -n '(deleted)' "$work/trace" | head -1 | cut -d: -f1)
  printf 'old' >"$work/eio.tlm"
  for target in "$work/eio.tlm" -; do
    expect_status 1 "report whose log cannot be read back to $target" -- strace -f -qq -o /dev/null \
      -e trace=pread64 -e "inject=pread64:error=EIO:when=${nth:-1}" "$batch" --report "$target" "$work/pass.kss"
    expect_stderr "korvel-batch: the temporary file of the report's packet log could not be read: Input/output error" \
      "report whose log cannot be read back to $target"
  done
  [ "$(cat "$work/eio.tlm")" = old ] && pass || fail "a report without its log replaced the old file"
else
  echo "skipped: strace cannot trace here (a report whose log cannot be read back)"
fi
expect_status 1 "failed load with named outputs" -- "$batch" --csv "$work/failed.csv" --log "$work/failed.log" \
  --report "$work/failed.tlm" "$work/pass.kss" "$work/satnogs-export.csv" "$work/zz-missing.kss"
[ -e "$work/failed.csv" ] || [ -e "$work/failed.log" ] || [ -e "$work/failed.tlm" ] &&
  fail "a failed load left an output" || pass

# Inputs are never modified: every sample and fixture keeps its bytes and
# its modification time through loads with every output.
inputs=("$samples/pass.kss" "$samples/satnogs-export.csv" "$work/pass.kss" "$work/satnogs-export.csv")
for f in truncated.kss garbage.kss odd.csv empty.kss empty.csv long.kss export.txt; do inputs+=("$work/$f"); done
fingerprint() { for f in "${inputs[@]}"; do sha256sum "$f"; stat -c '%n %s %y' "$f"; done; }
before=$(fingerprint)
"$batch" --csv "$work/all.csv" --log "$work/all.log" --report "$work/all.tlm" "${inputs[@]}" >/dev/null 2>&1
"$batch" --satnogs --csv - "${inputs[@]}" >/dev/null 2>&1
"$batch" --kiss --log - "${inputs[@]}" >/dev/null 2>&1
[ "$(fingerprint)" = "$before" ] && pass || fail "an input file changed"
sums_after=$(cd "$work" && sha256sum pass.kss satnogs-export.csv)
[ "$sums_before" = "$sums_after" ] && pass || fail "an input file changed"
ls -A "$work" | grep -q "^\.korvel-" && fail "temporary files left behind" || pass

echo "batch: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
