#!/bin/bash
# A certain source only where the bytes decide, each case a small database
# made by SQLite and recovered with `vprobe recover`:
#   class    a record that fits a table with a REAL column and one with an
#            INTEGER column is written with the table doubt and its value as
#            read (an integer stays an integer in the REAL column);
#   reused   in one transaction every row of a is deleted and rows are
#            written into b of the same shape: b's b-tree takes a's freed
#            pages with a's records on them, which are b's rows only with
#            the doubt named;
#   worowid  a WITHOUT ROWID table beside a table of its shape whose rows
#            are deleted takes none of them (its rows are index cells): it
#            holds its live rows and copies of them only, and the other
#            table's rows name no doubt for it;
#   tail     deleted messages whose bodies went on over overflow pages: the
#            pages were freed with them and another record could have taken
#            them since, so a row read through them names that doubt.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

make_class() {
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA page_size=1024")
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE a(id INTEGER PRIMARY KEY, x REAL, t TEXT)")
db.execute("CREATE TABLE b(id INTEGER PRIMARY KEY, n INTEGER, t TEXT)")
for i in range(200):
    db.execute("INSERT INTO a(x, t) VALUES (?, ?)", (i + 0.5 if i % 2 else float(i), "alpha %d" % i))
    db.execute("INSERT INTO b(n, t) VALUES (?, ?)", (135000 + i, "beta %d" % i))
db.execute("DELETE FROM b")
db.execute("INSERT INTO b(n, t) VALUES (1, 'one')")
PY
}

# check_class WORK: b's records shown in a keep their integers and name the doubt.
check_class() {
  python3 - "$1" <<'PY'
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
rows = w.execute("SELECT typeof(x), oxSource FROM a WHERE oxIsLive IS NOT 'True' AND t LIKE 'beta %'").fetchall()
bad = [r for r in rows if r[0] != "integer" or "table uncertain" not in r[1]]
print("class: %d of b's records shown in a, %d with their class changed or no doubt named" % (len(rows), len(bad)))
for r in bad[:3]:
    print("  %r" % (r,))
sys.exit(1 if bad or not rows else 0)
PY
}

make_reused() {
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA page_size=1024")
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
db.execute("CREATE TABLE b(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
for i in range(200):
    db.execute("INSERT INTO a(name, n) VALUES (?, ?)", ("alpha row %d" % i, 1000 + i))
db.execute("BEGIN")
db.execute("DELETE FROM a")
for i in range(30):
    db.execute("INSERT INTO b(name, n) VALUES (?, ?)", ("beta row %d with a longer text %s" % (i, "x" * 40), 2000 + i))
db.execute("COMMIT")
PY
}

check_reused() {
  python3 - "$1" <<'PY'
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
rows = w.execute("SELECT oxSource FROM b WHERE oxIsLive IS NOT 'True' AND name LIKE 'alpha %'").fetchall()
bad = [r for r in rows if "table uncertain" not in r[0]]
print("reused: %d of a's records shown in b, %d with a certain source" % (len(rows), len(bad)))
for r in bad[:3]:
    print("  %r" % (r,))
sys.exit(1 if bad or not rows else 0)
PY
}

make_worowid() {
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA page_size=1024")
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE k(name TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID")
db.execute("CREATE TABLE r(name TEXT, n INTEGER)")
for i in range(300):
    db.execute("INSERT INTO k VALUES (?, ?)", ("key %d" % i, i))
    db.execute("INSERT INTO r VALUES (?, ?)", ("row %d" % i, 5000 + i))
db.execute("DELETE FROM r WHERE n > 5010")
db.execute("DELETE FROM k WHERE n % 4 = 0")
PY
}

check_worowid() {
  python3 - "$1" <<'PY'
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
k = w.execute("SELECT count(*) FROM k WHERE oxIsLive IS NOT 'True' AND oxSource IS NOT 'DB-Copy of live row'").fetchone()[0]
r = w.execute("SELECT count(*) FROM r WHERE oxSource LIKE '%table uncertain%'").fetchone()[0]
back = w.execute("SELECT count(*) FROM r WHERE oxIsLive IS NOT 'True' AND name LIKE 'row %'").fetchone()[0]
print("worowid: %d non-live rows in the WITHOUT ROWID table, %d rows of the other naming it, %d of its rows back"
      % (k, r, back))
sys.exit(1 if k or r or not back else 0)
PY
}

make_tail() {
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA page_size=1024")
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE m(id INTEGER PRIMARY KEY, author TEXT, body TEXT, ts INTEGER)")
for i in range(20):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("user%d" % i, "short %d" % i, 1400000000 + i))
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("long%d" % i, ("message %d " % i) * 150, 1500000000 + i))
db.execute("DELETE FROM m WHERE author LIKE 'long%' AND ts % 2 = 0")
for i in range(5):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("late%d" % i, ("later text %d " % i) * 150, 1600000000 + i))
db.execute("DELETE FROM m WHERE author LIKE 'late%'")
PY
}

check_tail() {
  python3 - "$1" <<'PY'
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
rows = w.execute("SELECT oxSource FROM m WHERE oxIsLive IS NOT 'True' AND oxSource IS NOT 'DB-Copy of live row' "
                 "AND length(body) > 1000").fetchall()
bad = [r for r in rows if "overflow pages uncertain" not in r[0]]
print("tail: %d deleted rows read through freed overflow pages, %d naming no doubt" % (len(rows), len(bad)))
sys.exit(1 if bad or not rows else 0)
PY
}

for case in class reused worowid tail; do
  dir="$work/$case"
  mkdir -p "$dir/out"
  "make_$case" "$dir/main.db" || { echo "$case: generator failed"; status=1; continue; }
  "$VPROBE" recover "$dir/main.db" --out "$dir/out" >/dev/null 2>"$dir/err" ||
    { echo "$case: vprobe failed"; cat "$dir/err"; status=1; continue; }
  "check_$case" "$dir/out/main.db.temp" || status=1
done
exit $status
