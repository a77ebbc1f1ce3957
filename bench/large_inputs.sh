#!/usr/bin/env bash
# Times korvel-batch --csv on a KISS capture of 1,000,000 beacons and on a
# SatNOGS export of 1,000,000 lines, with wall time and peak memory.
# Targets on a 2-core machine: each under 2 s and under 1 GB.
#   bench/large_inputs.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
source scripts/setup.sh
korvel_install_packages
korvel_build release >/dev/null
out=bench/out
mkdir -p "$out"
if [ ! -f "$out/large-$count.kss" ]; then
  build/release/make_samples --count "$count" --kiss "$out/large-$count.kss" --satnogs "$out/large-$count.csv"
fi
ls -l "$out/large-$count.kss" "$out/large-$count.csv"
for input in "$out/large-$count.kss" "$out/large-$count.csv"; do
  # Once to warm the page cache, then measured.
  build/release/korvel-batch --csv "$out/result.csv" "$input"
  /usr/bin/time -f "$(basename "$input"): %e s wall, %M KB peak" \
    build/release/korvel-batch --csv "$out/result.csv" "$input"
  echo "  records: $(($(wc -l <"$out/result.csv") - 1))"
done
