#!/usr/bin/env bash
# The decoder on a real X server: it starts with a sample capture and shows
# its window; the "S" button saves a screenshot of the client area as a BMP
# of the right size that is not a single colour; the program ends when asked.
#   smoke_test.sh DECODER_BINARY SAMPLE
set -u
decoder=$1
sample=$2
if [ -z "${KORVEL_SMOKE_ON_X:-}" ]; then
  KORVEL_SMOKE_ON_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }

# A copy of the program in a folder of its own: screenshots go beside it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$decoder" "$work/korvel-decoder"
cp "$sample" "$work/pass.kss"
"$work/korvel-decoder" "$work/pass.kss" &
pid=$!

window=""
for _ in $(seq 1 50); do
  window=$(xdotool search --name '^KORVEL Telemetry Beacon Decoder \(QQ7ZZ\)   $' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no main window appeared"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the decoder ended by itself"

# The "S" button: 8 pixels from the left, 560 from the top of the 590-pixel
# client area, which lies below the menu bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 24)) $((Y + HEIGHT - 590 + 570)) click 1
bmp="$work/pass.bmp"
for _ in $(seq 1 50); do
  [ -s "$bmp" ] && break
  sleep 0.2
done
[ -s "$bmp" ] || fail "no screenshot was saved"
sleep 0.5

le32() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }
width=$(le32 "$bmp" 18)
height=$(le32 "$bmp" 22)
[ "$width" = 686 ] || fail "screenshot is $width pixels wide, not 686"
[ "${height#-}" = 590 ] || fail "screenshot is $height pixels high, not 590"
offset=$(le32 "$bmp" 10)
colours=$(tail -c +$((offset + 1)) "$bmp" | od -An -v -t x4 -w4 | sort -u | head -20 | wc -l)
[ "$colours" -gt 5 ] || fail "screenshot has only $colours colours"

kill -TERM "$pid"
wait "$pid" 2>/dev/null
echo "smoke: 1 passed, 0 failed"
