#!/usr/bin/env bash
# Every road tells what it did not read, and a case it cannot write, the
# same way: exit 1, the reason on standard error, and for a source read in
# part an "Imported in part" line in the case history that the report's
# first page names; the evidence keeps its bytes.
#  - a case whose journal cannot be made (its opening fails with "No space
#    left on device", injected by strace) fails carving, .dbb import and
#    carving and chatsync whole: the case's tables as they were;
#  - carving a split image whose second segment is missing, an EWF set with
#    a damaged chunk and one whose second segment is cut in half;
#  - a .dbb file cut inside its last record, a .dbb record whose fields are
#    zeroed, a chatsync record whose type field is zeroed;
#  - a flat iPhone backup whose Skype database lost its first 100 bytes:
#    that file is named, and the other Skype database of the backup is not
#    read in its place;
#  - the unattended job over the .dbb folder with the cut record.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

tables() { case_tables "$1"; }
evidence() { find "$@" -type f -print0 | sort -z | xargs -0 md5sum; }
# first_page HTML: the text of the imported-in-part box, when it comes
# before any section of the report.
first_page() {
  python3 - "$1" <<'PY'
import re, sys, html
page = open(sys.argv[1], encoding="utf-8", errors="replace").read()
box = page.find('id="imported-in-part"')
if box < 0 or page[:box].lower().count("<table") > 4:
    sys.exit(1)
end = page.find("</table>", box)
print(html.unescape(re.sub(r"<[^>]+>", " ", page[box:end])))
PY
}
# told NAME CASE ERR WANT...: a road that read its source in part: exit 1
# ($rc), every WANT on standard error, in the case history as imported in
# part, and on the report's first page.
told() {
  local name=$1 case=$2 err=$3 want
  shift 3
  [ "$rc" = 1 ] || fail "$name: exit $rc: $(tail -3 "$err")"
  grep -q "was imported in part" "$err" || fail "$name: standard error does not say imported in part: $(tail -3 "$err")"
  local history
  history=$(sqlite3 -readonly "$case" "select Data from Logs where Data like 'Imported in part: %'")
  "$VPROBE" report "$case" "$work/$name.htm" >/dev/null 2>&1 || fail "$name: no report"
  local box
  box=$(first_page "$work/$name.htm") || fail "$name: the report's first page does not say the import was in part"
  for want; do
    grep -qF -- "$want" "$err" || fail "$name: standard error does not say '$want': $(tail -3 "$err")"
    grep -qF -- "$want" <<<"$history" || fail "$name: the history does not say '$want': $history"
    grep -qF -- "$want" <<<"$box" || fail "$name: the report's first page does not say '$want': $box"
  done
}

mkdir -p "$work/ev"
python3 "$gen/make_carve_image.py" "$work/ev/c.raw" --size 4194304 >/dev/null || { echo "FAIL generator"; exit 1; }
python3 - "$work/ev/dbb.json" "$work/ev/cs.json" <<'PY'
import json, sys
users = [{"kind": "user", "fields": {"SkypeName": "user%d" % i, "FullName": "User %d" % i, "city": "Vigo"}}
         for i in range(5)]
json.dump({"files": [{"name": "user256.dbb", "n": 256, "slots": users}]}, open(sys.argv[1], "w"))
files = [{"path": "g%d/f%d.dat" % (f, f), "mtime": 1400000000 + f,
          "records": [{"type": 2, "entries": [{"name": "user%d.%d" % (f, i), "lan": "10.0.0.%d" % i,
                                                "wan": "81.2.3.%d" % i} for i in range(2)]}]}
         for f in range(2)]
json.dump({"files": files}, open(sys.argv[2], "w"))
PY
python3 "$gen/gen_dbb.py" --spec "$work/ev/dbb.json" --out "$work/ev/dbb" >/dev/null || fail "gen_dbb"
python3 "$gen/make_chatsync.py" "$work/ev/cs.json" "$work/ev/cs" >/dev/null || fail "make_chatsync"
rm "$work/ev/dbb.json" "$work/ev/cs.json"
"$VPROBE" mkcase "$work/base.oxsdb" >/dev/null || fail "no case"
tables "$work/base.oxsdb" >"$work/base.tables"

# ---- a case whose journal cannot be made ----
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  cat "$work/ev/dbb/"*.dbb >"$work/dbb.img"
  for road in "carve image:$work/ev/c.raw" "dbb-carve image:$work/dbb.img" "dbb-import $work/ev/dbb" \
              "chatsync $work/ev/cs"; do
    read -r cmd src <<<"$road"
    c="$work/j-$cmd.oxsdb"
    cp "$work/base.oxsdb" "$c"
    rc=0
    # The journal is made by its folder's descriptor and its bare name.
    strace -f --seccomp-bpf -qq -o /dev/null -e trace=openat,linkat -P "$c-journal" -P "$(basename "$c")-journal" \
      -e inject=openat,linkat:error=ENOSPC \
      "$VPROBE" "$cmd" "$src" --case "$c" >"$work/j.out" 2>"$work/j.err" </dev/null || rc=$?
    [ "$rc" = 1 ] || fail "$cmd with no journal: exit $rc: $(tail -2 "$work/j.err")"
    grep -q "No space left on device\|unable to open" "$work/j.err" || fail "$cmd with no journal: no reason: $(tail -2 "$work/j.err")"
    grep -q "passed over" "$work/j.err" && fail "$cmd with no journal: records passed over for the case's failure"
    tables "$c" | cmp -s - "$work/base.tables" || fail "$cmd with no journal: the case changed"
  done
else
  echo "note: strace cannot trace here, no journal that cannot be made"
fi

# ---- carving sources that do not hold all their bytes ----
ev_before=$(evidence "$work/ev")
mkdir "$work/split"
split -b 1048576 -d -a 3 --numeric-suffixes=1 "$work/ev/c.raw" "$work/split/img."
rm "$work/split/img.002"
cp "$work/base.oxsdb" "$work/split.oxsdb"
rc=0
"$VPROBE" carve "split:$work/split/img.001" --case "$work/split.oxsdb" >/dev/null 2>"$work/split.err" || rc=$?
told split "$work/split.oxsdb" "$work/split.err" "$work/split/img.002 is missing"

if command -v ewfacquire >/dev/null; then
  mkdir "$work/ewf"
  ewfacquire -u -c none -f encase6 -b 64 -S 1048576 -t "$work/ewf/e" -q "$work/ev/c.raw" >/dev/null 2>&1 ||
    fail "ewfacquire"
  cp -r "$work/ewf" "$work/ewfbad" && cp -r "$work/ewf" "$work/ewfcut"
  # A byte in the middle of the second segment's chunks: its checksum fails.
  size=$(stat -c %s "$work/ewfbad/e.E02")
  printf '\xA5\x5A\xA5\x5A' | dd of="$work/ewfbad/e.E02" bs=1 seek=$((size / 2)) conv=notrunc status=none
  truncate -s $((size / 2)) "$work/ewfcut/e.E02"
  for kind in bad cut; do
    cp "$work/base.oxsdb" "$work/ewf$kind.oxsdb"
    rc=0
    "$VPROBE" carve "ewf:$work/ewf$kind/e.E01" --case "$work/ewf$kind.oxsdb" >"$work/ewf$kind.out" 2>"$work/ewf$kind.err" || rc=$?
    [ "$kind" = bad ] && want="bytes not read: read as zeros" || want="not read"
    told "ewf-$kind" "$work/ewf$kind.oxsdb" "$work/ewf$kind.err" "$want"
  done
else
  echo "note: no ewfacquire, no EWF sets"
fi
# A whole source: exit 0, nothing said in part.
cp "$work/base.oxsdb" "$work/whole.oxsdb"
rc=0
"$VPROBE" carve "image:$work/ev/c.raw" --case "$work/whole.oxsdb" >"$work/whole.out" 2>"$work/whole.err" || rc=$?
[ "$rc" = 0 ] || fail "carve of a whole image: exit $rc: $(tail -2 "$work/whole.err")"
[ "$(sqlite3 "$work/whole.oxsdb" "select count(*) from Logs where Data like 'Imported in part: %'")" = 0 ] ||
  fail "carve of a whole image: said in part"
[ "$(evidence "$work/ev")" = "$ev_before" ] || fail "the carving changed the evidence"

# ---- records passed over as damaged ----
cp -r "$work/ev/dbb" "$work/dbbcut"
# Inside the third of the five records.
truncate -s $((264 * 2 + 100)) "$work/dbbcut/user256.dbb"
cp "$work/base.oxsdb" "$work/dbbcut.oxsdb"
rc=0
"$VPROBE" dbb-import "$work/dbbcut" --case "$work/dbbcut.oxsdb" >/dev/null 2>"$work/dbbcut.err" || rc=$?
told dbb-cut "$work/dbbcut.oxsdb" "$work/dbbcut.err" "$work/dbbcut/user256.dbb (cut inside its last record"

cp -r "$work/ev/dbb" "$work/dbbzero"
# The fourth record keeps its signature and length; its fields are zeros.
python3 - "$work/dbbzero/user256.dbb" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[3 * 264 + 8:4 * 264] = bytes(256)
open(p, "wb").write(b)
PY
cp "$work/base.oxsdb" "$work/dbbzero.oxsdb"
rc=0
"$VPROBE" dbb-import "$work/dbbzero" --case "$work/dbbzero.oxsdb" >/dev/null 2>"$work/dbbzero.err" || rc=$?
told dbb-zero "$work/dbbzero.oxsdb" "$work/dbbzero.err" "1 record passed over as damaged"
[ "$(sqlite3 "$work/dbbzero.oxsdb" "select count(*) from Contacts")" = 4 ] || fail "dbb-zero: not 4 contacts"

cp -r "$work/ev/cs" "$work/cszero"
f=$(find "$work/cszero" -name f0.dat)
printf '\0\0\0\0' | dd of="$f" bs=1 seek=40 conv=notrunc status=none
cp "$work/base.oxsdb" "$work/cszero.oxsdb"
rc=0
"$VPROBE" chatsync "$work/cszero" --case "$work/cszero.oxsdb" >/dev/null 2>"$work/cszero.err" || rc=$?
told chatsync-zero "$work/cszero.oxsdb" "$work/cszero.err" "its type field is zeroed"
[ "$(sqlite3 "$work/cszero.oxsdb" "select count(*) from decodedchatsync")" = 2 ] || fail "chatsync-zero: not the other file's 2 rows"

# ---- a backup whose Skype database lost its first 100 bytes ----
skype=$(python3 "$gen/make_iphone_backup.py" "$work/bk" --messages 200) || fail "make_iphone_backup"
skype=$(tail -1 <<<"$skype")
[ -f "$work/bk/$skype" ] || skype=$(basename "$skype")
python3 "$gen/make_skype_maindb.py" --out "$work/bk/0000000000000000000000000000000000000000" --messages 5 >/dev/null
dd if=/dev/zero of="$work/bk/$skype" bs=100 count=1 conv=notrunc status=none
cp "$work/base.oxsdb" "$work/bk.oxsdb"
bk_before=$(evidence "$work/bk")
rc=0
"$VPROBE" ibackup "$work/bk" --case "$work/bk.oxsdb" >/dev/null 2>"$work/bk.err" || rc=$?
[ "$rc" = 1 ] || fail "backup: exit $rc"
grep -qF "$work/bk/$skype" "$work/bk.err" || fail "backup: the Skype database is not named: $(tail -3 "$work/bk.err")"
[ "$(sqlite3 "$work/bk.oxsdb" "select count(*) from Messages")" = 0 ] || fail "backup: another database was read in its place"
tables "$work/bk.oxsdb" | cmp -s - "$work/base.tables" || fail "backup: the case changed"
[ "$(evidence "$work/bk")" = "$bk_before" ] || fail "backup: the evidence changed"

# ---- the unattended job ----
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  rc=0
  (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
   timeout 120 "$exe" /a "$work/dbbcut" "$work/job.oxsdb" "$work/job.htm" >"$work/job.out" 2>"$work/job.err" </dev/null) || rc=$?
  [ "$rc" = 1 ] || fail "job: exit $rc"
  grep -q "was imported in part" "$work/job.err" || fail "job: $(cat "$work/job.err")"
  box=$(first_page "$work/job.htm") || fail "job: the report's first page does not say the import was in part"
  grep -qF "cut inside its last record" <<<"$box" || fail "job: the report's first page: $box"
  [ ! -s "$work/job.out" ] || fail "job: '1' on standard output of a job read in part"
fi
exit $failed
