#!/usr/bin/env bash
# --version, --help and usage errors of both programs, and their manual
# pages: they render without a warning and describe every option --help
# lists.
#   command_line_test.sh BATCH DECODER BUILD_DATA_DIR PROJECT_VERSION
batch=$1
decoder=$2
pages=$3
version=$4
source "$(dirname "$0")/../test_lib.sh"
need groff groff-base
need man man-db
export LC_ALL=C.UTF-8

# --help and --version answer without a display: Qt is not started (it
# would fail on the xcb platform here).
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
for program in "$batch" "$decoder"; do
  name=$(basename "$program")
  out=$("${nodisplay[@]}" "$program" --version 2>&1)
  [ "$out" = "$name $version" ] && pass || fail "$name --version says '$out'"
  "${nodisplay[@]}" "$program" --help >"$work/$name.help" 2>&1 && pass || fail "$name --help: status $?"
  grep -q -- "--version" "$work/$name.help" && pass || fail "$name --help lacks --version"
done
grep -q '^Usage: korvel-decoder \[OPTION\]... \[--\] \[FILE\]...$' "$work/korvel-decoder.help" && pass ||
  fail "korvel-decoder --help: $(cat "$work/korvel-decoder.help")"

# A file name starting with "-" before "--" is refused, also after one of
# Qt's own options; nothing is loaded and no window shows.
for args in "-x.kss" "-platform offscreen -x.kss" "a.kss --bogus"; do
  # shellcheck disable=SC2086
  QT_QPA_PLATFORM=offscreen timeout 20 "$decoder" $args >"$work/out" 2>"$work/err"
  status=$?
  bad=${args##* }
  expected="korvel-decoder: $bad is no option; a file name starting with \"-\" follows \"--\" (korvel-decoder -- $bad) or starts with \"./\" (./$bad)"
  [ $status -eq 2 ] && grep -qxF -- "$expected" "$work/err" && pass ||
    fail "korvel-decoder $args: status $status, stderr: $(cat "$work/err")"
done

for name in korvel-batch korvel-decoder; do
  page=$pages/$name.1.gz
  # groff's own warnings, all of them.
  zcat "$page" | groff -man -Tutf8 -ww -z >"$work/groff.out" 2>&1
  [ ! -s "$work/groff.out" ] && pass || fail "$name.1: $(cat "$work/groff.out")"
  MANWIDTH=80 man -l "$page" >"$work/$name.txt" 2>"$work/man.err"
  grep -q "^NAME" "$work/$name.txt" && grep -qE "^ +$name +- " "$work/$name.txt" && [ ! -s "$work/man.err" ] && pass ||
    fail "man -l $name.1: $(head -5 "$work/$name.txt") $(cat "$work/man.err")"
  grep -q "korvel $version" "$work/$name.txt" && pass || fail "$name.1 does not name version $version"
  # Every option --help lists is described in the page.
  for option in $(grep -oE -- '--[a-z][a-z-]*' "$work/$name.help" | sort -u); do
    grep -qE -- "^ +$option( |,|$)|^ +-[a-z], $option( |$)" "$work/$name.txt" && pass ||
      fail "$name.1 does not describe $option"
  done
done
finish
