#!/usr/bin/env bash
# The decoder on a real X server: it starts with a sample capture and shows
# its window; the "S" button saves a screenshot of the client area as a BMP
# of the right size that is not a single colour; the keys Right and End show
# other records, and so does Go to (read back from the report that Ctrl+T
# writes); the mouse wheel over the chart zooms it (the chart part of a
# screenshot changes); the program ends when asked.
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
# A converter that does nothing: without one every screenshot ends in a
# message box that would hold the keys and the wheel.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/nconvert"
chmod +x "$work/bin/nconvert"
PATH="$work/bin:$PATH" "$work/korvel-decoder" "$work/pass.kss" &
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

# The keyboard: the window has the focus (there is no window manager to
# give it), and each key shows another record, as the report of the record
# on show tells.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
report() {
  rm -f "$work/pass.tlm"
  xdotool key ctrl+t
  for _ in $(seq 1 50); do
    [ -s "$work/pass.tlm" ] && break
    sleep 0.1
  done
  [ -s "$work/pass.tlm" ] || fail "Ctrl+T wrote no report"
  cat "$work/pass.tlm"
}
first=$(report)
xdotool key Right
second=$(report)
[ "$first" != "$second" ] || fail "Right showed no other record"
xdotool key End
last=$(report)
[ "$last" != "$second" ] || fail "End showed no other record"
xdotool key Home
[ "$(report)" = "$first" ] || fail "Home did not show the first record again"
# Go to (Ctrl+G) record 3: the same record as two steps to the right. Home
# and End typed into its field stay there.
xdotool key Right Right
third=$(report)
xdotool key Home ctrl+g
sleep 0.5
xdotool type 3
xdotool key Home End Return
sleep 0.3
# No window manager hands the focus back when the dialog closes.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
[ "$(report)" = "$third" ] || fail "Go to 3 did not show record 3"

# The wheel over the chart: the chart part of a screenshot changes. Rows 232
# to 528 of the client area hold the chart.
chart_rows() {
  local h bpp row
  h=$(le32 "$1" 22)
  bpp=$(od -An -t u2 -j 28 -N 2 "$1" | tr -d ' ')
  row=$(( (686 * bpp + 31) / 32 * 4 ))
  if [ "${h#-}" != "$h" ]; then  # top-down rows
    tail -c +$(( $(le32 "$1" 10) + 232 * row + 1 )) "$1" | head -c $(( 296 * row )) | md5sum
  else
    tail -c +$(( $(le32 "$1" 10) + (590 - 528) * row + 1 )) "$1" | head -c $(( 296 * row )) | md5sum
  fi
}
shot() {
  rm -f "$bmp"
  xdotool mousemove $((X + 24)) $((Y + HEIGHT - 590 + 570)) click 1
  for _ in $(seq 1 50); do
    [ -s "$bmp" ] && break
    sleep 0.2
  done
  [ -s "$bmp" ] || fail "no screenshot was saved"
  sleep 0.3
}
shot
before=$(chart_rows "$bmp")
xdotool mousemove $((X + 340)) $((Y + HEIGHT - 590 + 380))
xdotool click 4 click 4 click 4
sleep 0.5
shot
[ "$(chart_rows "$bmp")" != "$before" ] || fail "the wheel over the chart changed nothing in it"

kill -TERM "$pid"
wait "$pid" 2>/dev/null
echo "smoke: 1 passed, 0 failed"
