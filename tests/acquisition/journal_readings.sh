#!/usr/bin/env bash
# Whose damage, and which reading, beside a hot journal made by SQLite:
# - a whole journal beside a database with a zeroed sector on a page the
#   journal does not hold: the database's damage, named by its page, read in
#   part (exit 1) with every row SQLite gives after its own rollback of a copy;
#   never "the rollback journal ... is damaged";
# - a journal whose rollback stops at a header that lost only its first byte
#   (one damaged byte), where the database passes SQLite's integrity check
#   with and without the records behind it: SQLite's reading, and the doubt
#   (records and pages left out, both explanations) told as a reading in
#   part: exit 1, standard error, the case history and the report's first
#   page; on the recovery road too;
# - such a journal where only the reading with the records behind that header
#   passes (SQLite's leaves a rebuilt tree malformed): both roads read that
#   committed state, told as a reading in part (exit 1, standard error,
#   history); its live rows are those SQLite gives from a copy with the byte
#   put back;
# - a hot journal whose first header lost only its first byte (SQLite then
#   takes it for none and reads the unfinished transaction's pages): the
#   reading with the byte put back is taken where it passes SQLite's check,
#   told as a reading in part on every channel, the case's messages those
#   SQLite gives from the undamaged files, on both roads;
# - such a journal whose rollback, with that byte put back, ends again at a
#   later header that lost its first byte (where the contacts' page is saved)
#   and whose database then passes the check holding the unfinished
#   transaction's contact names: that reading is not whole either, so neither
#   road reads it as the committed state (exit 1, the second stop named).
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3
. "$src_dir/tests/support/damaged_side_files.bash"

sqlite_rows() {  # folder -> the messages and chats SQLite reads on a copy of its files (rolled back)
  rm -rf "$work/t" && mkdir "$work/t" && cp "$1"/main.db* "$work/t/"
  sqlite3 "$work/t/main.db" "$(rows_sqlite_gives_sql Messages "id, author, timestamp, replace(body_xml, char(10), '')");
    select count(*) from ($(rows_sqlite_gives_sql Chats 1))"
}
case_rows() { sqlite3 -readonly "$1" "select id, author, time, Message from Messages order by id; select count(*) from Chats"; }

# ---- a whole journal, the database damaged on a page it does not hold (the chats') ----
d="$work/own"
mkdir -p "$d/ev" "$d/out"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 600 >/dev/null
python3 - "$d/ev/main.db" <<'EOF'
import os, sqlite3, struct, subprocess, sys
db = sys.argv[1]
# A transaction that changes the contacts and fills a new table (its cache
# spills), killed before it ends.
subprocess.run([sys.executable, "-c", """
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("UPDATE Contacts SET skypename = skypename || '.changed'")
con.execute("CREATE TABLE Later (x)")
con.executemany("INSERT INTO Later VALUES (?)", [("later %d " % i + "l" * 400,) for i in range(200)])
os._exit(0)
""", db], check=True)
j = open(db + "-journal", "rb").read()
sector, page = struct.unpack(">II", j[20:28])
saved = {struct.unpack(">I", j[o:o + 4])[0] for o in range(sector, len(j) - page - 7, page + 8)}
con = sqlite3.connect("file:" + db + "?immutable=1", uri=True)
chats = [r[0] for r in con.execute("select pageno from dbstat where name = 'Chats'")]
con.close()
assert j[:8] == bytes.fromhex("d9d505f920a163d7") and len(chats) == 1 and chats[0] not in saved
victim = chats[0]
with open(db, "r+b") as f:  # the page's last sector, inside its cells
    f.seek(victim * page - 512)
    f.write(bytes(512))
open(os.path.join(os.path.dirname(db), "victim"), "w").write(str(victim))
EOF
victim=$(cat "$d/ev/victim") && rm "$d/ev/victim"
want=$(sqlite_rows "$d/ev")
[ -n "$want" ] || fail "own damage: SQLite reads no messages from the rolled-back copy"
[ "$(sqlite3 "$work/t/main.db" 'PRAGMA quick_check' | head -1)" != ok ] || fail "own damage: SQLite's check passes"
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/err" || rc=$?
[ "$rc" = 1 ] && grep -qF "was imported in part" "$d/err" || fail "own damage: vprobe import exit $rc: $(head -c 600 "$d/err")"
grep -qE "names damage on page\(s\) ([0-9, to]*)?\b$victim\b" "$d/err" || fail "own damage: page $victim is not named: $(head -c 600 "$d/err")"
! grep -qF "the rollback journal $d/ev/main.db-journal is damaged" "$d/err" || fail "own damage: blamed on the journal"
[ "$(case_rows "$d/out/v.oxsdb")" = "$want" ] || fail "own damage: the case's messages are not SQLite's"
history "$d/out/v.oxsdb" | grep -qF "Imported in part: $d/ev/main.db: " || fail "own damage: no 'Imported in part' in the history"
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 1 ] && grep -qE "names damage on page\(s\) ([0-9, to]*)?\b$victim\b" "$d/rstderr" ||
  fail "own damage: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
! grep -qF "is damaged at byte" "$d/rstderr" || fail "own damage: the recovery blames the journal: $(head -c 600 "$d/rstderr")"

# ---- one damaged byte: a rollback stopping at a header that lost its first byte ----
d="$work/byte"
mkdir -p "$d/ev" "$d/out"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 3000 >/dev/null
python3 "$gen/make_hot_journal.py" "$d/ev/main.db" --bodies >/dev/null
python3 "$damage" journal-magic "$d/ev/main.db-journal" 35 >/dev/null
want=$(sqlite_rows "$d/ev")
[ "$(sqlite3 "$work/t/main.db" 'PRAGMA integrity_check')" = ok ] || fail "byte: SQLite's reading fails its check"
left=$(sqlite3 "$work/t/main.db" "select count(*) from Messages where body_xml = upper(body_xml) and body_xml != lower(body_xml)")
[ "$left" -gt 0 ] || fail "byte: SQLite's rollback restores every body"
doubt="SQLite's rollback ends at byte"
explain="either that header is an earlier transaction's"
before=$(md5sum "$d/ev"/*)
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 1 ] && grep -qF "was imported in part" "$d/stderr" || fail "byte: job exit $rc: $(head -c 600 "$d/stderr")"
grep -qF "$doubt" "$d/stderr" && grep -qF "$explain" "$d/stderr" && grep -qE "leaves out [0-9]+ whole record\(s\) saving [0-9]+ page\(s\)" "$d/stderr" ||
  fail "byte: the job does not tell the doubt: $(head -c 600 "$d/stderr")"
[ "$(case_rows "$d/out/c.oxsdb")" = "$want" ] || fail "byte: the job's messages are not SQLite's"
history "$d/out/c.oxsdb" | grep -F "Imported in part: $d/ev/main.db: " | grep -qF "$explain" ||
  fail "byte: the job's history does not tell the doubt"
first_page_tells "$d/out/r.htm" "$explain" || fail "byte: the doubt is not in the report's imported-in-part box"
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/err" || rc=$?
[ "$rc" = 1 ] && grep -qF "$explain" "$d/err" || fail "byte: vprobe import exit $rc: $(head -c 600 "$d/err")"
[ "$(case_rows "$d/out/v.oxsdb")" = "$want" ] || fail "byte: vprobe import's messages are not SQLite's"
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 1 ] && grep -qF "$explain" "$d/rstderr" || fail "byte: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
history "$d/out/r.oxsdb" | grep -F "Imported in part: $d/ev/main.db: " | grep -qF "$explain" ||
  fail "byte: the recovery's history does not tell the doubt"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "byte: the evidence changed"
[ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "byte: working copies stay: $(ls "$d/out")"

# ---- one damaged byte where only the reading with the records behind it passes ----
d="$work/applied"
mkdir -p "$d/ev" "$d/out" "$d/other" "$d/sqlite"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$d/ev/main.db" --reshape >/dev/null
at=$(python3 "$damage" journal-magic "$d/ev/main.db-journal" 2)
cp "$d/ev"/main.db* "$d/sqlite/" && cp "$d/ev"/main.db* "$d/other/"
python3 - "$d/other/main.db-journal" "$at" <<'EOF'
import sys
path, at = sys.argv[1], int(sys.argv[2])
b = bytearray(open(path, "rb").read())
assert b[at] == 0
b[at] = 0xD9
open(path, "wb").write(b)
EOF
[ "$(sqlite3 "$d/other/main.db" 'PRAGMA integrity_check')" = ok ] || fail "applied: the reading with the byte put back fails its check"
[ "$(sqlite3 "$d/sqlite/main.db" 'PRAGMA integrity_check' 2>&1 | head -1)" != ok ] || fail "applied: SQLite's reading passes its check"
applied="one damaged byte ended SQLite's rollback, and the database is read with them applied"
before=$(md5sum "$d/ev"/*)
rc=0
"$VPROBE" recover "$d/ev/main.db" --out "$d/out" --journal previous >/dev/null 2>"$d/err" || rc=$?
[ "$rc" = 1 ] && grep -qF "$applied" "$d/err" || fail "applied: vprobe recover exit $rc: $(head -c 600 "$d/err")"
python3 "$gen/recovery_truth.py" compare-live --source "$d/other/main.db" --work "$d/out/main.db.temp" --same-tables \
  >"$d/cmp" 2>&1 || fail "applied: the recovery's live rows are not the reading that passes:"$'\n'"$(cat "$d/cmp")"
[ "$(ls -A "$d/out")" = main.db.temp ] || fail "applied: the recovery left: $(ls -A "$d/out")"
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 1 ] && grep -qF "$applied" "$d/rstderr" || fail "applied: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
history "$d/out/r.oxsdb" | grep -F "Imported in part: " | grep -qF "$applied" ||
  fail "applied: the recovery's history does not say which reading"
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/verr" || rc=$?
[ "$rc" = 1 ] && grep -qF "$applied" "$d/verr" && grep -qF "was imported in part" "$d/verr" ||
  fail "applied: vprobe import exit $rc: $(head -c 600 "$d/verr")"
[ "$(case_rows "$d/out/v.oxsdb")" = "$(sqlite_rows "$d/other")" ] ||
  fail "applied: vprobe import's messages are not the reading that passes"
rm -f "$d/out/v.oxsdb"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "applied: the evidence changed"
[ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "applied: working copies stay: $(ls "$d/out")"

# ---- a hot journal whose first header lost only its first byte ----
# make_hot_journal.py's transaction (inserts, body changes, deletes, spilled),
# and one rewriting every body in place; SQLite reads the file as it stands.
for shape in inserts bodies; do
  d="$work/first-$shape"
  mkdir -p "$d/ev" "$d/out" "$d/whole"
  python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 1200 >/dev/null
  python3 "$gen/make_hot_journal.py" "$d/ev/main.db" $([ "$shape" = bodies ] && echo --bodies) >/dev/null
  cp "$d/ev"/main.db* "$d/whole/"
  [ "$(python3 "$damage" journal-magic "$d/ev/main.db-journal" 0)" = 0 ] || fail "first-$shape: not the first header"
  want=$(sqlite_rows "$d/whole")
  [ "$(sqlite_rows "$d/ev")" != "$want" ] || fail "first-$shape: SQLite reads the committed state anyway"
  first="its first header's magic lacks only its first byte"
  before=$(md5sum "$d/ev"/*)
  job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
  [ "$rc" = 1 ] && grep -qF "$first" "$d/stderr" && grep -qF "was imported in part" "$d/stderr" ||
    fail "first-$shape: job exit $rc: $(head -c 600 "$d/stderr")"
  [ "$(case_rows "$d/out/c.oxsdb")" = "$want" ] || fail "first-$shape: the job's messages are not the committed state's"
  history "$d/out/c.oxsdb" | grep -F "Imported in part: $d/ev/main.db: " | grep -qF "$first" ||
    fail "first-$shape: the job's history does not tell it"
  first_page_tells "$d/out/r.htm" "$first" || fail "first-$shape: not in the report's imported-in-part box"
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/err" || rc=$?
  [ "$rc" = 1 ] && grep -qF "$first" "$d/err" || fail "first-$shape: vprobe import exit $rc: $(head -c 600 "$d/err")"
  [ "$(case_rows "$d/out/v.oxsdb")" = "$want" ] || fail "first-$shape: vprobe import's messages are not the committed state's"
  recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
  [ "$rc" = 1 ] && grep -qF "$first" "$d/rstderr" && ! grep -qF "that SQLite lists are not in the case" "$d/rstderr" ||
    fail "first-$shape: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
  history "$d/out/r.oxsdb" | grep -F "Imported in part: $d/ev/main.db: " | grep -qF "$first" ||
    fail "first-$shape: the recovery's history does not tell it"
  [ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "first-$shape: the evidence changed"
  [ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "first-$shape: working copies stay"
done

# ---- that reading stops again: no committed state ----
d="$work/again"
mkdir -p "$d/ev" "$d/out" "$d/rout"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$d/ev/main.db" --reshape-contacts >/dev/null
python3 "$damage" journal-magic "$d/ev/main.db-journal" -1 >/dev/null
python3 "$damage" journal-magic "$d/ev/main.db-journal" 2 >/dev/null
before=$(md5sum "$d/ev"/*)
again="with that byte put back SQLite's rollback ends again"
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/err" || rc=$?
[ "$rc" = 1 ] && grep -qF "$again" "$d/err" && ! grep -qF "$applied" "$d/err" ||
  fail "again: vprobe import exit $rc: $(head -c 600 "$d/err")"
[ "$(sqlite3 -readonly "$d/out/v.oxsdb" "select count(*) from Contacts where FullName like '%UNCOMMITTED%'")" = 0 ] ||
  fail "again: the import holds the unfinished transaction's contact names"
rc=0
"$VPROBE" recover "$d/ev/main.db" --out "$d/rout" --journal previous >/dev/null 2>"$d/rerr" || rc=$?
[ "$rc" = 1 ] && grep -qF "$again" "$d/rerr" && ! grep -qF "$applied" "$d/rerr" ||
  fail "again: vprobe recover exit $rc: $(head -c 600 "$d/rerr")"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "again: the evidence changed"

echo ok
