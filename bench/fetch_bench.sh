#!/usr/bin/env bash
# korvel-batch --fetch of FRAMES frames (default 100,000: 4,000 pages of 25)
# from the telemetry server's stand-in on 127.0.0.1 over TLS, answering at
# once (no throttling, so there are no waits the server asked for), side by
# side in the same run with a yardstick: a plain Python client that follows
# the same next links and writes the same lines. Medians of RUNS runs
# (default 3) of wall time, the fetching process's own CPU time and its
# peak memory; the server's CPU time is shown apart.
# Targets on a 2-core machine: the fetch's own time under 20 s, memory
# under 50 MB, and the history byte for byte the database's export.
#   bench/fetch_bench.sh [FRAMES] [RUNS]
# KORVEL_BATCH=path/to/korvel-batch measures that program instead of the
# release build.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100000}
runs=${2:-3}
source scripts/setup.sh
korvel_install_packages "${KORVEL_RUN_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
if [ -n "${KORVEL_BATCH:-}" ]; then
  batch_built=$KORVEL_BATCH
else
  korvel_build release korvel-batch >/dev/null
  batch_built=build/release/korvel-batch
fi
out=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$out"' EXIT
token=b3nc4000000000000000000000000000000000000

# The program's own copy with its conf.ini; the frames, the export the
# database would give of them, a certificate.
mkdir -p "$out/bin"
cp "$batch_built" "$out/bin/korvel-batch"
python3 - "$frames" samples/satnogs-export.csv "$out/holdings.tsv" "$out/expected.csv" <<'EOF'
import sys
from datetime import datetime, timedelta, timezone
count = int(sys.argv[1])
pool = [line.split("|")[1].strip() for line in open(sys.argv[2]) if "|" in line]
start = datetime(2020, 1, 1, tzinfo=timezone.utc)
with open(sys.argv[3], "w") as held, open(sys.argv[4], "w", newline="") as export:
    for k in reversed(range(count)):
        time = start + timedelta(seconds=13 * k)
        held.write("99999\t%s\t%s\t%d\tDL0ABC-JN49\n" % (time.strftime("%Y-%m-%dT%H:%M:%SZ"), pool[k % len(pool)], k))
        export.write("%s|%s|%d|DL0ABC-JN49\r\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), pool[k % len(pool)], k))
EOF
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 \
  -keyout "$out/key.pem" -out "$out/cert.pem" 2>/dev/null
python3 tests/fetch/telemetry_server.py "$out/port" /dev/null "$out/holdings.tsv" "token=$token,style=cursor" \
  "$out/cert.pem" "$out/key.pem" &
server_pid=$!
for _ in $(seq 600); do [ -s "$out/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$out/port")/api/telemetry/"
printf 'NORAD_ID=99999\nSATNOGS_DB_URL=%s\nSATNOGS_CA_FILE=%s\n' "$url" "$out/cert.pem" >"$out/bin/conf.ini"
export KORVEL_SATNOGS_TOKEN=$token

# The yardstick: the same pages by Python's standard library, the same lines.
cat >"$out/yardstick.py" <<'EOF'
import http.client, json, ssl, sys
from urllib.parse import urlsplit
url, token, ca, target = sys.argv[1:5]
context = ssl.create_default_context(cafile=ca)
parts = urlsplit(url)
connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context)
path = parts.path + "?satellite=99999"
with open(target, "w", newline="") as out:
    while path:
        connection.request("GET", path, headers={"Authorization": "Token " + token})
        page = json.loads(connection.getresponse().read())
        for f in page["results"]:
            t = f["timestamp"]
            out.write("%s %s|%s|%s|%s\r\n" % (t[:10], t[11:19], f["frame"].upper(), "" if f["observation_id"] is None else f["observation_id"], f["observer"] or ""))
        following = page["next"]
        path = None if following is None else following[following.index("/api/"):]
EOF

server_cpu() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }  # clock ticks
ticks=$(getconf CLK_TCK)
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# measure NAME COMMAND...: RUNS runs; "wall s, own CPU s, peak MB, server CPU s" medians.
measure() {
  local name=$1
  shift
  : >"$out/$name.runs"
  for _ in $(seq "$runs"); do
    rm -f "$out/history.csv" "$out/history.csv.fetching"
    local before after start end
    before=$(server_cpu)
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$out/time" "$@" >/dev/null 2>"$out/err"
    end=$(date +%s%N)
    after=$(server_cpu)
    read -r user sys kb <"$out/time"
    echo "$(( (end - start) / 1000000 )) $(awk "BEGIN { print int(($user + $sys) * 1000) }") $((kb / 1024)) $(( (after - before) * 1000 / ticks ))" >>"$out/$name.runs"
    cmp -s "$out/expected.csv" "$out/history.csv" || { echo "$name: the history differs from the database's export" >&2; exit 1; }
  done
  for column in 1 2 3 4; do cut -d' ' -f$column "$out/$name.runs" | median; done | paste -sd' ' >"$out/$name.median"
}

measure korvel "$out/bin/korvel-batch" --fetch "$out/history.csv"
tail -n 1 "$out/err"
measure python python3 "$out/yardstick.py" "$url" "$token" "$out/cert.pem" "$out/history.csv"
read -r k_wall k_cpu k_mb k_server <"$out/korvel.median"
read -r p_wall p_cpu p_mb p_server <"$out/python.median"
printf '%d frames, %d pages of 25 over TLS, medians of %d runs (ms, MB)\n' "$frames" $(((frames + 24) / 25)) "$runs"
printf '%-28s %8s %10s %8s %12s\n' "" wall "own CPU" peak "server CPU"
printf '%-28s %8d %10d %8d %12d\n' "korvel-batch --fetch" "$k_wall" "$k_cpu" "$k_mb" "$k_server"
printf '%-28s %8d %10d %8d %12d\n' "Python client (yardstick)" "$p_wall" "$p_cpu" "$p_mb" "$p_server"
status=0
if [ "$k_cpu" -ge 20000 ]; then echo "FAIL: the fetch's own time is 20 s or more" >&2; status=1; fi
if [ "$k_mb" -ge 50 ]; then echo "FAIL: the fetch's memory is 50 MB or more" >&2; status=1; fi
exit $status
