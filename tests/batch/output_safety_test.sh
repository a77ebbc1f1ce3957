#!/usr/bin/env bash
# korvel-batch and the files around it: an output never replaces an input or
# another output, whatever name reaches it; a descriptor (standard output,
# /dev/fd/N) is written as the shell opened it; messages stay one line
# whatever the names hold; --record is a decimal number.
#   output_safety_test.sh BATCH_BINARY SOURCE_DIR
set -u
batch=$(realpath "$1")  # the cases run inside the work folder
src=$2
data=$src/tests/data
source "$(dirname "$0")/../test_lib.sh"
export LC_ALL=C LANG=C
# run WANT DESCRIPTION -- COMMAND...: runs it in $work, stdout to $work/out,
# stderr to $work/err, and checks the exit status.
run() {
  local want=$1 what=$2
  shift 3
  (cd "$work" && "$@") >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then pass; else fail "$what: exit $got, wanted $want; stderr: $(cat "$work/err")"; fi
}
stderr_is() {  # stderr_is TEXT DESCRIPTION: stderr is exactly that one line
  if [ "$(cat "$work/err")" = "$1" ] && [ "$(wc -l <"$work/err")" -eq 1 ]; then pass; else
    fail "$2: stderr is '$(cat "$work/err")', wanted '$1'"
  fi
}
stderr_has() {  # stderr_has TEXT DESCRIPTION
  if grep -qF -- "$1" "$work/err"; then pass; else fail "$2: stderr lacks '$1': $(cat "$work/err")"; fi
}
same_bytes() {  # same_bytes EXPECTED ACTUAL DESCRIPTION
  if cmp -s "$1" "$2"; then pass; else fail "$3: $2 differs from $1"; fi
}

cp "$src/samples/pass.kss" "$work/pass.kss"
mkdir "$work/x"
cp "$src/samples/satnogs-export.csv" "$work/x/b.csv"
ln -s x/b.csv "$work/link.csv"
ln "$work/x/b.csv" "$work/hard.csv"
inputs_sum() { (cd "$work" && sha256sum pass.kss x/b.csv); }
sums=$(inputs_sum)

# An output is compared with the inputs by the file it reaches, not by its
# text: every name of x/b.csv is refused, for every output.
for name in x/b.csv ./x/b.csv "$work/x/b.csv" x/../x/b.csv link.csv hard.csv; do
  for option in --csv --log --report; do
    run 1 "$option $name onto input x/b.csv" -- "$batch" "$option" "$name" x/b.csv
    stderr_is "korvel-batch: $name is one of the inputs; it is never overwritten" "$option $name"
  done
  run 1 "--csv $name onto input ./link.csv" -- "$batch" --csv "$name" ./link.csv
done
check "inputs keep their bytes when an output names them" -- [ "$(inputs_sum)" = "$sums" ]

# Two outputs that reach one file: a usage error naming both, and nothing
# written. Existing and new files, named two ways, through links.
: >"$work/o.csv"
ln -s o.csv "$work/o-link.csv"
ln -s new.csv "$work/dangling.csv"
while read -r a b; do
  run 2 "--csv $a --log $b" -- "$batch" --csv "$a" --log "$b" pass.kss
  stderr_is "korvel-batch: --csv $a and --log $b name the same file; each output needs its own" \
    "--csv $a --log $b"
  run 2 "--log $a --report $b" -- "$batch" --log "$a" --report "$b" pass.kss
  stderr_has "--log $a and --report $b name the same file" "--log $a --report $b"
done <<EOF
o.csv o.csv
o.csv ./o.csv
o.csv $work/o.csv
o-link.csv o.csv
new.csv ./new.csv
new.csv sub/../new.csv
dangling.csv new.csv
EOF
check "a refused pair writes nothing" -- test ! -s "$work/o.csv" -a ! -e "$work/new.csv"
# A named file that standard output also reaches would lose what went there.
printf 'old\n' >"$work/journal"
run 2 "--log to the file standard output appends to" -- \
  sh -c '"$1" --csv - --log journal pass.kss >>journal' sh "$batch"
stderr_has "--csv - and --log journal name the same file" "standard output and --log onto one file"
check "the journal is untouched after the refusal" -- [ "$(cat "$work/journal")" = old ]
# Outputs that are written one after another to a descriptor or a device
# stay allowed: "-" twice gives the CSV, then the log.
run 0 "--csv - --log -" -- "$batch" --csv - --log - pass.kss
cat "$data/expected-pass.csv" "$data/expected-pass.log" >"$work/both.expected"
same_bytes "$work/both.expected" "$work/out" "--csv - --log - writes both in turn"
run 0 "--csv /dev/null --log /dev/null" -- "$batch" --csv /dev/null --log /dev/null pass.kss

# A descriptor is written where and as the shell opened it: an append keeps
# the old lines, and the file is the same file afterwards (not replaced).
for name in - /dev/stdout /dev/fd/1 /proc/self/fd/1; do
  printf 'old\n' >"$work/journal"
  inode=$(stat -c %i "$work/journal")
  run 0 "--csv $name >>journal" -- sh -c '"$1" --csv "$2" pass.kss >>journal' sh "$batch" "$name"
  { printf 'old\n'; cat "$data/expected-pass.csv"; } >"$work/journal.expected"
  same_bytes "$work/journal.expected" "$work/journal" "--csv $name appended to the journal"
  check "--csv $name keeps the journal's inode" -- [ "$(stat -c %i "$work/journal")" = "$inode" ]
done
printf 'old\n' >"$work/journal"
run 0 "--log /dev/fd/3 3>>journal" -- sh -c '"$1" --log /dev/fd/3 pass.kss 3>>journal' sh "$batch"
{ printf 'old\n'; cat "$data/expected-pass.log"; } >"$work/journal.expected"
same_bytes "$work/journal.expected" "$work/journal" "--log /dev/fd/3 appended to the journal"
check "--log /dev/fd/3 writes no CSV besides" -- [ "$(cat "$work/out")" = "" ]
printf 'old\n' >"$work/journal"
run 0 "--report /dev/stderr 2>>journal" -- \
  sh -c '"$1" --report /dev/stderr --record 3 pass.kss 2>>journal' sh "$batch"
{ printf 'old\n'; cat "$data/expected-pass-record3.tlm"; } >"$work/journal.expected"
same_bytes "$work/journal.expected" "$work/journal" "--report /dev/stderr appended to the journal"
"$batch" --csv /dev/stdout "$work/pass.kss" 2>"$work/err" | cat >"$work/piped"
same_bytes "$data/expected-pass.csv" "$work/piped" "--csv /dev/stdout into a pipe"
run 1 "a descriptor that is not open" -- sh -c '"$1" --log /dev/fd/9 pass.kss 9>&-' sh "$batch"
stderr_is "korvel-batch: /dev/fd/9 could not be written: Bad file descriptor" "closed /dev/fd/9"

# A descriptor that leads to an input is refused before anything is read,
# and the input keeps its bytes.
cp "$work/x/b.csv" "$work/s.csv"
sum=$(sha256sum <"$work/s.csv")
while IFS='|' read -r what command message; do
  run 1 "$what" -- sh -c "$command" sh "$batch"
  stderr_is "korvel-batch: $message" "$what"
  check "$what: the input keeps its bytes" -- [ "$(sha256sum <"$work/s.csv")" = "$sum" ]
done <<'EOF'
s.csv >>s.csv|"$1" s.csv >>s.csv|standard output is the input s.csv; it is never overwritten
--csv - 1<>s.csv|"$1" --kiss --csv - s.csv 1<>s.csv|standard output is the input s.csv; it is never overwritten
--csv /dev/stdout >>s.csv|"$1" --csv /dev/stdout ./s.csv >>s.csv|/dev/stdout is the input ./s.csv; it is never overwritten
--log /dev/fd/3 3>>s.csv|"$1" --log /dev/fd/3 pass.kss s.csv 3>>s.csv|/dev/fd/3 is the input s.csv; it is never overwritten
input through a link|ln -sf s.csv s-link.csv && "$1" s-link.csv >>s.csv|standard output is the input s-link.csv; it is never overwritten
EOF
# A device read and written is no overwritten file.
run 0 "/dev/null in and out" -- sh -c '"$1" /dev/null >/dev/null' sh "$batch"

# Standard output that cannot be written: the reason.
run 1 "standard output on a full disk" -- sh -c '"$1" pass.kss >/dev/full' sh "$batch"
stderr_is "korvel-batch: standard output could not be written: No space left on device" "/dev/full"
run 1 "standard output closed" -- sh -c '"$1" pass.kss >&-' sh "$batch"
stderr_is "korvel-batch: standard output could not be written: Bad file descriptor" "closed stdout"
run 1 "/dev/stdout on a full disk" -- sh -c '"$1" --log /dev/stdout pass.kss >/dev/full' sh "$batch"
stderr_is "korvel-batch: /dev/stdout could not be written: No space left on device" "/dev/stdout full"

# --record is decimal, leading zeros or not; anything else a usage error.
"$batch" --report - --record 10 "$work/pass.kss" >"$work/record10" 2>/dev/null
"$batch" --report - --record 8 "$work/pass.kss" >"$work/record8" 2>/dev/null
cmp -s "$work/record8" "$work/record10" && fail "records 8 and 10 are alike: the cases prove nothing"
while read -r given expected; do
  run 0 "--record $given" -- "$batch" --report - --record "$given" pass.kss
  same_bytes "$work/$expected" "$work/out" "--record $given"
done <<'EOF'
010 record10
0010 record10
08 record8
EOF
while IFS='|' read -r given message; do
  run 2 "--record $given" -- "$batch" --report - --record "$given" pass.kss
  stderr_has "$message" "--record $given"
done <<'EOF'
abc|--record: not a whole number: abc
0x10|--record: not a whole number: 0x10
1.5|--record: not a whole number: 1.5
|--record: not a whole number: 
0|--record: Value 0 not in range
000|--record: Value 000 not in range
-3|--record: Value -3 not in range
99999999999|--record: Value 99999999999 not in range
EOF

# A file name starting with "-": the message shows the way, and the way works.
cp "$work/pass.kss" "$work/-x.kss"
for args in "-x.kss" "pass.kss -x.kss"; do
  # shellcheck disable=SC2086
  run 2 "$args" -- "$batch" $args
  stderr_has 'korvel-batch -- -x.kss' "$args: the way to name the file"
done
run 0 "-- -x.kss" -- "$batch" -- -x.kss
same_bytes "$data/expected-pass.csv" "$work/out" "-- -x.kss reads the file"

# Control characters in names are escaped: every message stays one line.
while IFS='|' read -r raw shown; do
  name=$(printf "a${raw}b.kss")
  run 1 "missing input named a${shown}b.kss" -- "$batch" "$name"
  stderr_is "korvel-batch: a${shown}b.kss could not be read: No such file or directory" "input a${shown}b.kss"
done <<'EOF'
\n|\n
\r|\r
\t|\t
\001|\x01
\033[2J|\x1b[2J
\177|\x7f
\\|\\
EOF
lf=$'\n'
run 1 "output in a missing folder with a line feed" -- "$batch" --csv "no${lf}dir/o.csv" pass.kss
stderr_is "korvel-batch: no\\ndir/o.csv could not be written: No such file or directory" "output name with LF"
run 2 "unknown option with a line feed" -- "$batch" "--bo${lf}gus" pass.kss
grep -q '^gus' "$work/err" && fail "unknown option with a line feed: its tail starts a line"

ls -A "$work" | grep -q '^\.korvel-' && fail "temporary files left behind" || pass

# An option where a file name should be is not taken as the name.
run 2 "--csv --log" -- "$batch" --csv --log out.log pass.kss
stderr_is 'korvel-batch: --csv is followed by --log, not a file name; a file name starting with "-" is written ./--log' "--csv --log"
check "no file named --log" -- [ ! -e "$work/--log" ]
run 2 "-x.kss" -- "$batch" -x.kss
check "one line for a dash name" -- [ "$(wc -l <"$work/err")" -eq 1 ]


echo -n "output safety: "
finish
