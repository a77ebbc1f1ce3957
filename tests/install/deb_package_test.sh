#!/usr/bin/env bash
# The Debian package CPack makes from this build: its control fields, and the
# files of the installation under /usr, owned by root.
#   deb_package_test.sh CPACK BUILD_DIR SOURCE_DIR PROJECT_VERSION
cpack=$1
build=$2
src=$3
version=$4
source "$(dirname "$0")/../test_lib.sh"
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev

check "cpack" -- "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out"
deb=$(ls "$work"/out/korvel_*.deb 2>/dev/null)
[ -f "$deb" ] && pass || { fail "no korvel_*.deb: $(ls "$work/out")"; finish; exit 1; }
[ "$(basename "$deb")" = "korvel_${version}-1_$(dpkg --print-architecture).deb" ] && pass || fail "package file $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvel ] && pass || fail "Package: $(field Package)"
[ "$(field Version)" = "${version}-1" ] && pass || fail "Version: $(field Version)"
[ "$(field Section)" = hamradio ] && pass || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && pass || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | head -1)" = "decoder of the KORVEL cubesat's telemetry beacons" ] && pass ||
  fail "Description: $(field Description)"
[ "$(field Description | sed -n '2s/^ //p' | cut -c1-25)" = "The KORVEL decoder reads " ] && pass ||
  fail "Description's long text: $(field Description)"
# Depends comes from the programs' libraries.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 'libqcustomplot*'; do
  # shellcheck disable=SC2053
  [[ ", $depends," == *", "$library[\ ,]* ]] && pass || fail "Depends lacks $library: $depends"
done

dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ {print $2}' "$work/contents" | sort -u >"$work/owners"
[ "$(cat "$work/owners")" = root/root ] && pass || fail "owners: $(cat "$work/owners")"
# tar lists modes as letters: rwxr-xr-x is 755, rw-r--r-- is 644.
awk '$1 !~ /^d/ {m=$1; gsub(/rwxr-xr-x/,"755",m); gsub(/rw-r--r--/,"644",m); sub(/^-/,"",m); sub(/^\.\//,"",$6); print m, $6}' \
  "$work/contents" | LC_ALL=C sort >"$work/files"
LC_ALL=C sort "$src/tests/install/expected-files.txt" >"$work/expected"
diff "$work/expected" "$work/files" >"$work/diff" && pass || fail "package files differ (< expected, > packaged): $(cat "$work/diff")"
finish
