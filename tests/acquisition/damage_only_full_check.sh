#!/usr/bin/env bash
# Damage of the real Skype fixture that SQLite's quick check does not see or
# that costs no row, through "vantrelle /a" and "vprobe import":
# - overflow: an overflow page of a Contacts row zeroed. The quick check
#   passes; the full check finds the row no longer gives its index entry
#   ("row 2 missing from index IX_Contacts_buddystatus"). The row is imported
#   marked in doubt (found by its place in SQLite's scan), and the import is
#   a reading in part: exit 1, standard error, history, report's first page.
# - index: an index page filled with 0xFF. Every table reads as the sound
#   file's: the damage is told as the index's on standard error, in the
#   history and on the report's first page, and the import stands whole
#   (exit 0, not "imported in part", the job not failed).
# - dropped: a Messages row taken out of its leaf as SQLite frees a cell.
#   Every index still names it ("wrong # of entries"): the table lost a row,
#   which is no damage of the indexes alone (exit 1, never "without loss").
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need python3 sqlite3
fixture="${VT_SHARED_FIXTURES:-/work/shared/fixtures}/skype/plaso_skype_main.db"
[ -f "$fixture" ] || { echo "no fixture $fixture"; exit 77; }

# damage DB PAGE BYTE: fills page PAGE of DB with BYTE.
damage() {
  python3 - "$@" <<'EOF'
import sqlite3, sys
db, page, byte = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = sqlite3.connect(db).execute("pragma page_size").fetchone()[0]
with open(db, "r+b") as f:
    f.seek((page - 1) * size)
    f.write(bytes([byte]) * size)
EOF
}

run() {  # case: runs the job and the import on $work/$1/ev/main.db
  local d="$work/$1" rc=0 vrc=0
  mkdir -p "$d/out"
  timeout 300 "$exe" /a "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm" >"$d/stdout" 2>"$d/stderr" </dev/null || rc=$?
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || vrc=$?
  echo "$rc/$vrc"
}

for c in sound overflow index; do mkdir -p "$work/$c/ev"; cp "$fixture" "$work/$c/ev/main.db"; done
damage "$work/overflow/ev/main.db" 84 0
damage "$work/index/ev/main.db" 30 255
[ "$(sqlite3 "$work/overflow/ev/main.db" 'pragma quick_check')" = ok ] || fail "overflow: the quick check sees the damage"
ic=$(sqlite3 "$work/overflow/ev/main.db" 'pragma integrity_check')
[[ "$ic" =~ ^row\ ([0-9]+)\ missing\ from\ index\ IX_Contacts_buddystatus$ ]] ||
  fail "overflow: SQLite's integrity check says $ic"
place=${BASH_REMATCH[1]:-0}

[ "$(run sound)" = 0/0 ] || fail "sound: exit $(cat "$work/sound/stderr" "$work/sound/vstderr")"
! grep -q "SQLite's check" "$work/sound/stderr" "$work/sound/vstderr" || fail "sound: a false alarm"

# ---- overflow ----
d="$work/overflow"
codes=$(run overflow)
[ "$codes" = 1/1 ] || fail "overflow: exit $codes (job/import), not 1/1"
# The row in question: the one at that place of SQLite's scan, by its rowid.
rowid=$(sqlite3 "$d/ev/main.db" "select rowid from Contacts not indexed limit 1 offset $((place - 1))")
for err in "$d/stderr" "$d/vstderr"; do
  grep -qF "row $place missing from index IX_Contacts_buddystatus" "$err" && grep -q "imported in part" "$err" ||
    fail "overflow: $err does not tell the damage as a reading in part"$'\n'"$(cat "$err")"
done
for case in c v; do
  db="$d/out/$case.oxsdb"
  marked=$(sqlite3 -readonly "$db" "select group_concat(id) from Contacts where source like 'in doubt: %IX_Contacts_buddystatus%'")
  [ "$marked" = "$rowid" ] || fail "overflow: $case.oxsdb marks contact(s) '$marked' in doubt, not $rowid"
  # Every contact SQLite gives is in the case (by rowid), the others unmarked.
  for id in $(sqlite3 "$d/ev/main.db" "select rowid from Contacts"); do
    [ "$(sqlite3 -readonly "$db" "select count(*) from Contacts where id = $id")" = 1 ] ||
      fail "overflow: contact $id is not in $case.oxsdb"
  done
  sqlite3 -readonly "$db" "select Data from Logs" | grep -q "^Imported in part: .*row $place missing from index" ||
    fail "overflow: the history of $case.oxsdb does not say the import went in part"
done
grep -q "This case was imported in part" "$d/out/r.htm" && grep -qF "IX_Contacts_buddystatus" "$d/out/r.htm" ||
  fail "overflow: the report's first page does not tell the reading in part"

# ---- index ----
d="$work/index"
codes=$(run index)
[ "$codes" = 0/0 ] || fail "index: exit $codes (job/import), not 0/0"$'\n'"$(cat "$d/stderr")"
for err in "$d/stderr" "$d/vstderr"; do
  grep -qF "the index IX_Calls_is_unseen_missed of table Calls is damaged" "$err" &&
    grep -qF "the damage is the index's alone: no row is missing or in doubt" "$err" ||
    fail "index: $err does not tell the index's damage"$'\n'"$(cat "$err")"
  ! grep -qi "in part\|failed" "$err" || fail "index: $err tells a reading in part or a failure"$'\n'"$(cat "$err")"
done
for case in c v; do
  log=$(sqlite3 -readonly "$d/out/$case.oxsdb" "select Data from Logs")
  grep -q "^Found without loss: .*IX_Calls_is_unseen_missed" <<<"$log" ||
    fail "index: the history of $case.oxsdb does not tell the index's damage"
  ! grep -q "^Imported in part: \|Command line job failed" <<<"$log" ||
    fail "index: the history of $case.oxsdb says the import went in part or failed"
  # Every table equals the sound file's import, but for the file the rows
  # name and the time the case was made.
  diff <(case_tables "$work/sound/out/$case.oxsdb" | sed "s#$work/sound/#X/#g; /^'Vantrelle /d") \
       <(case_tables "$d/out/$case.oxsdb" | sed "s#$d/#X/#g; /^'Vantrelle /d") >"$d/diff" ||
    fail "index: the tables of $case.oxsdb differ from the sound file's"$'\n'"$(head -5 "$d/diff")"
done
page=$(head -c 20000 "$d/out/r.htm")
grep -q "Found in the evidence without loss" <<<"$page" && grep -qF "IX_Calls_is_unseen_missed" <<<"$page" ||
  fail "index: the report's first page does not tell the index's damage"
! grep -q "This case was imported in part" <<<"$page" || fail "index: the report's first page says in part"

# ---- dropped ----
d="$work/dropped"
mkdir -p "$d/ev"
dropped=$(python3 "$gen/drop_leaf_cell.py" "$fixture" "$d/ev/main.db" 15) || fail "dropped: no fixture"
sqlite3 "$d/ev/main.db" 'pragma integrity_check' | grep -q "^wrong # of entries in index" ||
  fail "dropped: SQLite's check does not count the index's entries wrong"
codes=$(run dropped)
[ "$codes" = 1/1 ] || fail "dropped: exit $codes (job/import), not 1/1"$'\n'"$(cat "$d/stderr")"
for err in "$d/stderr" "$d/vstderr"; do
  ! grep -q "no row is missing or in doubt" "$err" || fail "dropped: $err says no row is missing"
done
for case in c v; do
  ! sqlite3 -readonly "$d/out/$case.oxsdb" "select Data from Logs" | grep -q "^Found without loss: " ||
    fail "dropped: the history of $case.oxsdb says the damage cost nothing"
done
[ -n "$dropped" ] && [ "$(sqlite3 "$d/ev/main.db" "select count(*) from Messages not indexed where rowid = $dropped")" = 0 ] ||
  fail "dropped: rowid $dropped is still in the table"
exit $failed
