#!/usr/bin/env bash
# Every road records in the case each file it read, and no later output of
# the case goes over or into one of them: every segment of a split image and
# of an EWF set (carve, dbb-carve), and every name the set's reader would
# take as one more segment (set.E04, set.e05, img.099 before they exist),
# the image of a .dbb carve, the folder of
# an iPhone backup (its Manifest.plist included), a chatsync folder, a .dbb
# folder. A case over a source or inside a folder it reads is refused on
# every road before anything is made or locked there. Each refusal: exit 1,
# the reason on standard error, the planted or source file unchanged (MD5);
# ewfverify still passes on the set and a case beside it is still made.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 md5sum split
mkdir -p "$work/S" "$work/W" "$work/I" "$work/C" "$work/out"
python3 "$gen/make_carve_image.py" "$work/img.raw" >/dev/null || fail "no image"
split -b 300000 -d -a 3 --numeric-suffixes=1 "$work/img.raw" "$work/S/img." || fail "no split set"
python3 "$gen/make_ewf_set.py" "$work/W/set" 3 >/dev/null || fail "no EWF set"
rm -f "$work/W/set.raw"
cp "$work/img.raw" "$work/I/img.raw"
python3 "$gen/make_iphone_backup.py" "$work/B" >/dev/null || fail "no backup"
python3 "$gen/make_sample.py" --dbb "$work/D" >/dev/null || fail "no .dbb folder"
echo "a chatsync file" >"$work/C/notes.dat"
[ -e "$work/S/img.003" ] || fail "the split set has fewer than three segments"

md5() {  # a file, or every file of a folder
  if [ -d "$1" ]; then (cd "$1" && find . -type f | sort | xargs -d '\n' md5sum) | md5sum | cut -d' ' -f1
  else md5sum <"$1" | cut -d' ' -f1; fi
}
listing() { (cd "$work" && find S W I B D C | sort); }

# ---- the roads that read the sources ----
made() {  # what, vprobe arguments...
  local what=$1
  shift
  "$VPROBE" "$@" >/dev/null 2>"$work/err" || fail "$what: $(cat "$work/err")"
}
made "carve of a split set" carve "split:$work/S/img.001" --case "$work/split.oxsdb"
made "carve of an EWF set" carve "ewf:$work/W/set.E01" --case "$work/ewf.oxsdb"
made ".dbb carve of an image" dbb-carve "image:$work/I/img.raw" --case "$work/dbbcarve.oxsdb"
"$VPROBE" mkcase "$work/backup.oxsdb" >/dev/null && made "iPhone backup" ibackup "$work/B" --case "$work/backup.oxsdb"
"$VPROBE" mkcase "$work/chatsync.oxsdb" >/dev/null && made "chatsync" chatsync "$work/C" --case "$work/chatsync.oxsdb"
made ".dbb folder" dbb-import "$work/D" --case "$work/dbb.oxsdb"
names_before=$(listing)

# ---- every later output of the case is refused over or into them ----
# case|command|output|file whose MD5 must stay
while IFS='|' read -r case cmd output kept; do
  [ -z "$case" ] && continue
  what="$cmd of $case.oxsdb to $output"
  output="$work/$output"
  kept="$work/$kept"
  before=$(md5 "$kept")
  rc=0
  if [ "$cmd" = export ]; then
    "$VPROBE" export "$work/$case.oxsdb" "$output" --csv >/dev/null 2>"$work/err" || rc=$?
  else
    "$VPROBE" "$cmd" "$work/$case.oxsdb" "$output" >/dev/null 2>"$work/err" || rc=$?
  fi
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  grep -q "evidence" "$work/err" || fail "$what: no reason given: $(cat "$work/err")"
  [ "$(md5 "$kept")" = "$before" ] || fail "$what: $kept changed"
done <<'TABLE'
split|report|S/img.001|S/img.001
split|report|S/img.002|S/img.002
split|timeline|S/img.003|S/img.003
ewf|report|W/set.E01|W/set.E01
ewf|report|W/set.E02|W/set.E02
ewf|timeline|W/set.E03|W/set.E03
ewf|report|W/set.E04|W/set.E01
ewf|timeline|W/set.e05|W/set.E02
ewf|export|W/set.EAB|W/set.E01
ewf|report|W/set.E09/r.htm|W/set.E01
split|report|S/img.099|S/img.001
split|export|S/img.4|S/img.001
dbbcarve|report|I/img.raw|I/img.raw
dbbcarve|timeline|I/img.raw|I/img.raw
backup|report|B/Manifest.plist|B/Manifest.plist
backup|timeline|B/Info.plist|B/Info.plist
backup|report|B/r.htm|B/Manifest.plist
backup|export|B/grids|B/Manifest.plist
chatsync|report|C/r.htm|C/notes.dat
chatsync|report|C/notes.dat|C/notes.dat
dbb|export|D|D/.
TABLE
[ "$(listing)" = "$names_before" ] || fail "something was written among the sources: $(diff <(echo "$names_before") <(listing))"
# A report of its own is still written.
"$VPROBE" report "$work/backup.oxsdb" "$work/out/r.htm" >/dev/null 2>"$work/err" || fail "a plain report failed: $(cat "$work/err")"

# ---- a case over a source or inside a folder it reads ----
"$VPROBE" mkcase "$work/B/inside.oxsdb" >/dev/null && "$VPROBE" mkcase "$work/C/inside.oxsdb" >/dev/null \
  || fail "the cases inside the folders were not made"
names_before=$(listing)
# road|arguments (the case last)|file whose MD5 must stay
while IFS='|' read -r road source case kept; do
  [ -z "$road" ] && continue
  what="$road of $source into $case"
  before=$(md5 "$work/$kept")
  rc=0
  "$VPROBE" "$road" "${source/@/$work/}" --case "$work/$case" >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  grep -q "lies inside the folder it reads\|is the evidence\|segment of the evidence set" "$work/err" || fail "$what: no reason given: $(cat "$work/err")"
  [ "$(md5 "$work/$kept")" = "$before" ] || fail "$what: $kept changed"
  [ "$(listing)" = "$names_before" ] || fail "$what: something was made among the sources: $(diff <(echo "$names_before") <(listing))"
done <<'TABLE'
dbb-import|@D|D/new.oxsdb|D/.
ibackup|@B|B/inside.oxsdb|B/Manifest.plist
chatsync|@C|C/inside.oxsdb|C/notes.dat
carve|split:@S/img.001|S/img.002|S/img.002
carve|ewf:@W/set.E01|W/set.E02-journal|W/set.E02
carve|ewf:@W/set.E01|W/set.E04|W/set.E01
carve|split:@S/img.001|S/img.050|S/img.001
dbb-carve|image:@I/img.raw|I/img.raw-journal|I/img.raw
dbb-carve|image:@I/img.raw|I/img.raw|I/img.raw
TABLE

# ---- the sets read as before, and a case beside them is still made ----
"$VPROBE" carve "ewf:$work/W/set.E01" --case "$work/W/beside.oxsdb" >/dev/null 2>"$work/err" \
  || fail "a case beside the EWF set was refused: $(cat "$work/err")"
if command -v ewfverify >/dev/null; then
  ewfverify -q "$work/W/set.E01" >"$work/err" 2>&1 || fail "ewfverify fails on the set: $(cat "$work/err")"
fi
"$VPROBE" cat "split:$work/S/img.001" | cmp -s - "$work/img.raw" || fail "the split set no longer reads as the image"
exit $failed
