#!/usr/bin/env bash
# The README's pictures of the window, taken on a virtual X server (needs
# xvfb-run, xdotool and ImageMagick's import):
#   docs/take_pictures.sh DECODER MAKE_SAMPLES
# window.png: the sample capture as it loads. window-day.png: about one day
# of a 100,000-beacon history (a beacon every ten seconds from 2019-02-13
# 10:00), the chart zoomed in by eleven wheel notches (0.8 each) over
# 2019-02-15 and "Number of Resets" selected, whose steps show at that size.
# history.png: the History window over the sample capture (Ctrl+H) with
# Battery Voltage and 5V Current checked.
set -eu
decoder=$(realpath "$1")
make_samples=$(realpath "$2")
docs=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KORVEL_PICTURES_ON_X:-}" ]; then
  KORVEL_PICTURES_ON_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

# The status line shows the input's path: a short one of its own.
work=/tmp/korvel
mkdir -p "$work/samples"
cp "$docs/../samples/pass.kss" "$work/samples/pass.kss"
"$make_samples" --count 100000 --kiss "$work/samples/history.kss"
cd "$work"

# Starts the decoder on $1 and sets w, X and Y for its window.
start() {
  "$decoder" "$1" &
  pid=$!
  w=""
  for _ in $(seq 1 100); do
    w=$(xdotool search --name '^KORVEL Telemetry Beacon Decoder' 2>/dev/null | head -1)
    [ -n "$w" ] && break
    sleep 0.2
  done
  [ -n "$w" ] || { echo "no window" >&2; exit 1; }
  sleep "$2"  # the load
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool windowfocus --sync "$w"
}

start samples/pass.kss 2
import -window "$w" "$docs/window.png"
kill "$pid"

start samples/history.kss 10
xdotool mousemove $((X + 246)) $((Y + 178)) click 1  # "Number of Resets"
sleep 1
xdotool key ctrl+g
sleep 0.5
xdotool type "2019-02-15 22:00"
xdotool key Return
sleep 0.5
xdotool mousemove $((X + 160)) $((Y + 380))
for _ in $(seq 1 11); do
  xdotool click 4
  sleep 0.2
done
xdotool mousemove $((X + 300)) $((Y + 590))  # no tooltip in the picture
sleep 1
import -window "$w" "$docs/window-day.png"
kill "$pid"

start samples/pass.kss 2
xdotool key ctrl+h
h=""
for _ in $(seq 1 50); do
  h=$(xdotool search --name '^History$' 2>/dev/null | head -1)
  [ -n "$h" ] && break
  sleep 0.2
done
[ -n "$h" ] || { echo "no History window" >&2; exit 1; }
xdotool windowfocus --sync "$h"
xdotool key space Down Down Down space  # the channel list has the focus
sleep 1
import -window "$h" "$docs/history.png"
kill "$pid"
