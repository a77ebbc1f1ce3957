#!/usr/bin/env bash
# Exports onto a full disk and into a read-only file system, on small tmpfs
# mounts of the test's own: each gives its message, leaves the old file (and
# every other name of it) as it was and leaves no temporary file; live
# reception goes on past a full disk. Needs root (for mount); skipped
# (status 77) without it.
#   failing_disks_test.sh BATCH_BINARY SAMPLE
set -u
batch=$1
sample=$2
export LC_ALL=C
work=$(mktemp -d)
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mount_tmpfs() {  # mount_tmpfs DIR SIZE
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null || return 1
  mounted+=("$1")
}
if [ "$(id -u)" -ne 0 ] || ! mount_tmpfs "$work/full" 64k; then
  echo "skipped: mounting a tmpfs needs root"
  exit 77
fi
passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DIR OLD_FILE EXPECTED_REASON DESCRIPTION -- COMMAND...
  local dir=$1 old=$2 reason=$3 what=$4
  shift 5
  "$@" >/dev/null 2>"$work/err"
  local status=$?
  [ "$status" -eq 1 ] && pass || fail "$what: exit $status, wanted 1"
  grep -qF "$old could not be written: $reason" "$work/err" && pass || fail "$what: stderr: $(cat "$work/err")"
  [ "$(cat "$old")" = old ] && pass || fail "$what: the old file changed"
  [ -z "$(find "$dir" -mindepth 1 -name '.*')" ] && pass || fail "$what: a temporary file was left"
}

# A full disk: the CSV of the sample does not fit in what is left.
printf 'old' >"$work/full/pass.csv"
head -c 60000 /dev/zero >"$work/full/filler" 2>/dev/null
check "$work/full" "$work/full/pass.csv" "No space left on device" "full disk" -- \
  "$batch" --csv "$work/full/pass.csv" "$sample"
check "$work/full" "$work/full/pass.csv" "No space left on device" "full disk, log" -- \
  "$batch" --log "$work/full/pass.csv" "$sample"

# A file with a second name is overwritten in place, so its space is reserved
# before any of it changes: here the new log fits once (the temporary file)
# but not twice, so nothing of the old file may change. The log of the sample
# takes 6 of the 16 pages, the old file 1, the filler 7.
mount_tmpfs "$work/linked" 64k
printf 'old' >"$work/linked/pass.log"
ln "$work/linked/pass.log" "$work/linked/other-name.log"
head -c 28672 /dev/zero >"$work/linked/filler" 2>/dev/null
check "$work/linked" "$work/linked/pass.log" "No space left on device" "full disk, hard link" -- \
  "$batch" --log "$work/linked/pass.log" "$sample"
[ "$(cat "$work/linked/other-name.log")" = old ] && pass || fail "full disk, hard link: the other name changed"
# With room, both names get the new content.
rm "$work/linked/filler"
"$batch" --log "$work/linked/pass.log" "$sample" && [ -s "$work/linked/pass.log" ] &&
  cmp -s "$work/linked/pass.log" "$work/linked/other-name.log" && pass ||
  fail "hard link with room: the names differ"

# A read-only file system.
mount_tmpfs "$work/ro" 64k
printf 'old' >"$work/ro/pass.csv"
mount -o remount,ro "$work/ro"
check "$work/ro" "$work/ro/pass.csv" "Read-only file system" "read-only file system" -- \
  "$batch" --csv "$work/ro/pass.csv" "$sample"
check "$work/ro" "$work/ro/pass.csv" "Read-only file system" "read-only file system, report" -- \
  "$batch" --report "$work/ro/pass.csv" "$sample"

# Live reception (--tnc) onto full disks. The capture is the record that
# must last: a CSV on a full disk is said and dropped while the capture goes
# on; a full capture disk pauses the reception, which connects anew once
# there is room, and the summary counts what was kept.
source "$(dirname "$sample")/../tests/live/beacons.sh"
for i in $(seq 100); do beacon_kiss_frame "$i"; done >"$work/100.kiss"
# A TNC that takes every connection and sends the beacons one every 10 ms,
# over and over, until the peer is gone; OUT gets "port N".
perl -MIO::Socket::INET -e '
  my ($in, $out) = @ARGV;
  my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 4, ReuseAddr => 1) or die;
  open(my $said, ">", $out) or die; $said->autoflush(1);
  print $said "port ", $server->sockport, "\n";
  $SIG{PIPE} = "IGNORE";
  open(my $frames, "<:raw", $in) or die;
  my @frames = split /(?<=\xc0)(?=\xc0)/, do { local $/; <$frames> };
  my $end = time + 300;
  while (time < $end and my $client = $server->accept) {
    $client->autoflush(1);
    FRAMES: while (time < $end) {
      for (@frames) { print $client $_ or last FRAMES; select(undef, undef, undef, 0.01) }
    }
  }
' "$work/100.kiss" "$work/tnc.out" &
tnc_pid=$!
for _ in $(seq 100); do grep -q "^port " "$work/tnc.out" 2>/dev/null && break; sleep 0.1; done
tnc=127.0.0.1:$(sed -n 's/^port //p' "$work/tnc.out")
said() { grep -qF -- "$2" "$1"; }
wait_said() {  # wait_said FILE TEXT: at most 30 s
  local i
  for i in $(seq 300); do said "$1" "$2" && return 0; sleep 0.1; done
  fail "waited in vain for '$2': $(head -c 2000 "$1")"
  return 1
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
beacons_in() { "$batch" --csv "$1.csv" "$1" 2>/dev/null && echo $(($(wc -l <"$1.csv") - 1)); }

# The CSV on a full disk, the capture on one with room.
mount_tmpfs "$work/csvdisk" 64k
head -c 57344 /dev/zero >"$work/csvdisk/filler" 2>/dev/null
"$batch" --tnc "$tnc" --capture "$work/cap1.kss" --csv "$work/csvdisk/live.csv" 2>"$work/live1.err" &
pid=$!
wait_said "$work/live1.err" "$work/csvdisk/live.csv could not be written: No space left on device; the reception goes on without it and the capture keeps every frame"
before=$(size "$work/cap1.kss")
for _ in $(seq 100); do [ "$(size "$work/cap1.kss")" -gt $((before + 2000)) ] && break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && [ "$(size "$work/cap1.kss")" -gt $((before + 2000)) ] && pass ||
  fail "the reception ended with its CSV: $(cat "$work/live1.err")"
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 1 ] && pass || fail "a dropped CSV: exit $status, wanted 1"
kept=$(beacons_in "$work/cap1.kss")
grep -q "^1 connection, [0-9]* frames, $kept beacons, " "$work/live1.err" && pass ||
  fail "a dropped CSV: the summary is not that of the capture's $kept beacons: $(tail -1 "$work/live1.err")"
# What the CSV got is whole lines, the first of the capture's.
got=$(size "$work/csvdisk/live.csv")
[ "$got" -gt 0 ] && cmp -s -n "$got" "$work/csvdisk/live.csv" "$work/cap1.kss.csv" &&
  [ "$(tail -c 2 "$work/csvdisk/live.csv" | od -An -c | tr -d ' ')" = '\r\n' ] && pass ||
  fail "the dropped CSV ($got bytes) is not whole lines beginning the capture's CSV"

# The capture on a full disk: paused, then on again once there is room.
mount_tmpfs "$work/capdisk" 2m
head -c 3m /dev/zero >"$work/capdisk/filler" 2>/dev/null
"$batch" --tnc "$tnc" --capture "$work/capdisk/cap.kss" --csv "$work/cap2.csv" 2>"$work/live2.err" &
pid=$!
wait_said "$work/live2.err" "$work/capdisk/cap.kss could not be written: No space left on device; reception paused, retrying in 1 s"
wait_said "$work/live2.err" "reception paused, retrying in 2 s"
kill -0 "$pid" 2>/dev/null && pass || fail "a full capture disk ended the reception: $(cat "$work/live2.err")"
rm "$work/capdisk/filler"
for _ in $(seq 300); do [ "$(grep -c '^connected to' "$work/live2.err")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c '^connected to' "$work/live2.err")" -ge 2 ] && pass || fail "no new connection once there was room"
for _ in $(seq 100); do [ "$(size "$work/capdisk/cap.kss")" -gt 20000 ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] && pass || fail "a capture disk with room again: exit $status, wanted 0: $(cat "$work/live2.err")"
kept=$(beacons_in "$work/capdisk/cap.kss")
[ "${kept:-0}" -gt 100 ] && [ "$(($(wc -l <"$work/cap2.csv") - 1))" -eq "$kept" ] && pass ||
  fail "the capture holds ${kept:-no} beacons, the CSV $(($(wc -l <"$work/cap2.csv") - 1))"
grep -q "^2 connections, [0-9]* frames, $kept beacons, " "$work/live2.err" && pass ||
  fail "the summary is not that of the capture's $kept beacons: $(tail -1 "$work/live2.err")"
kill "$tnc_pid" 2>/dev/null
wait "$tnc_pid" 2>/dev/null

echo "failing disks: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
