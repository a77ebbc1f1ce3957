#!/usr/bin/env bash
# korvel-batch on inputs of every shape, each side by side with a yardstick
# in the same run (median wall time of RUNS alternating runs after one
# warm-up of each, default 5, which the targets are checked on; the median
# CPU time beside it, which other builds on a shared machine disturb less;
# peak memory the highest of the runs):
#   COUNT random-valued beacons (default 1,000,000) KISS -> CSV against as
#     many slowly varying ones: at most 1.5 times their time, at most 20 MB;
#     the slowly varying ones against `cat` of the same file: at most 20
#     times cat (bench/large_inputs.sh's target);
#   COUNT/10 random-valued beacons against bench/plain_decoder.py: at least
#     100 times faster, and the two CSVs the same byte for byte;
#   COUNT/5 beacons as COUNT/100 files of 20 against the same beacons in one
#     file: at most 1.5 times its time, and the two CSVs the same.
# A missed target prints MISS and the script still exits 0: it reports. It
# exits 1 only when a CSV differs from the one it is checked against.
#   bench/input_shapes.sh [COUNT] [RUNS]
# KORVEL_BATCH=path/to/korvel-batch measures that program instead of the
# release build (another branch's, for a before and after); PYTHON names the
# interpreter of the plain decoder (default Debian's: a version manager's
# shim in front of it adds its own start-up to every run).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
runs=${2:-5}
if ((count < 100)); then
  echo "usage: bench/input_shapes.sh [COUNT of at least 100] [RUNS]" >&2
  exit 2
fi
plain_runs=$((runs < 3 ? runs : 3))  # the plain decoder takes seconds a run
plain_count=$((count / 10))
many_count=$((count / 5))
files=$((count / 100))
source scripts/setup.sh
korvel_install_packages "${KORVEL_RUN_PACKAGES[@]}" time python3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}  # a shared 2-core machine
korvel_build release make_samples >/dev/null
batch=build/release/korvel-batch
python=${PYTHON:-/usr/bin/python3}
if [ -n "${KORVEL_BATCH:-}" ]; then
  batch=$KORVEL_BATCH
else
  korvel_build release korvel-batch >/dev/null
fi
# Both decoders write the C locale's numbers and dates.
export LC_ALL=C
out=bench/out
mkdir -p "$out"

# input NAME MAKE_SAMPLES_ARGS...: $out/NAME made once, reused when present;
# made under another name first, so that a run cut short leaves no half input.
input() {
  local name=$1
  shift
  [ -e "$out/$name" ] && return 0
  rm -rf "$out/$name.part"
  if [[ "$*" == *--files* ]]; then
    mkdir "$out/$name.part"
    build/release/make_samples "$@" --kiss "$out/$name.part/pass"
  else
    build/release/make_samples "$@" --kiss "$out/$name.part"
  fi
  mv "$out/$name.part" "$out/$name"
}
random=shapes-random-$count.kss
slow=shapes-slow-$count.kss
plain=shapes-random-$plain_count.kss
one=shapes-one-$many_count.kss
split=shapes-$files-files-$many_count
input "$random" --values random --count "$count"
input "$slow" --values slow --count "$count"
input "$plain" --values random --count "$plain_count"
input "$one" --count "$many_count"
input "$split" --count "$many_count" --files "$files"
split_files=("$out/$split"/pass-*.kss)
echo "inputs: $(du -sh "$out/$random" | cut -f1) random, $(du -sh "$out/$slow" | cut -f1) slow," \
  "$(du -sh "$out/$one" | cut -f1) in one file, ${#split_files[@]} files in $(du -sh "$out/$split" | cut -f1);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# once COMMAND...: one run, its output to /dev/null; wall time in ns in $ns
# (the clock's, finer than time's hundredths: a run of the small inputs takes
# tens of milliseconds), user + system CPU time in ms in $cpu_ms (the
# figure that other builds on the machine disturb least), peak resident KB
# in $kb.
once() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%e %M %U %S' -o "$out/time" "$@" >/dev/null
  end=$(date +%s%N)
  ns=$((end - start))
  read -r _ kb cpu_ms < <(tail -n 1 "$out/time" | awk '{ print $1, $2, int(($3 + $4) * 1000 + 0.5) }')
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# pair N A B: the commands in the arrays named A and B, one warm-up each,
# then N runs of each, alternately. Sets a_ns, b_ns, a_cpu, b_cpu (medians,
# CPU in ms), a_kb, b_kb (highest peaks).
pair() {
  local n=$1 i
  local -n cmd_a=$2 cmd_b=$3
  local times_a=() times_b=() cpus_a=() cpus_b=()
  a_kb=0 b_kb=0
  "${cmd_a[@]}" >/dev/null
  "${cmd_b[@]}" >/dev/null
  for ((i = 0; i < n; i++)); do
    once "${cmd_a[@]}"
    times_a+=("$ns") cpus_a+=("$cpu_ms")
    if ((kb > a_kb)); then a_kb=$kb; fi
    once "${cmd_b[@]}"
    times_b+=("$ns") cpus_b+=("$cpu_ms")
    if ((kb > b_kb)); then b_kb=$kb; fi
  done
  a_ns=$(printf '%s\n' "${times_a[@]}" | median)
  b_ns=$(printf '%s\n' "${times_b[@]}" | median)
  a_cpu=$(printf '%s\n' "${cpus_a[@]}" | median)
  b_cpu=$(printf '%s\n' "${cpus_b[@]}" | median)
}

seconds() { awk -v n="$1" 'BEGIN { printf "%.3f s", n / 1e9 }'; }
megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# cpu A_MS B_MS: the CPU times and their ratio, beside the wall times.
cpu() { awk -v a="$1" -v b="$2" 'BEGIN { printf "cpu %.2f / %.2f s = %s x", a / 1000, b / 1000, (b > 0 ? sprintf("%.2f", a / b) : "n/a") }'; }
# verdict FIGURE at_most|at_least TARGET
verdict() {
  if awk -v f="$1" -v t="$3" -v w="$2" 'BEGIN { exit !(w == "at_most" ? f <= t : f >= t) }'; then
    echo PASS
  else
    echo MISS
  fi
}
line() { printf '%-32s %s\n' "$1" "$2"; }

status=0
# same NAME FILE_A FILE_B: the two CSVs byte for byte.
same() {
  if cmp -s "$2" "$3"; then
    line "$1" "same ($(($(wc -l <"$2") - 1)) records)"
  else
    line "$1" "DIFFERENT: $(cmp "$2" "$3" 2>&1 | head -n 1)"
    status=1
  fi
}

echo
echo "$count beacons KISS -> CSV (--csv /dev/null), random values against slowly varying ones and cat"
random_cmd=("$batch" --csv /dev/null "$out/$random")
slow_cmd=("$batch" --csv /dev/null "$out/$slow")
cat_cmd=(cat "$out/$slow")
pair "$runs" random_cmd slow_cmd
r=$(ratio "$a_ns" "$b_ns")
line "  random / slow" "$(seconds "$a_ns") / $(seconds "$b_ns") = $r x (at most 1.5 x): $(verdict "$r" at_most 1.5); $(cpu "$a_cpu" "$b_cpu")"
line "  peak memory, random" "$(megabytes "$a_kb") (at most 20 MB): $(verdict "$a_kb" at_most $((20 * 1024)))"
line "  peak memory, slow" "$(megabytes "$b_kb") (at most 20 MB): $(verdict "$b_kb" at_most $((20 * 1024)))"
pair "$runs" slow_cmd cat_cmd
r=$(ratio "$a_ns" "$b_ns")
line "  slow / cat" "$(seconds "$a_ns") / $(seconds "$b_ns") = $r x (at most 20 x): $(verdict "$r" at_most 20); $(cpu "$a_cpu" "$b_cpu")"

echo
echo "$plain_count random-valued beacons: korvel-batch against bench/plain_decoder.py"
batch_cmd=("$batch" --csv /dev/null "$out/$plain")
python_cmd=("$python" bench/plain_decoder.py "$out/$plain")
pair "$plain_runs" batch_cmd python_cmd
r=$(ratio "$b_ns" "$a_ns")
line "  plain Python / korvel-batch" "$(seconds "$b_ns") / $(seconds "$a_ns") = $r x (at least 100 x): $(verdict "$r" at_least 100); $(cpu "$b_cpu" "$a_cpu")"
"$batch" --csv "$out/batch.csv" "$out/$plain"
"$python" bench/plain_decoder.py "$out/$plain" >"$out/plain.csv"
same "  the two CSVs" "$out/batch.csv" "$out/plain.csv"

echo
echo "$many_count beacons: ${#split_files[@]} files of $((many_count / files)) against one file"
split_cmd=("$batch" --csv /dev/null "${split_files[@]}")
one_cmd=("$batch" --csv /dev/null "$out/$one")
pair "$runs" split_cmd one_cmd
r=$(ratio "$a_ns" "$b_ns")
line "  files / one file" "$(seconds "$a_ns") / $(seconds "$b_ns") = $r x (at most 1.5 x): $(verdict "$r" at_most 1.5); $(cpu "$a_cpu" "$b_cpu")"
line "  peak memory, files / one file" "$(megabytes "$a_kb") / $(megabytes "$b_kb")"
"$batch" --csv "$out/split.csv" "${split_files[@]}"
"$batch" --csv "$out/one.csv" "$out/$one"
same "  the two CSVs" "$out/split.csv" "$out/one.csv"

rm -f "$out/time" "$out/batch.csv" "$out/plain.csv" "$out/split.csv" "$out/one.csv"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
