#!/bin/bash
# The SQLite carver over a raw image with Skype pages at chosen offsets (one
# straddling a 640 KiB block boundary), over the same image as an E01 set
# made by ewfacquire and, where loop devices can be attached, as a read-only
# loop device: every embedded record comes back once, into its own case
# table, with an ofs whose bytes in the source are the record; all three
# sources give the same rows, also when the E01 set has a damaged chunk
# (which the summary counts). Databases of 1024, 8192 and 65536-byte pages
# at sectors that are not multiples of 4096 carve whole.
# A sparse image puts a record past 4 GiB. The
# clean-up removes carved copies of imported rows and keeps a deleted message
# that shares its second with another.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
command -v sqlite3 >/dev/null || skip "sqlite3 not installed"
gen="${VT_SOURCE_DIR:-.}/tools/fixtures/make_carve_image.py"

work=$(mktemp -d)
loopdev=""
cleanup() {
    [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/home/data" HOME="$work/home" XDG_DOCUMENTS_DIR="$work/home/docs"  # the home folder apart from the evidence
mkdir -p "$HOME"

img="$work/img.raw"
python3 "$gen" "$img"
before=$(md5sum <"$img")

# Rows of the carved tables, every column but the row id, in a fixed order.
dump() {
    sqlite3 "$1" "
      select 'messages', ofs, time, author, authordisplayname, DialogPartner, Message, tag, acolour, dcolour, source from messages
      union all select 'chats', ofs, Time, DialogPartner, FriendlyName, Posters, Participants, ActiveMembers, ActivityTimeStamp, LastChange, source from chats
      union all select 'contacts', ofs, SkypeName, FullName, LastOnline, lastused, profiletimestamp, phonemobile, Mood_text, displayname, source from contacts
      union all select 'sms', ofs, time, TargetNumbers, Message, Status, Price, Currency, null, null, source from sms
      union all select 'transfer', ofs, StartTime, FinishTime, PartnerSkypeName, filename, filepath, filesize, BytesTransferred, Direction, source from transfer
      union all select 'callhistory', ofs, Time, Identity, DisplayName, Type, status, Duration, durationsecs, isconference, source from callhistory
      union all select 'voicemail', ofs, Time, PartnerHandle, PartnerDispname, Path, duration, size, null, null, source from voicemail
      order by 1, 2"
}

# Every oracle cell is a carved row of its own table with its values, its ofs
# holds the cell's bytes in the source, and nothing else was carved.
check_oracle() {  # CASE ORACLE SOURCE STEP
    python3 - "$@" <<'PY'
import json, sqlite3, subprocess, sys, os
case, oracle, source, step = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3], int(sys.argv[4])
tables = dict(Messages="messages", Chats="chats", Contacts="contacts", SMSes="sms", Transfers="transfer",
              Voicemails="voicemail", CallMembers="callhistory")
con = sqlite3.connect(case)
want = {}
for c in oracle["cells"]:
    if step == 4096 and c["page_offset"] % 4096:
        continue  # never examined with a 4096-byte step
    want.setdefault(tables[c["table"]], {})[c["ofs"]] = c
for t in tables.values():
    got = {r[0]: r for r in con.execute(f"select ofs, * from {t}")}
    exp = want.get(t, {})
    if set(got) != set(exp):
        sys.exit(f"{t}: carved at {sorted(got)}, expected {sorted(exp)}")
    for ofs, c in exp.items():
        row = c["row"]
        if t == "messages":
            v = con.execute("select time, author, Message, source from messages where ofs = ?", (ofs,)).fetchone()
            if v != (row["timestamp"], row["author"], row["body_xml"], "deleted/carved"):
                sys.exit(f"message at {ofs}: {v} != {row}")
        cell = bytes.fromhex(c["cell"])
        got_bytes = subprocess.run([os.environ["VPROBE"], "read", source, str(ofs), str(len(cell))],
                                   check=True, capture_output=True).stdout
        if got_bytes != cell:
            sys.exit(f"{t} at {ofs}: the source's bytes there are not the record")
PY
}

out=$("$VPROBE" carve "image:$img" --case "$work/a.oxsdb" --step 512)
echo "image: $out"
case "$out" in "carved=83 failed=0 removed=0 messages=76 chats=1 contacts=2 sms=1 transfer=1 callhistory=1 voicemail=1") ;; *) fail "image summary: $out" ;; esac
check_oracle "$work/a.oxsdb" "$img.json" "image:$img" 512 || fail "image rows"
[ -s "$XDG_DATA_HOME/Orlenby/Vantrelle/sigs.OXDBDEF" ] || fail "no default signature file written"

# The file command steps 512 bytes like the others (its default); with a
# 4096-byte step the straddling page and the pages of other sizes at other
# sectors are not examined.
"$VPROBE" carve "image:$img" --case "$work/step4096.oxsdb" --step 4096 >/dev/null
check_oracle "$work/step4096.oxsdb" "$img.json" "image:$img" 4096 || fail "step 4096 rows"

if command -v ewfacquire >/dev/null; then
    ewfacquire -u -t "$work/img" -c fast -S 1G -q "$img" >/dev/null 2>&1 || fail "ewfacquire failed"
    "$VPROBE" carve "ewf:$work/img.E01" --case "$work/e.oxsdb" --step 512 >/dev/null
    diff <(dump "$work/a.oxsdb") <(dump "$work/e.oxsdb") || fail "E01 set carves other rows than the image"
    # A damaged chunk (in the random data between the pages) is zero-filled
    # by the source and the carve goes on to the end of the set.
    python3 -c "
import sys
b = bytearray(open(sys.argv[1], 'rb').read()); o = len(b) // 2
b[o:o + 64] = bytes(64); open(sys.argv[2], 'wb').write(b)" "$work/img.E01" "$work/bad.E01"
    "$VPROBE" cat "ewf:$work/bad.E01" | cmp -s - "$img" && fail "the damaged set reads like the image"
    # It keeps every row outside the chunk, and the run is one read in part:
    # exit 1.
    rc=0
    out=$("$VPROBE" carve "ewf:$work/bad.E01" --case "$work/bad.oxsdb" --step 512 2>"$work/bad.err") || rc=$?
    [ "$rc" = 1 ] || fail "a damaged set carved with exit $rc"
    diff <(dump "$work/a.oxsdb") <(dump "$work/bad.oxsdb") || fail "a damaged chunk lost rows outside it"
    # The summary counts the unreadable range it met, and says so.
    case "$out" in *" unreadable=1 bytes="[1-9]*) ;; *) fail "damaged set summary: $out" ;; esac
    grep -q "Unreadable ranges met: 1 " "$work/bad.err" || fail "no unreadable-range warning: $(cat "$work/bad.err")"
else
    echo "note: ewfacquire missing, E01 case not run"
fi

if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && loopdev=$(losetup -f --show -r "$img" 2>/dev/null); then
    "$VPROBE" carve "disk:$loopdev" --case "$work/d.oxsdb" --step 512 >/dev/null
    diff <(dump "$work/a.oxsdb") <(dump "$work/d.oxsdb") || fail "loop device carves other rows than the image"
    losetup -d "$loopdev"; loopdev=""
else
    loopdev=""
    echo "note: loop devices not available, loop case not run"
fi

# Clean-up: an imported copy of two messages (one of the two that share a
# second) and of one contact. Their carved copies go; the other message of
# that second stays; imported rows and their tags are untouched.
"$VPROBE" carve "image:$work/home/data/Orlenby/Vantrelle/sigs.OXDBDEF" --case "$work/c.oxsdb" >/dev/null
sqlite3 "$work/c.oxsdb" "
  insert into messages (tag, author, Message, time, ofs, source) values
    (1, 'gen.beringer', 'need to know if you got it this time.', 1375219631, 5, 'main.db'),
    (0, 'european.bbq.competitor', 'it''s \"fine\" -- ''yes''', 1375219691, 6, 'main.db');
  insert into contacts (tag, SkypeName, LastOnline, lastused, profiletimestamp, source)
    values (1, 'european.bbq.competitor', 1375214631, 1375215631, 1375129631, 'main.db');"
out=$("$VPROBE" carve "image:$img" --case "$work/c.oxsdb" --step 512)
echo "clean-up: $out"
case "$out" in *"removed=3 "*"messages=74 "*"contacts=1 "*) ;; *) fail "clean-up summary: $out" ;; esac
left=$(sqlite3 "$work/c.oxsdb" "select count(*) from messages where source = 'deleted/carved' and time = 1375219691")
[ "$left" = 1 ] || fail "the carved message sharing its second was removed ($left left)"
kept=$(sqlite3 "$work/c.oxsdb" "select group_concat(tag || ':' || ofs) from (select tag, ofs from messages where source = 'main.db' order by ofs)")
[ "$kept" = "1:5,0:6" ] || fail "imported rows changed: $kept"

[ "$(md5sum <"$img")" = "$before" ] || fail "the image changed"

# Past 4 GiB (sparse image): the record keeps its exact 64-bit offset.
big="$work/big.raw"
python3 "$gen" "$big" --big
"$VPROBE" carve "image:$big" --case "$work/big.oxsdb" --step 512 >/dev/null
check_oracle "$work/big.oxsdb" "$big.json" "image:$big" 512 || fail "rows of the image past 4 GiB"
far=$(sqlite3 "$work/big.oxsdb" "select ofs from messages where Message = 'far beyond 4 GiB'")
[ "$far" -gt 4294967296 ] || fail "far record at $far"
echo "OK"
