#!/usr/bin/env bash
# Databases SQLite still reads but whose own check fails, made by SQLite and
# then damaged, through "vantrelle /a", "vprobe import", "vprobe
# open-maindb" and "vprobe recover":
# - sector: one 512-byte sector zeroed inside a Messages leaf page;
# - journal: the torn state an unfinished transaction left (its cache spilled
#   part of a b-tree change into the file) beside its journal, whose first 28
#   bytes are zeroed so that SQLite takes the file as it stands;
# - wal: the sector damage in a database read with its write-ahead log.
# "vprobe template-import" reads each too, and tells the damage the same way.
# Each is told as an import in part (exit 1, the pages on standard error,
# "Imported in part" in the case history and on the report's first page);
# the rows SQLite gives are imported, and those of the damaged pages say so
# in their source column. A sound database is told nothing (no false alarm).
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need python3 sqlite3

# The rowids SQLite reads off the pages of Messages its check names (file
# $2): a leaf's rows, and below an interior page the rows of the child a
# named cell leads to (all its children when no cell is named; the child
# right of the cell when its key is out of order, as the check compares a
# key with the least key to its right), in b-tree
# order (the page statistics give each leaf's cells in the order a scan
# reads them).
rows_on_pages() {  # db check-output
  python3 - "$@" <<'EOF'
import re, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
named = {}
for line in open(sys.argv[2]).read().splitlines():
    for m in re.finditer(r"\b[Pp]age (\d+)( cell (\d+))?", line):
        cells = named.setdefault(int(m.group(1)), set())
        cells.add(None if m.group(3) is None else (int(m.group(3)), "out of order" in line))
ids = [r[0] for r in c.execute("select rowid from Messages not indexed")]
given = {i for n, i in enumerate(ids)
         if n == 0 or i > ids[n - 1] or c.execute("select 1 from Messages where rowid = ?", (i,)).fetchone()}
tree = c.execute("select path, pageno, pagetype, ncell from dbstat where name = 'Messages'").fetchall()
below = []
for path, page, kind, n in tree:
    if kind == "internal" and page in named:
        below += [path if cell is None else path + "%03x/" % (cell[0] + cell[1]) for cell in named[page]]
at = 0
for path, page, kind, n in tree:
    if kind != "leaf":
        continue
    if page in named or any(path.startswith(b) for b in below):
        for i in ids[at:at + n]:
            if i in given:
                print(i)
    at += n
EOF
}

# ---- the fixtures ----
cases=(sector journal wal sound)
for c in "${cases[@]}"; do mkdir -p "$work/$c/ev"; done
python3 "$gen/gen_source_db.py" --preset skype-like --rows 3000 --out "$work/sound/ev/main.db" >/dev/null
cp "$work/sound/ev/main.db" "$work/sector/ev/main.db"
cp "$work/sound/ev/main.db" "$work/wal/ev/main.db"
# A leaf of Messages in the middle of its tree, one sector of its cells zeroed.
leaf=$(python3 - "$work/sector/ev/main.db" <<'EOF'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(c.execute("select pageno from dbstat where name = 'Messages' and pagetype = 'leaf' limit 1 offset 190").fetchone()[0])
EOF
)
dd if=/dev/zero of="$work/sector/ev/main.db" bs=512 count=1 seek=$(((leaf - 1) * 8 + 3)) conv=notrunc status=none
# Later messages committed to a log never checkpointed, the same leaf damaged
# in the file (the log's frames hold the tree's right edge, not that leaf).
python3 - "$work/wal/ev/main.db" <<'EOF'
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
for c in range(3):
    con.execute("INSERT INTO Messages (id, author, timestamp, body_xml) VALUES (?, 'wal', 1, 'in the log')", (900000 + c,))
os._exit(0)
EOF
rm -f "$work/wal/ev/main.db-shm"
dd if=/dev/zero of="$work/wal/ev/main.db" bs=512 count=1 seek=$(((leaf - 1) * 8 + 3)) conv=notrunc status=none

python3 "$gen/make_skype_maindb.py" --out "$work/journal/ev/main.db" --messages 3000 >/dev/null
python3 - "$work/journal/ev/main.db" <<'EOF'
import subprocess, sys
child = r'''
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("UPDATE Messages SET body_xml = 'uncommitted ' || body_xml || printf('%.*c', 300, 'x') "
            "WHERE id IN (SELECT id FROM Messages ORDER BY id LIMIT 1000)")
os._exit(0)
'''
subprocess.run([sys.executable, "-c", child, sys.argv[1]], check=True)
EOF
dd if=/dev/zero of="$work/journal/ev/main.db-journal" bs=28 count=1 conv=notrunc status=none

# What SQLite says of each, on a copy of its files: every row read, the check
# failing.
for c in "${cases[@]}"; do
  db="$work/$c/t/main.db"
  mkdir -p "$work/$c/t"
  cp "$work/$c/ev"/main.db* "$work/$c/t/"
  sqlite3 "$db" "select count(*) from ($(rows_sqlite_gives_sql Messages 1))" >"$work/$c/count" 2>&1 ||
    fail "$c: sqlite3 cannot read the messages: $(cat "$work/$c/count")"
  check=$(sqlite3 "$db" 'pragma quick_check' 2>&1)
  if [ $c = sound ]; then [ "$check" = ok ] || fail "$c: SQLite's check fails: $check"
  else [ "$check" != ok ] || fail "$c: SQLite's check passes: the fixture is not damaged"; fi
  # The pages SQLite's check names.
  echo "$check" >"$work/$c/check"
  grep -o 'page [0-9][0-9]*' <<<"$check" | awk '{print $2}' | sort -un >"$work/$c/pages"
done
grep -qx "$leaf" "$work/sector/pages" && grep -qx "$leaf" "$work/wal/pages" ||
  fail "sector, wal: SQLite's check does not name page $leaf"
[ "$(cat "$work/wal/count")" = "$(($(cat "$work/sector/count") + 3))" ] || fail "wal: sqlite3 does not read the log"

for c in "${cases[@]}"; do
  d="$work/$c"
  db="$d/ev/main.db"
  mkdir -p "$d/out"
  before=$(md5sum "$d/ev"/*)
  rc=0
  timeout 300 "$exe" /a "$db" "$d/out/c.oxsdb" "$d/out/r.htm" >"$d/stdout" 2>"$d/stderr" </dev/null || rc=$?
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  vrc=0
  "$VPROBE" import "$db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || vrc=$?
  "$VPROBE" mkcase "$d/out/o.oxsdb" >/dev/null
  orc=0
  (cd "$d/out" && "$VPROBE" open-maindb "$db" --case "$d/out/o.oxsdb") >/dev/null 2>"$d/ostderr" || orc=$?
  rrc=0
  "$VPROBE" recover "$db" --out "$d/out/rec" >/dev/null 2>"$d/rstderr" || rrc=$?
  trc=0
  "$VPROBE" template-import "$db" --templates "$d/out/t.db" --app Skype --file main.db >/dev/null 2>"$d/tstderr" || trc=$?
  [ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "$c: the evidence changed"
  [ "$(sqlite3 -readonly "$d/out/c.oxsdb" 'select count(*) from Messages')" = "$(cat "$d/count")" ] ||
    fail "$c: the case does not hold every row SQLite reads"
  if [ $c = sound ]; then
    [ "$rc/$vrc/$orc/$rrc/$trc" = 0/0/0/0/0 ] ||
      fail "sound: exit $rc/$vrc/$orc/$rrc/$trc: $(cat "$d/stderr" "$d/vstderr" "$d/ostderr" "$d/rstderr" "$d/tstderr")"
    ! grep -q "SQLite's check" "$d/stderr" "$d/vstderr" "$d/ostderr" "$d/rstderr" "$d/tstderr" || fail "sound: a false alarm"
    [ "$(sqlite3 -readonly "$d/out/c.oxsdb" "select count(*) from Messages where source like '%in doubt%'")" = 0 ] ||
      fail "sound: rows marked in doubt"
    continue
  fi
  pages=$(tr '\n' ' ' <"$d/pages")
  first=$(head -1 "$d/pages")
  want="names damage on page(s) $first"
  for run in "/a:$rc:$d/stderr" "import:$vrc:$d/vstderr" "open-maindb:$orc:$d/ostderr" "recover:$rrc:$d/rstderr" \
             "template-import:$trc:$d/tstderr"; do
    IFS=: read -r name code err <<<"$run"
    [ "$code" = 1 ] || fail "$c: $name exit $code"
    grep -qF "$want" "$err" && grep -qF "check of $db" "$err" ||
      fail "$c: $name does not say: check of $db ... $want"$'\n'"$(cat "$err")"
    grep -q "imported in part\|read in part" "$err" || fail "$c: $name does not say the file was read in part"
  done
  if [ $c = sector ]; then
    grep -qE "the rows of messages between rowid [0-9]+ and rowid [0-9]+ could not be read \(SQLite lists [0-9]+ key\(s\) there but gives no row by them \(rowid 0, out of key order\)" "$d/stderr" ||
      fail "sector: /a does not name the rows of the zeroed cells"$'\n'"$(cat "$d/stderr")"
  fi
  if [ $c = journal ]; then
    grep -qF "the rollback journal $db-journal beside it is not one SQLite rolls back" "$d/stderr" ||
      fail "journal: /a does not name the journal SQLite does not take"
  fi
  for case in c v o; do
    sqlite3 -readonly "$d/out/$case.oxsdb" "select Data from Logs" | grep -qF "Imported in part: " ||
      fail "$c: the history of $case.oxsdb does not say the import went in part"
  done
  # The report's first page (of the job, and of a report made later from the case).
  "$VPROBE" report "$d/out/v.oxsdb" "$d/out/v.htm" >/dev/null 2>&1
  for r in "$d/out/r.htm" "$d/out/v.htm"; do
    page=$(head -c 20000 "$r")
    grep -q "This case was imported in part" <<<"$page" && grep -qF "$want" <<<"$page" ||
      fail "$c: the first page of $r does not say the import went in part"
  done
  # The rows of the named pages are marked in their source, and only they.
  rows_on_pages "$d/t/main.db" "$d/check" | sort -n >"$d/doubtful"
  [ -s "$d/doubtful" ] || fail "$c: no row on the named pages $pages"
  sqlite3 -readonly "$d/out/c.oxsdb" "select id from Messages where source like 'in doubt: read from page(s) %' order by id" \
    >"$d/marked"
  cmp -s "$d/doubtful" "$d/marked" ||
    fail "$c: the rows marked are not those of pages $pages"$'\n'"$(diff "$d/doubtful" "$d/marked" | head -5)"
  [ "$(sqlite3 -readonly "$d/out/o.oxsdb" "select count(*) from Messages where source like 'DB (Live) (in doubt: %'")" -gt 0 ] ||
    fail "$c: open-maindb marks no live row of the damaged pages"
done
exit $failed
