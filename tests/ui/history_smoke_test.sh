#!/usr/bin/env bash
# The History window on a real X server: the decoder starts with a sample
# capture, Ctrl+H opens the History window, Space and Down check channels
# in its list (which has the focus), and the chart area of the window as the
# X server shows it holds one band of plotted colour per checked channel:
# one pane, then two stacked; a table header dragged onto the charts adds a
# third.
#   history_smoke_test.sh DECODER_BINARY SAMPLE
set -u
decoder=$1
sample=$2
source "$(dirname "$0")/../x_server.sh"
if [ -z "${KORVEL_SMOKE_ON_X:-}" ]; then
  KORVEL_SMOKE_ON_X=1 own_x_server 1280x1024x24 bash "$0" "$@"
  exit
fi

fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$decoder" "$work/korvel-decoder"
# A known layout: the charts take the right part of the window above the
# table, from x 230 and from y 30 to 310.
printf 'HISTORY_SIZE=800x600\nHISTORY_SPLITTERS=220,576,300,250\n' >"$work/conf.ini"
"$work/korvel-decoder" "$sample" &
pid=$!

find_window() {
  local id=""
  for _ in $(seq 1 50); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}
main=$(find_window '^KORVEL Telemetry Beacon Decoder')
[ -n "$main" ] || fail "no main window appeared"
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
until_true 20 viewable "$main" || fail "the main window was never shown"
xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
xdotool key ctrl+h
history=$(find_window '^History$')
[ -n "$history" ] || fail "Ctrl+H opened no History window"
until_true 20 viewable "$history" || fail "the History window was never shown"
xdotool windowfocus --sync "$history" 2>/dev/null || xdotool windowfocus "$history"
eval "$(xdotool getwindowgeometry --shell "$history")"
[ "$WIDTH" = 800 ] && [ "$HEIGHT" = 600 ] || fail "the History window is ${WIDTH}x$HEIGHT, not the 800x600 of conf.ini"

# Rows of the chart area holding strongly coloured pixels (plotted data,
# not the grey and black of axes and text, not the orange marker of the
# record on show), as runs at least 20 rows high: one per pane.
bands() {
  xwd -silent -id "$history" >"$work/shot.xwd" || fail "xwd could not read the window"
  python3 - "$work/shot.xwd" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
header = struct.unpack('>25I', data[:100])
header_size, width, height = header[0], header[4], header[5]
byte_order, bits, line = header[7], header[11], header[12]
colours = header[19]
start = header_size + colours * 12
assert bits == 32, bits
def pixel(x, y):
    at = start + y * line + 4 * x
    b, g, r = (data[at], data[at + 1], data[at + 2]) if byte_order == 0 else (data[at + 3], data[at + 2], data[at + 1])
    return r, g, b
runs, run = [], 0
for y in range(30, min(310, height)):
    coloured = False
    for x in range(230, min(790, width)):
        r, g, b = pixel(x, y)
        orange = r > 200 and 80 < g < 200 and b < 80
        if max(r, g, b) - min(r, g, b) > 90 and not orange:
            coloured = True
            break
    if coloured:
        run += 1
    else:
        if run >= 20: runs.append(run)
        run = 0
if run >= 20: runs.append(run)
print(len(runs))
EOF
}
[ "$(bands)" = 0 ] || fail "the charts show data before a channel is checked"
bands_are() { [ "$(bands)" = "$1" ]; }
xdotool key space
until_true 20 bands_are 1 || fail "one channel checked, but the charts show $(bands) panes of data"
xdotool key Down Down Down space
until_true 20 bands_are 2 || fail "two channels checked, but the charts show $(bands) panes of data"

# A column's header dragged onto the charts charts its channel: the header
# of "Battery Current [mA]", the table's fifth column, below the charts.
xdotool mousemove $((X + 700)) $((Y + 357)) mousedown 1
for step in 5 10 20 40 80 120 160; do
  xdotool mousemove $((X + 700 - step)) $((Y + 357 - step))
  sleep 0.05
done
xdotool mousemove $((X + 500)) $((Y + 150))
sleep 0.2
xdotool mousemove $((X + 505)) $((Y + 155))
sleep 0.2
xdotool mouseup 1
until_true 20 bands_are 3 || fail "a header dropped onto the charts, but they show $(bands) panes of data"

: >"$work/conf.ini"
xdotool key ctrl+w  # closes the History window, which writes its size
until_true 20 grep -q '^HISTORY_SIZE=800x600' "$work/conf.ini" || fail "conf.ini does not remember the window's size"
kill "$pid"
wait "$pid" 2>/dev/null
echo "OK"
