#!/usr/bin/env bash
# A leaf of Messages whose last 512-byte sector is zeroed, and on through a
# cell (1,024-byte pages: the cells wholly inside read as key 0, the cell cut
# part way keeps its key and SQLite stops at it). The reader goes on past the
# page once: the work does not grow with the rows before the page (one
# line per place it goes on from, not one per rowid before it), and every
# row SQLite gives by rowid look-up is in the case once, with SQLite's
# values.
set -uo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
export LC_ALL=C

for n in 2000 4000; do
  d="$work/m$n"
  mkdir -p "$d"
  python3 "$gen/make_skype_maindb.py" --out "$d/main.db" --messages $n >/dev/null
  sqlite3 "$d/main.db" "pragma page_size = 1024; vacuum"
  read -r page _ <<<"$(python3 "$gen/damage_btree_page.py" "$d/main.db" Messages leaf cutcell)"
  [ -n "$page" ] || fail "$n: not damaged"
  # The damage is the one meant: SQLite's own scan stops in the page.
  sqlite3 "$d/main.db" "select * from Messages" >/dev/null 2>&1 &&
    fail "$n: SQLite reads the damaged file through"
  "$VPROBE" mkcase "$d/c.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$d/main.db" --case "$d/c.oxsdb" >/dev/null 2>"$d/err" || rc=$?
  [ $rc = 1 ] || fail "$n: exit $rc: $(head -c 800 "$d/err")"
  lines=$(grep -c "SQLite cannot read on in table messages" "$d/err")
  [ "$lines" -ge 1 ] && [ "$lines" -le 3 ] ||
    fail "$n: $lines line(s) of reading on past the damage (one per place expected): $(grep -m3 "cannot read on" "$d/err")"
  ! grep -q "more place(s) of its" "$d/err" || fail "$n: more places read on from than the damaged page: $(grep -m1 "more place(s)" "$d/err")"
  bad=$(python3 - "$d/main.db" "$d/c.oxsdb" $n <<'PY'
import sqlite3, sys
src = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
want = {}
for r in range(0, int(sys.argv[3]) + 100):
    try:
        row = src.execute("select id, typeof(timestamp), timestamp, body_xml from Messages where rowid = ?", (r,)).fetchone()
    except sqlite3.DatabaseError:
        continue
    if row:
        want[row[0]] = row
got = {}
twice = []
for row in sqlite3.connect("file:%s?mode=ro" % sys.argv[2], uri=True).execute(
        "select id, typeof(Time), Time, Message from Messages"):
    if row[0] in got:
        twice.append(row[0])
    got[row[0]] = row
out = []
if twice:
    out.append("ids twice: %s" % twice[:5])
lost = [i for i in want if i not in got]
if lost:
    out.append("%d row(s) SQLite gives by rowid are not in the case: %s" % (len(lost), lost[:5]))
differ = [i for i in want if i in got and got[i][:3] != want[i][:3]]
if differ:
    out.append("%d row(s) differ from SQLite's: %s" % (len(differ), differ[:5]))
print("; ".join(out))
PY
)
  [ -z "$bad" ] || fail "$n: $bad"
done
exit $failed
