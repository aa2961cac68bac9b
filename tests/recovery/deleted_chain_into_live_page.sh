#!/bin/bash
# A deleted record's overflow chain that runs into a page a live record of
# a table read later took since ends there: the record keeps what its own
# page holds (its key and first fields) and the rest is NULL ("-Partial"),
# never the live row's text. Table a's row 2 spills into one overflow page;
# rows 3 then 2 are deleted (row 2's cell merges into the block row 3 left,
# so it stands whole in a's free space) and table b's new row takes the
# freed overflow page, its chain ending there as row 2's did.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ev" "$work/out"  # the recovery keeps off the evidence's folder

python3 - "$work/ev/main.db" <<'PY' || { echo "generator failed"; exit 1; }
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA page_size=1024")
con.execute("PRAGMA secure_delete=OFF")
con.execute("CREATE TABLE a (id INTEGER PRIMARY KEY, ts INTEGER, body TEXT)")
con.execute("CREATE TABLE b (id INTEGER PRIMARY KEY, ts INTEGER, body TEXT)")
con.execute("INSERT INTO a VALUES (0, 1400000000, NULL)")  # the column holds NULLs
con.execute("INSERT INTO a VALUES (1, 1400000001, 'first row stays')")
con.execute("INSERT INTO a VALUES (2, 1400000002, ?)", ("deleted message text " * 70,))
con.execute("INSERT INTO a VALUES (3, 1400000003, 'a short row written after it')")
con.execute("INSERT INTO a VALUES (4, 1400000004, 'last row stays')")
con.execute("DELETE FROM a WHERE id = 3")
con.execute("DELETE FROM a WHERE id = 2")
con.execute("INSERT INTO b VALUES (1, 1500000001, ?)", ("LIVE B TEXT " * 120,))
assert con.execute("PRAGMA freelist_count").fetchone()[0] == 0, "b's row must take the freed page"
con.close()
PY

"$VPROBE" recover "$work/ev/main.db" --out "$work/out" >/dev/null 2>"$work/err" || { echo "vprobe failed"; cat "$work/err"; exit 1; }
python3 - "$work/out/main.db.temp" <<'PY'
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
rows = w.execute("SELECT ID, TS, BODY, oxSource FROM A WHERE oxIsLive IS NOT 'True' AND TS = 1400000002").fetchall()
print("row 2 read back as: %r" % ([r[:2] + (r[2][-40:] if r[2] else None, r[3]) for r in rows],))
bad = [r for r in rows if r[2] is not None or "Partial" not in r[3]]
for r in bad:
    print("  a field read from the live row's page, or not labelled partial: %r" % (r[:2] + (r[2][-40:] if r[2] else None, r[3]),))
sys.exit(0 if rows and all(r[0] == 2 for r in rows) and not bad else 1)
PY
