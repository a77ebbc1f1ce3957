# The local stand-in for the database's telemetry endpoint (db_server.py)
# and a korvel-batch that forwards to it, for the shell tests; sourced after
# test_lib.sh.
need python3 python3

# start_db NAME ANSWERS [PORT]: the server answering from ANSWERS (see
# db_server.py), its requests in $work/NAME.log, on PORT or a free port;
# sets db_pid and db_port.
start_db() {
  local name=$1 answers=$2 port=${3:-0} i
  rm -f "$work/$name.port"
  DB_SERVER_PORT=$port python3 "$(dirname "${BASH_SOURCE[0]}")/db_server.py" \
    "$work/$name.port" "$work/$name.log" "$answers" &
  db_pid=$!
  for i in $(seq 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  db_port=$(cat "$work/$name.port" 2>/dev/null)
  [ -n "$db_port" ] || { echo "the local database server did not start" >&2; return 1; }
  touch "$work/$name.log"
}
stop_db() {
  kill "$db_pid" 2>/dev/null
  wait "$db_pid" 2>/dev/null
}
# station_batch BATCH PORT: a copy of BATCH in $work/bin with a conf.ini
# beside it (the settings it reads first) for a station that forwards to
# the server on PORT with no rate limit; sets fwd to the copy.
station_batch() {
  mkdir -p "$work/bin"
  cp "$1" "$work/bin/korvel-batch"
  printf 'CALLSIGN=DL1ABC\nLATITUDE=49.73145\nLONGITUDE=-8.95564\nNORAD_ID=99999\nFORWARD_RATE=0\nSATNOGS_DB_URL=http://127.0.0.1:%s/api/telemetry/\n' \
    "$2" >"$work/bin/conf.ini"
  fwd=$work/bin/korvel-batch
}
# The bodies the server got, one a line, in order.
bodies() { cut -f5 "$1"; }
