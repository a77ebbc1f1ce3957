#!/usr/bin/env bash
# The menu entry, the software centre's entry and the file type: each passes
# its validator, and they name each other and the icon consistently.
#   data_files_test.sh SOURCE_DATA_DIR BUILD_DATA_DIR PROJECT_VERSION
src=$1
build=$2
version=$3
source "$(dirname "$0")/../test_lib.sh"
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need xmllint libxml2-utils
need update-mime-database shared-mime-info

id=org.example.korvel.decoder
desktop=$src/$id.desktop
metainfo=$src/$id.metainfo.xml
mime=$src/korvel.xml

# Hints pass; warnings and errors do not.
desktop-file-validate "$desktop" >"$work/desktop.out" 2>&1
status=$?
if [ $status -eq 0 ] && ! grep -qE ': (warning|error):' "$work/desktop.out"; then pass; else
  fail "desktop-file-validate: $(cat "$work/desktop.out")"; fi
check "appstreamcli validate" -- appstreamcli validate --no-net "$metainfo"
check "xmllint" -- xmllint --noout "$mime"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = "korvel-decoder %F" ] && pass || fail "Exec is '$(key Exec)'"
[ "$(key GenericName)" = "Telemetry Beacon Decoder" ] && pass || fail "GenericName is '$(key GenericName)'"
[ "$(key Categories)" = "HamRadio;Science;" ] && pass || fail "Categories is '$(key Categories)'"
# The launcher finds the icon by the entry's Icon key: one of that name is
# drawn in every size, and nothing else.
icon=$(key Icon)
icons=$(cd "$build/hicolor" && find . -type f | sort)
sizes=$(printf '%s\n' "$icons" | grep -c "^\./[0-9]*x[0-9]*/apps/$icon\.png$")
[ -n "$icon" ] && [ "$sizes" -ge 6 ] && [ "$sizes" -eq "$(printf '%s\n' "$icons" | wc -l)" ] && pass ||
  fail "icons for Icon=$icon: $icons"
# Each picture is a PNG of the size its folder names.
for png in "$build"/hicolor/*/apps/*.png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(od -An -t u1 -j 16 -N 8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  magic=$(od -An -c -j 1 -N 3 "$png" | tr -d ' ')
  [ "$magic" = PNG ] && [ "$size" = "$folder" ] && pass || fail "$png is $magic $size"
done

# The software centre's entry launches this menu entry and lists this
# release.
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" && pass ||
  fail "the metainfo does not launch $id.desktop"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -1)
[ "$newest" = "$version" ] && pass ||
  fail "the newest release in the metainfo is '$newest', the project is at $version: add a <release>"

# Every type the entry opens is known: ours from korvel.xml, the others
# from the system's database. A database built from both maps *.kss to the
# KISS capture.
mkdir -p "$work/mime/packages"
cp "$mime" /usr/share/mime/packages/freedesktop.org.xml "$work/mime/packages/"
check "update-mime-database" -- update-mime-database "$work/mime"
grep -q '^[0-9]*:application/x-kiss-capture:\*\.kss$' "$work/mime/globs2" && pass ||
  fail "*.kss is not a KISS capture: $(grep kss "$work/mime/globs2")"
IFS=';' read -ra types <<<"$(key MimeType)"
[ "${#types[@]}" -eq 2 ] && pass || fail "MimeType lists ${#types[@]} types: $(key MimeType)"
for type in "${types[@]}"; do
  [ -f "$work/mime/${type}.xml" ] && pass || fail "MimeType $type is declared nowhere"
done
finish
