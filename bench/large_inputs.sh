#!/usr/bin/env bash
# Times korvel-batch --csv on a KISS capture of 1,000,000 beacons and on a
# SatNOGS export of 1,000,000 lines, with wall time and peak memory.
# Targets on a 2-core machine: each under 2 s and under 1 GB.
# Then the raw packet log of the capture: --log against --csv /dev/null.
# Targets: --log at most twice the time of --csv /dev/null and at most
# 600 MB; the log byte for byte the text the program wrote when it still
# kept the log as one string (checksums below, for 1,000,000 only).
#   bench/large_inputs.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
source scripts/setup.sh
korvel_install_packages
korvel_build release >/dev/null
batch=build/release/korvel-batch
out=bench/out
mkdir -p "$out"
if [ ! -f "$out/large-$count.kss" ]; then
  build/release/make_samples --count "$count" --kiss "$out/large-$count.kss" --satnogs "$out/large-$count.csv"
fi
ls -l "$out/large-$count.kss" "$out/large-$count.csv"
for input in "$out/large-$count.kss" "$out/large-$count.csv"; do
  # Once to warm the page cache, then measured.
  "$batch" --csv "$out/result.csv" "$input"
  /usr/bin/time -f "$(basename "$input"): %e s wall, %M KB peak" \
    "$batch" --csv "$out/result.csv" "$input"
  echo "  records: $(($(wc -l <"$out/result.csv") - 1))"
done

# SHA-256 of the logs of make_samples' 1,000,000-beacon capture and export,
# as written by korvel-batch --log before the log was kept in binary (main
# at dd32435).
declare -A old_log_sha=(
  [kss]=e7d478436be5e8ac1a8a4e0be609120ff9b57f3cbc5c84813bfdffb14f0badaa
  [csv]=b520258e5338870a8924ebd405ec85f153a3588c09f0a05ac6b007bb6d24aef1
)
status=0
# measure NAME ARGS...: one run, "%e s %M KB" kept in $seconds and $kb.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e s %M KB" -o "$out/time" "$batch" "$@"
  read -r seconds _ kb _ < <(tail -n 1 "$out/time")
  echo "$name: $(tail -n 1 "$out/time")"
}
kiss="$out/large-$count.kss"
measure "--csv /dev/null" --csv /dev/null "$kiss"
csv_seconds=$seconds
measure "--log FILE     " --log "$out/large.log" "$kiss"
log_seconds=$seconds
log_kb=$kb
echo "  log: $(stat -c %s "$out/large.log") bytes"
if awk -v l="$log_seconds" -v c="$csv_seconds" 'BEGIN { exit !(l <= 2 * c) }'; then
  echo "  time target met: $log_seconds s <= 2 x $csv_seconds s"
else
  echo "  TIME TARGET MISSED: $log_seconds s > 2 x $csv_seconds s"
  status=1
fi
if [ "$log_kb" -le $((600 * 1024)) ]; then
  echo "  memory target met: $log_kb KB <= 600 MB"
else
  echo "  MEMORY TARGET MISSED: $log_kb KB > 600 MB"
  status=1
fi
"$batch" --log "$out/large-csv.log" "$out/large-$count.csv"
if [ "$count" -eq 1000000 ]; then
  for kind in kss csv; do
    log="$out/large.log"
    [ "$kind" = csv ] && log="$out/large-csv.log"
    sum=$(sha256sum "$log" | cut -d' ' -f1)
    if [ "$sum" = "${old_log_sha[$kind]}" ]; then
      echo "  .$kind log: the same as before"
    else
      echo "  .$kind LOG DIFFERS: sha256 $sum"
      status=1
    fi
  done
fi
rm -f "$out/large.log" "$out/large-csv.log"
exit $status
