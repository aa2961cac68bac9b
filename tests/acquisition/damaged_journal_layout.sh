#!/usr/bin/env bash
# Hot journals made by SQLite, then damaged in their layout (the journal's
# magic, a sector size that places the records
# elsewhere, a record naming a page past the original size): the plain
# import fails with the byte, nothing put in place; the recovery warns. A
# cut at a segment's end, whose records the walk finds whole, is told as
# damage in the pages SQLite's check names. A header
# that lost only its first byte where SQLite's rollback leaves a malformed
# tree, the rollback with the records behind it sound: that one is imported
# and recovered.
# The evidence's MD5 never changes.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 mkfifo
. "$src_dir/tests/support/damaged_side_files.bash"

# A transaction that rebuilt the tree: a rollback stopping short leaves it malformed.
reshaped="$work/reshaped"
mkdir -p "$reshaped"
python3 "$gen/make_skype_maindb.py" --out "$reshaped/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$reshaped/main.db" --reshape >/dev/null

# ---- damaged hot journals ----
damaged_journal journal-sector 1024
damaged_journal journal-sector 4096
damaged_journal journal-page 1 1 99999

# ---- a header that lost its first byte where SQLite's rollback leaves a malformed tree ----
# and the rollback with the records behind it passes SQLite's integrity check:
# that reading is imported, told as a reading in part (exit 1), on the
# recovery road too.
d="$work/stopped"
mkdir -p "$d/ev" "$d/out"
cp "$reshaped"/main.db* "$d/ev/"
truth_of "$d/ev"
python3 "$damage" journal-magic "$d/ev/main.db-journal" 2 >/dev/null
taken="and the database is read with them applied"
before=$(md5sum "$d/ev"/*)
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 1 ] && grep -qF "$taken" "$d/stderr" || fail "stopped journal: job exit $rc: $(head -c 600 "$d/stderr")"
same_messages "$d/out/c.oxsdb"
history "$d/out/c.oxsdb" | grep -F "Imported in part: " | grep -qF "$taken" ||
  fail "stopped journal: the case history does not say which reading"
first_page_tells "$d/out/r.htm" "$taken" || fail "stopped journal: the reading is not on the report's first page"
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 1 ] && grep -qF "$taken" "$d/rstderr" ||
  fail "stopped journal: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
[ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "stopped journal: working copies stay: $(ls "$d/out")"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "stopped journal: the evidence changed"

# ---- a journal cut at a segment's end: its walk finds every record whole ----
# SQLite's rollback leaves pages the lost records held as the transaction
# wrote them: its check names them, told as damage in those pages of the
# database (exit 1), never as a damaged journal.
d="$work/cut-end"
mkdir -p "$d/ev" "$d/out"
cp "$reshaped"/main.db* "$d/ev/"
python3 "$damage" journal-end "$d/ev/main.db-journal" 2 >/dev/null
pages="names damage on page(s)"
whole="the rollback journal's walk finds every record whole: the damage lies in pages of the database the rollback did not write"
before=$(md5sum "$d/ev"/*)
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 1 ] && grep -qF "$pages" "$d/stderr" && grep -qF "$whole" "$d/stderr" ||
  fail "cut at a segment's end: job exit $rc: $(head -c 600 "$d/stderr")"
! grep -qF "is damaged at byte" "$d/stderr" || fail "cut at a segment's end: told as a damaged journal"
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 1 ] && grep -qF "$pages" "$d/rstderr" && grep -qF "$whole" "$d/rstderr" ||
  fail "cut at a segment's end: open-maindb exit $rc: $(head -c 600 "$d/rstderr")"
[ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "cut at a segment's end: working copies stay"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "cut at a segment's end: the evidence changed"

# ---- a hot journal whose magic is damaged: SQLite takes it for hot and rolls nothing back ----
for at in 0 7; do
  d="$work/magic$at"
  mkdir -p "$d/ev" "$d/out"
  cp "$base"/main.db* "$d/ev/"
  python3 -c 'import sys; p, at = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[at] ^= 1; open(p, "wb").write(b)' \
    "$d/ev/main.db-journal" "$at"
  want="the rollback journal $d/ev/main.db-journal is damaged at byte 0 (its header): the committed state is unknown"
  before=$(md5sum "$d/ev"/*)
  job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
  [ "$rc" = 1 ] && grep -qF "$want" "$d/stderr" || fail "journal magic byte $at: job exit $rc: $(cat "$d/stderr")"
  [ ! -e "$d/out/c.oxsdb" ] && [ ! -e "$d/out/r.htm" ] || fail "journal magic byte $at: a case or report was put in place"
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || rc=$?
  [ "$rc" = 1 ] && grep -qF "$want" "$d/vstderr" || fail "journal magic byte $at: vprobe import exit $rc: $(cat "$d/vstderr")"
  [ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "journal magic byte $at: the evidence changed"
done

echo ok
