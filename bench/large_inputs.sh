#!/usr/bin/env bash
# korvel-batch on a KISS capture and a SatNOGS export of COUNT beacons
# (default 1,000,000), each run side by side with `cat` of the same file in
# the same run: wall time as a ratio to cat's, and peak memory. Medians of
# RUNS runs (default 5).
# Targets on a 2-core machine:
#   KISS -> CSV and SatNOGS -> CSV: at most 20 times cat, at most 100 MB,
#   --log as well as --csv: at most 30 times cat (and at most 100 MB).
# The memory targets hold for any COUNT (try 10000000). For 1,000,000 the
# CSV and the log must be byte for byte those of the program before it
# streamed (checksums below).
#   bench/large_inputs.sh [COUNT] [RUNS]
# KORVEL_BATCH=path/to/korvel-batch measures that program instead of the
# release build (another branch's, for a before and after).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
runs=${2:-5}
source scripts/setup.sh
korvel_install_packages "${KORVEL_RUN_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
if [ -n "${KORVEL_BATCH:-}" ]; then
  batch=$KORVEL_BATCH
  [ -x build/release/make_samples ] || korvel_build release >/dev/null
else
  korvel_build release >/dev/null
  batch=build/release/korvel-batch
fi
out=bench/out
mkdir -p "$out"
kiss="$out/large-$count.kss"
export="$out/large-$count.csv"
if [ ! -f "$kiss" ] || [ ! -f "$export" ]; then
  build/release/make_samples --count "$count" --kiss "$kiss" --satnogs "$export"
fi
ls -l "$kiss" "$export"

# SHA-256 of the CSV and the log korvel-batch wrote for make_samples'
# 1,000,000-beacon capture and export when it still kept every record
# (main at 742d9cf).
declare -A expected_sha=(
  [kss.csv]=ef097dd69dd54d2884049e95e43a3bae759e15a94342e56685cd3ff8295fd093
  [kss.log]=e7d478436be5e8ac1a8a4e0be609120ff9b57f3cbc5c84813bfdffb14f0badaa
  [csv.csv]=09bfb4ec22c0d5fa4bf206df627384eb41a401cce3ea628114da90f0c04798f5
  [csv.log]=b520258e5338870a8924ebd405ec85f153a3588c09f0a05ac6b007bb6d24aef1
)
status=0

# run COMMAND...: one run; its wall time in ns in $ns, its peak in KB in $kb.
run() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$out/time" "$@" >/dev/null
  end=$(date +%s%N)
  ns=$((end - start))
  kb=$(tail -n 1 "$out/time")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# target NAME RATIO INPUT ARGS...: korvel-batch ARGS INPUT and cat INPUT,
# alternately, RUNS times each after one warm-up; checks the median ratio
# and the largest peak.
target() {
  local name=$1 most_ratio=$2 input=$3
  shift 3
  cat "$input" >/dev/null
  "$batch" "$@" "$input" >/dev/null
  local cat_times=() batch_times=() peak=0 i
  for ((i = 0; i < runs; i++)); do
    run cat "$input"
    cat_times+=("$ns")
    run "$batch" "$@" "$input"
    batch_times+=("$ns")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  local cat_ns batch_ns
  cat_ns=$(printf '%s\n' "${cat_times[@]}" | median)
  batch_ns=$(printf '%s\n' "${batch_times[@]}" | median)
  local ratio
  ratio=$(awk -v b="$batch_ns" -v c="$cat_ns" 'BEGIN { printf "%.1f", b / c }')
  printf '%-34s %7.3f s, cat %6.3f s: %5s x cat (at most %s), peak %6d KB' \
    "$name" "$(awk -v n="$batch_ns" 'BEGIN { print n / 1e9 }')" \
    "$(awk -v n="$cat_ns" 'BEGIN { print n / 1e9 }')" "$ratio" "$most_ratio" "$peak"
  local missed=()
  awk -v r="$ratio" -v m="$most_ratio" 'BEGIN { exit !(r <= m) }' || missed+=("TIME")
  [ "$peak" -le $((100 * 1024)) ] || missed+=("MEMORY")
  if [ ${#missed[@]} -eq 0 ]; then
    echo "  met"
  else
    echo "  ${missed[*]} TARGET MISSED"
    status=1
  fi
}

target "KISS -> CSV (--csv /dev/null)" 20 "$kiss" --csv /dev/null
target "SatNOGS -> CSV (--csv /dev/null)" 20 "$export" --csv /dev/null
target "KISS --csv --log (to /dev/null)" 30 "$kiss" --csv /dev/null --log /dev/null
target "SatNOGS --csv --log (to /dev/null)" 30 "$export" --csv /dev/null --log /dev/null

# The outputs as files, byte for byte (1,000,000 only: the checksums are of
# those; a larger count would write gigabytes of log).
[ "$count" -eq 1000000 ] || exit $status
for kind in kss csv; do
  input=$kiss
  [ "$kind" = csv ] && input=$export
  "$batch" --csv "$out/result.csv" --log "$out/result.log" "$input"
  echo "  .$kind: $(($(wc -l <"$out/result.csv") - 1)) records"
  for what in csv log; do
    sum=$(sha256sum "$out/result.$what" | cut -d' ' -f1)
    if [ "$sum" = "${expected_sha[$kind.$what]}" ]; then
      echo "  .$kind $what: the same as before"
    else
      echo "  .$kind $what DIFFERS: sha256 $sum"
      status=1
    fi
  done
done
rm -f "$out/result.csv" "$out/result.log" "$out/time"
exit $status
