#!/usr/bin/env bash
# The decoder on a real X server: it starts with a sample capture, shows its
# window, keeps running, and ends when asked.
#   smoke_test.sh DECODER_BINARY SAMPLE
set -u
decoder=$1
sample=$2
if [ -z "${KORVEL_SMOKE_ON_X:-}" ]; then
  KORVEL_SMOKE_ON_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

"$decoder" "$sample" &
pid=$!
found=""
for _ in $(seq 1 50); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"KORVEL Telemetry Beacon Decoder (QQ7ZZ)   "'; then
    found=yes
    break
  fi
  sleep 0.2
done
if [ -z "$found" ]; then
  echo "FAIL: no main window appeared"
  kill "$pid" 2>/dev/null
  exit 1
fi
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the decoder ended by itself"
  exit 1
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null
echo "smoke: 1 passed, 0 failed"
