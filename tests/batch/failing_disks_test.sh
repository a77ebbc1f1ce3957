#!/usr/bin/env bash
# Exports onto a full disk and into a read-only file system, on small tmpfs
# mounts of the test's own: each gives its message, leaves the old file (and
# every other name of it) as it was and leaves no temporary file. Needs root (for mount); skipped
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

echo "failing disks: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
