#!/usr/bin/env bash
# An installation under /usr into a DESTDIR holds exactly the expected files
# with their modes, and its korvel-batch decodes the samples as the built
# one does.
#   destdir_test.sh CMAKE BUILD_DIR SOURCE_DIR
cmake=$1
build=$2
src=$3
source "$(dirname "$0")/../test_lib.sh"
need readelf binutils
export LC_ALL=C LANG=C

root=$work/root
check "cmake --install" -- env DESTDIR="$root" "$cmake" --install "$build" --prefix /usr
(cd "$root" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort) >"$work/files"
LC_ALL=C sort "$src/tests/install/expected-files.txt" >"$work/expected"
diff "$work/expected" "$work/files" >"$work/diff" && pass || fail "installed files differ (< expected, > installed): $(cat "$work/diff")"

bin=$root/usr/bin
# No run path into the build tree: the installed programs find the
# system's libraries alone.
for program in "$bin"/*; do
  readelf -d "$program" | grep -E 'RPATH|RUNPATH' >"$work/rpath"
  [ ! -s "$work/rpath" ] && pass || fail "$program has $(cat "$work/rpath")"
done

cp "$src/samples/pass.kss" "$src/samples/satnogs-export.csv" "$work/"
if "$bin/korvel-batch" --csv "$work/pass.csv" "$work/pass.kss" 2>"$work/err"; then
  cmp -s "$src/tests/data/expected-pass.csv" "$work/pass.csv" && pass ||
    fail "the installed korvel-batch decodes pass.kss differently"
else
  fail "the installed korvel-batch failed: $(cat "$work/err")"
fi
"$bin/korvel-batch" --csv "$work/sat.csv" "$work/satnogs-export.csv" 2>"$work/err" &&
  cmp -s "$src/tests/data/expected-satnogs.csv" "$work/sat.csv" && pass ||
  fail "the installed korvel-batch decodes the SatNOGS export differently: $(cat "$work/err")"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/korvel-decoder" --version 2>&1) && [ "${out%% *}" = korvel-decoder ] &&
  pass || fail "the installed korvel-decoder --version: $out"
finish
