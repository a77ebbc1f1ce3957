# An X server of the test's own, and waits for what a test expects. Sourced.
#
# own_x_server GEOMETRY COMMAND...: runs COMMAND with DISPLAY set to an Xvfb
# (screen GEOMETRY, e.g. 1024x768x24) that chose a free display number
# itself (-displayfd), so that tests started together never share or fight
# over one; stops the server after it and returns COMMAND's status.
own_x_server() {
  local geometry=$1 dir status number="" attempt x_pid
  shift
  dir=$(mktemp -d) || return 1
  # A server that said its number but takes no client (seen once on a busy
  # machine, two servers starting in the same moment) is replaced.
  for attempt in 1 2 3; do
    number=""
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
    x_pid=$!
    # The number is written with its line end once the server takes clients.
    for _ in $(seq 600); do
      number=$(sed -n '1{/^[0-9][0-9]*$/p}' "$dir/display" 2>/dev/null)
      [ -n "$number" ] && [ "$(wc -l <"$dir/display")" -ge 1 ] && break
      number=""
      kill -0 "$x_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$number" ] && DISPLAY=:$number xdotool getdisplaygeometry >/dev/null 2>&1 && break
    echo "Xvfb (try $attempt) gave display '${number}' and takes no client:" >&2
    cat "$dir/log" >&2
    kill "$x_pid" 2>/dev/null
    wait "$x_pid" 2>/dev/null
    number=""
  done
  if [ -z "$number" ]; then
    echo "FAIL: Xvfb did not start" >&2
    rm -rf "$dir"
    return 1
  fi
  DISPLAY=:$number "$@"
  status=$?
  kill "$x_pid" 2>/dev/null
  wait "$x_pid" 2>/dev/null
  rm -rf "$dir"
  return "$status"
}

# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds
# (0) or SECONDS have passed (1).
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}
