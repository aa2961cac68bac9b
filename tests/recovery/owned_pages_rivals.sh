#!/bin/bash
# A record on a page that a live b-tree of the state read owns (a leaf, or
# an overflow page of one of its live records) is that table's or no
# table's with certainty: another table gets it only with the doubt named.
# The fixture: tables a (3 columns) and b (4 columns, long rows that spill);
# a transaction killed half way deletes half of b's rows and fills a new
# table c of a's shape, whose leaves take b's freed leaves and overflow
# pages; the cache spills them into the file. Read in the committed state
# (--journal previous), c's records fit a alone, but every page they lie on
# is b's there: they are a's rows only with b named beside it.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ev" "$work/out"

python3 - "$work/ev/main.db" <<'PY' || { echo "generator failed"; exit 1; }
import os, sqlite3, subprocess, sys
path = sys.argv[1]
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA page_size=1024")
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
db.execute("CREATE TABLE b(id INTEGER PRIMARY KEY, body TEXT, k TEXT, z TEXT)")
for i in range(50):
    db.execute("INSERT INTO a(name, n) VALUES (?, ?)", ("alpha %d" % i, 1000 + i))
for i in range(40):
    db.execute("INSERT INTO b(body, k, z) VALUES (?, ?, ?)", (("long body %d " % i) * 300, "k%d" % i, "z"))
db.close()
child = r'''
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA secure_delete=OFF")
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("DELETE FROM b WHERE id % 2 = 0")
con.execute("CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
for i in range(600):
    con.execute("INSERT INTO c(name, n) VALUES (?, ?)", ("uncommitted %d" % i, 5000 + i))
os._exit(0)
'''
subprocess.run([sys.executable, "-c", child, path], check=True)
PY
[ -s "$work/ev/main.db-journal" ] || { echo "no hot journal left"; exit 1; }
"$VPROBE" recover "$work/ev/main.db" --out "$work/out" --journal previous >/dev/null 2>"$work/err" ||
  { echo "vprobe failed"; cat "$work/err"; exit 1; }

python3 - "$work" <<'PY'
import sqlite3, sys
w = sys.argv[1]
# The committed state's pages: SQLite's rollback of a copy.
import shutil, os
os.makedirs(w + "/rolled")
for f in ("main.db", "main.db-journal"):
    shutil.copy(os.path.join(w, "ev", f), os.path.join(w, "rolled", f))
rolled = sqlite3.connect(w + "/rolled/main.db")
pages = rolled.execute("PRAGMA page_count").fetchone()[0]
work = sqlite3.connect("file:%s/out/main.db.temp?mode=ro" % w, uri=True)
rows = work.execute("SELECT oxPage, oxSource FROM a WHERE oxIsLive IS NOT 'True' AND name LIKE 'uncommitted %'").fetchall()
on_b = [r for r in rows if r[0] is not None and r[0] <= pages]
bad = [r for r in on_b if "table uncertain" not in r[1] or "B" not in r[1].upper().split("UNCERTAIN:")[-1]]
print("c's records in a on pages of the committed state: %d, %d of them without b named as a rival" % (len(on_b), len(bad)))
for r in bad[:5]:
    print("  %r" % (r,))
sys.exit(1 if bad or not on_b else 0)
PY
