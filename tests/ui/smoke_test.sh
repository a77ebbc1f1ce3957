#!/usr/bin/env bash
# The decoder on a real X server: it starts with a sample capture and shows
# its window; the "S" button saves a screenshot of the client area as a BMP
# of the right size that is not a single colour; the keys Right and End show
# other records, and so does Go to (read back from the report that Ctrl+T
# writes); the mouse wheel over the chart zooms it (the chart part of a
# screenshot changes); a live reception from a small TNC on the loopback
# interface shows in the status bar, which counts the beacons, while the
# message line keeps the message of an export made meanwhile; the program
# ends when asked.
#   smoke_test.sh DECODER_BINARY SAMPLE
set -u
decoder=$1
sample=$2
source "$(dirname "$0")/../x_server.sh"
if [ -z "${KORVEL_SMOKE_ON_X:-}" ]; then
  KORVEL_SMOKE_ON_X=1 own_x_server 1024x768x24 bash "$0" "$@"
  exit
fi

fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; [ -n "${tnc_pid:-}" ] && kill "$tnc_pid" 2>/dev/null; exit 1; }
source "$(dirname "$0")/../live/beacons.sh"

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

# The TNC: a script on a free port of the loopback interface that, once the
# decoder connects, sends a beacon every 0.3 s. conf.ini beside the program
# offers its port in Connect to TNC.
for i in $(seq 200); do beacon_kiss_frame "$i"; done >"$work/beacons.kiss"
start_tnc trickle "$work/beacons.kiss" "$work/tnc.out"
[ -n "$tnc_port" ] || fail "the TNC script did not start"
printf 'TNC_HOST=127.0.0.1\nTNC_PORT=%s\nCAPTURE_PATH=captures\n' "$tnc_port" >"$work/conf.ini"
PATH="$work/bin:$PATH" "$work/korvel-decoder" "$work/pass.kss" &
pid=$!

window=""
for _ in $(seq 1 50); do
  window=$(xdotool search --name '^KORVEL Telemetry Beacon Decoder \(QQ7ZZ\)   $' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no main window appeared"
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
until_true 20 viewable "$window" || fail "the main window was never shown"
kill -0 "$pid" 2>/dev/null || fail "the decoder ended by itself"

# The "S" button: 8 pixels from the left, 560 from the top of the 590-pixel
# client area, which lies between the menu bar and the status bar (22
# pixels high).
eval "$(xdotool getwindowgeometry --shell "$window")"
status_bar=22
top=$((Y + HEIGHT - status_bar - 590))
xdotool mousemove $((X + 24)) $((top + 570)) click 1
bmp="$work/pass.bmp"
le32() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }
# A BMP as long as its header says: written whole.
bmp_whole() { [ -s "$1" ] && [ "$(stat -c %s "$1")" = "$(le32 "$1" 2)" ]; }
until_true 20 bmp_whole "$bmp" || fail "no screenshot was saved"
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
go_to=""
find_go_to() { go_to=$(xdotool search --onlyvisible --name '^Go to$' 2>/dev/null | head -1); [ -n "$go_to" ]; }
until_true 20 find_go_to || fail "Ctrl+G opened no Go to dialog"
xdotool type 3
xdotool key Home End Return
until_true 20 eval '! viewable "$go_to"' || fail "Return did not close Go to"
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
  xdotool mousemove $((X + 24)) $((top + 570)) click 1
  until_true 20 bmp_whole "$bmp" || fail "no screenshot was saved"
}
shot
before=$(chart_rows "$bmp")
xdotool mousemove $((X + 340)) $((top + 380))
xdotool click 4 click 4 click 4
# The wheel's events are queued: screenshots until one shows them.
chart_changed() { shot; [ "$(chart_rows "$bmp")" != "$before" ]; }
until_true 20 chart_changed || fail "the wheel over the chart changed nothing in it"

# Live reception. The window as the X server shows it, by xwd: region FILE
# LEFT TOP WIDTH HEIGHT prints the region's pixels (window coordinates) as
# hex words, one a line.
be32() { od -An -t u4 --endian=big -j "$2" -N 4 "$1" | tr -d ' '; }
grab() { xwd -silent -id "$window" >"$1" || fail "xwd could not read the window"; }
region() {
  local file=$1 left=$2 row=$3 width=$4 rows=$5 start bpl bpp r
  start=$(( $(be32 "$file" 0) + $(be32 "$file" 76) * 12 ))
  bpp=$(be32 "$file" 44)
  bpl=$(be32 "$file" 48)
  for ((r = row; r < row + rows; r++)); do
    tail -c +$((start + r * bpl + left * bpp / 8 + 1)) "$file" | head -c $((width * bpp / 8))
  done | od -An -v -t x4 -w4
}
client_top=$((HEIGHT - status_bar - 590))
message_line() { region "$1" 48 $((client_top + 560)) 300 19 | md5sum; }
status_area() { region "$1" 0 $((HEIGHT - status_bar)) 686 "$status_bar"; }

grab "$work/before.xwd"
[ "$(status_area "$work/before.xwd" | sort -u | wc -l)" -le 2 ] || fail "the status bar shows something before any reception"
# File > Connect to TNC... by the keyboard: the menu opens on its first
# command; Connect is the third. The dialog offers the TNC of conf.ini.
# The menu is a window of its own, shown when it takes keys.
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
windows_before=$(visible_windows)
more_windows() { [ "$(visible_windows)" -gt "$windows_before" ]; }
xdotool key alt+f
until_true 20 more_windows || fail "Alt+F opened no menu"
xdotool key Down Down Return
connect=""
find_connect() { connect=$(xdotool search --onlyvisible --name '^Connect to TNC$' 2>/dev/null | head -1); [ -n "$connect" ]; }
until_true 20 find_connect || fail "the File menu's third command opened no Connect to TNC dialog"
xdotool key Return
until_true 20 eval '! viewable "$connect"' || fail "Return did not close Connect to TNC"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
capture=""
for _ in $(seq 1 50); do
  capture=$(ls "$work"/captures/korvel-*.kss 2>/dev/null | head -1)
  [ -n "$capture" ] && [ -s "$capture" ] && break
  sleep 0.2
done
[ -n "$capture" ] && [ -s "$capture" ] || fail "Connect to TNC received nothing into a capture"
status_text_shows() { grab "$work/live1.xwd"; [ "$(status_area "$work/live1.xwd" | sort -u | wc -l)" -gt 5 ]; }
until_true 20 status_text_shows || fail "the status bar shows no text during the reception"
# An export during the reception: its message stays on the message line
# while beacons arrive and the status area counts them.
csv=${capture%.kss}.csv
xdotool key ctrl+e
for _ in $(seq 1 50); do
  [ -s "$csv" ] && break
  sleep 0.1
done
[ -s "$csv" ] || fail "Ctrl+E wrote no CSV during the reception"
message_shows() { grab "$work/live2.xwd"; [ "$(message_line "$work/before.xwd")" != "$(message_line "$work/live2.xwd")" ]; }
until_true 20 message_shows || fail "the message line did not show the export's message"
# Beacons come every 0.3 s: the status area changes while the message stays.
status_moved() {
  grab "$work/live3.xwd"
  [ "$(status_area "$work/live2.xwd" | md5sum)" != "$(status_area "$work/live3.xwd" | md5sum)" ]
}
until_true 20 status_moved || fail "the status area did not follow the beacons"
[ "$(message_line "$work/live2.xwd")" = "$(message_line "$work/live3.xwd")" ] ||
  fail "the export's message did not stay on the message line during the reception"

kill "$tnc_pid" 2>/dev/null
kill -TERM "$pid"
wait "$pid" 2>/dev/null
echo "smoke: 1 passed, 0 failed"
