# A real software TNC for the live tests, sourced after test_lib.sh: direwolf
# demodulates the audio written to it and serves the frames on a KISS TCP
# port of the loopback interface.
need direwolf direwolf
need gen_packets direwolf

# wait_for FILE PATTERN [COUNT]: until FILE holds COUNT lines (default 1)
# matching the fixed PATTERN; at most 60 s.
wait_for() {
  local file=$1 pattern=$2 count=${3:-1} i
  for i in $(seq 600); do
    [ "$(grep -cF -- "$pattern" "$file" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "waited in vain for $count of '$pattern' in $file:" >&2
  tail -5 "$file" >&2
  return 1
}
# data_lines FILE: CSV lines after the header.
data_lines() { tail -n +2 "$1" | wc -l; }

# start_direwolf NAME [PORT]: a TNC reading the audio written to fd tnc_fd, its
# output in $work/NAME.out; sets tnc_pid, tnc_port and tnc_fd. Without a
# port it takes a free one, trying others while the one chosen turns out
# taken.
start_direwolf() {
  local name=$1 want=${2:-} attempt port
  for attempt in $(seq 20); do
    # direwolf takes ports up to 49151 only (else its default, 8001).
    port=${want:-$((20000 + RANDOM % 29000))}
    if [ -z "$want" ] && (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    printf 'ADEVICE stdin null\nARATE 44100\nCHANNEL 0\nMODEM 1200\nKISSPORT %s\nAGWPORT 0\n' \
      "$port" >"$work/$name.conf"
    rm -f "$work/$name.fifo"
    mkfifo "$work/$name.fifo"
    direwolf -c "$work/$name.conf" -t 0 -q hd - <"$work/$name.fifo" >"$work/$name.out" 2>&1 &
    tnc_pid=$!
    exec {tnc_fd}>"$work/$name.fifo"
    local i
    for i in $(seq 300); do
      grep -qE 'Ready to accept KISS TCP|Bind failed' "$work/$name.out" 2>/dev/null && break
      sleep 0.1
    done
    if grep -q "Ready to accept KISS TCP.* on port $port " "$work/$name.out"; then
      tnc_port=$port
      return 0
    fi
    stop_direwolf
    [ -n "$want" ] && sleep 0.5  # the port wanted back: try it again
  done
  echo "no TNC could be started" >&2
  return 1
}
stop_direwolf() {
  exec {tnc_fd}>&-
  kill "$tnc_pid" 2>/dev/null
  wait "$tnc_pid" 2>/dev/null
}
