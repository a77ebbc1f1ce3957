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
# Then a history of HISTORY (default 1,000,000) frames, some 185 MB, brought
# up to date twice: with nothing new (left as it is: same bytes, same
# inode), and with one page of 25 new frames (the merge: each line checked
# for repeats and the history written whole). Beside it, in the same run:
# cp of the history, the cost of writing it once, and an earlier
# korvel-batch when KORVEL_BATCH_BEFORE names one.
#   bench/fetch_bench.sh [FRAMES] [RUNS] [HISTORY]
# KORVEL_BATCH=path/to/korvel-batch measures that program instead of the
# release build.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100000}
runs=${2:-3}
history_frames=${3:-1000000}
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
big_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; [ -n "$big_pid" ] && kill "$big_pid" 2>/dev/null; rm -rf "$out"' EXIT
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
# A large history, and a server that holds its newest frame, with or
# without 25 newer ones.
python3 - "$history_frames" samples/satnogs-export.csv "$out" <<'EOF'
import sys
from datetime import datetime, timedelta, timezone
count, out = int(sys.argv[1]), sys.argv[3]
pool = [line.split("|")[1].strip() for line in open(sys.argv[2]) if "|" in line]
start = datetime(2020, 1, 1, tzinfo=timezone.utc)
def line(k):
    time = start + timedelta(seconds=13 * k)
    return time, "%s|%s|%d|DL0ABC-JN49\r\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), pool[k % len(pool)], k)
def held(k):
    time = line(k)[0]
    return "99999\t%s\t%s\t%d\tDL0ABC-JN49\n" % (time.strftime("%Y-%m-%dT%H:%M:%SZ"), pool[k % len(pool)], k)
with open(out + "/big.csv", "w", newline="") as big:
    for k in reversed(range(count)):
        big.write(line(k)[1])
with open(out + "/same.tsv", "w") as same:
    same.write(held(count - 1))
with open(out + "/new.tsv", "w") as new, open(out + "/big-new.csv", "w", newline="") as expected:
    for k in reversed(range(count + 25)):
        if k >= count - 1:
            new.write(held(k))
        if k >= count:
            expected.write(line(k)[1])
EOF
cat "$out/big.csv" >>"$out/big-new.csv"
big_mb=$(( $(stat -c %s "$out/big.csv") / 1000000 ))
# big_case NAME HOLDINGS PROGRAM EXPECTED: RUNS fetches into a fresh copy of
# the large history; medians of "wall ms, own CPU ms, peak MB", then
# whether the history was written anew (its inode changed).
big_case() {
  local name=$1 holdings=$2 program=$3 expected=$4
  if [ -n "$big_pid" ]; then kill "$big_pid" 2>/dev/null; wait "$big_pid" 2>/dev/null; fi
  rm -f "$out/big-port"
  python3 tests/fetch/telemetry_server.py "$out/big-port" /dev/null "$holdings" "token=$token,style=cursor" \
    "$out/cert.pem" "$out/key.pem" &
  big_pid=$!
  for _ in $(seq 600); do [ -s "$out/big-port" ] && break; sleep 0.1; done
  printf 'NORAD_ID=99999\nSATNOGS_DB_URL=https://127.0.0.1:%s/api/telemetry/\nSATNOGS_CA_FILE=%s\n' \
    "$(cat "$out/big-port")" "$out/cert.pem" >"$(dirname "$program")/conf.ini"
  : >"$out/$name.runs"
  local rewritten=no
  for _ in $(seq "$runs"); do
    rm -f "$out/history.csv.fetching"
    cp "$out/big.csv" "$out/history.csv"
    sync
    local inode start end
    inode=$(stat -c %i "$out/history.csv")
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$out/time" "$program" --fetch "$out/history.csv" >/dev/null 2>"$out/err"
    end=$(date +%s%N)
    read -r user sys kb <"$out/time"
    echo "$(( (end - start) / 1000000 )) $(awk "BEGIN { print int(($user + $sys) * 1000) }") $((kb / 1024))" >>"$out/$name.runs"
    cmp -s "$expected" "$out/history.csv" || { echo "$name: the history differs from the one expected" >&2; tail -n 2 "$out/err" >&2; exit 1; }
    [ "$(stat -c %i "$out/history.csv")" = "$inode" ] || rewritten=yes
  done
  echo "$(for column in 1 2 3; do cut -d' ' -f$column "$out/$name.runs" | median; done | paste -sd' ') $rewritten"
}
# The yardstick: the history written once, as a merge writes it at least.
copy_ms() {
  for _ in $(seq "$runs"); do
    rm -f "$out/copy.csv"
    sync
    local start end
    start=$(date +%s%N)
    cp "$out/big.csv" "$out/copy.csv"
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
  done | median
}
programs=("korvel-batch --fetch:$out/bin/korvel-batch")
if [ -n "${KORVEL_BATCH_BEFORE:-}" ]; then
  mkdir -p "$out/before"
  cp "$KORVEL_BATCH_BEFORE" "$out/before/korvel-batch"
  programs+=("the earlier korvel-batch:$out/before/korvel-batch")
fi
printf '\n%d frames in the history (%d MB), medians of %d runs (ms, MB)\n' "$history_frames" "$big_mb" "$runs"
printf '%-44s %8s %10s %8s %10s\n' "" wall "own CPU" peak rewritten
for entry in "${programs[@]}"; do
  label=${entry%%:*}
  program=${entry#*:}
  read -r wall cpu mb rewritten < <(big_case same "$out/same.tsv" "$program" "$out/big.csv")
  printf '%-44s %8d %10d %8d %10s\n' "$label, nothing new" "$wall" "$cpu" "$mb" "$rewritten"
  read -r wall cpu mb rewritten < <(big_case new "$out/new.tsv" "$program" "$out/big-new.csv")
  printf '%-44s %8d %10d %8d %10s\n' "$label, 25 new frames" "$wall" "$cpu" "$mb" "$rewritten"
done
printf '%-44s %8d\n' "cp of the history (yardstick)" "$(copy_ms)"

status=0
if [ "$k_cpu" -ge 20000 ]; then echo "FAIL: the fetch's own time is 20 s or more" >&2; status=1; fi
if [ "$k_mb" -ge 50 ]; then echo "FAIL: the fetch's memory is 50 MB or more" >&2; status=1; fi
exit $status
