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

# The databases, by case.
python3 - "$work" <<'PY' || { echo "generator failed"; exit 1; }
import os, sqlite3, sys

def new(case):
    os.makedirs(os.path.join(sys.argv[1], case))
    os.makedirs(os.path.join(sys.argv[1], "out-" + case))
    db = sqlite3.connect(os.path.join(sys.argv[1], case, "main.db"), isolation_level=None)
    db.execute("PRAGMA page_size=1024")
    db.execute("PRAGMA secure_delete=OFF")
    return db

db = new("class")
db.execute("CREATE TABLE a(id INTEGER PRIMARY KEY, x REAL, t TEXT)")
db.execute("CREATE TABLE b(id INTEGER PRIMARY KEY, n INTEGER, t TEXT)")
for i in range(200):
    db.execute("INSERT INTO a(x, t) VALUES (?, ?)", (i + 0.5 if i % 2 else float(i), "alpha %d" % i))
    db.execute("INSERT INTO b(n, t) VALUES (?, ?)", (135000 + i, "beta %d" % i))
db.execute("DELETE FROM b")
db.execute("INSERT INTO b(n, t) VALUES (1, 'one')")

db = new("reused")
db.execute("CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
db.execute("CREATE TABLE b(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
for i in range(200):
    db.execute("INSERT INTO a(name, n) VALUES (?, ?)", ("alpha row %d" % i, 1000 + i))
db.execute("BEGIN")
db.execute("DELETE FROM a")
for i in range(30):
    db.execute("INSERT INTO b(name, n) VALUES (?, ?)", ("beta row %d with a longer text %s" % (i, "x" * 40), 2000 + i))
db.execute("COMMIT")

db = new("worowid")
db.execute("CREATE TABLE k(name TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID")
db.execute("CREATE TABLE r(name TEXT, n INTEGER)")
for i in range(300):
    db.execute("INSERT INTO k VALUES (?, ?)", ("key %d" % i, i))
    db.execute("INSERT INTO r VALUES (?, ?)", ("row %d" % i, 5000 + i))
db.execute("DELETE FROM r WHERE n > 5010")
db.execute("DELETE FROM k WHERE n % 4 = 0")

db = new("tail")
db.execute("CREATE TABLE m(id INTEGER PRIMARY KEY, author TEXT, body TEXT, ts INTEGER)")
for i in range(20):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("user%d" % i, "short %d" % i, 1400000000 + i))
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("long%d" % i, ("message %d " % i) * 150, 1500000000 + i))
db.execute("DELETE FROM m WHERE author LIKE 'long%' AND ts % 2 = 0")
for i in range(5):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("late%d" % i, ("later text %d " % i) * 150, 1600000000 + i))
db.execute("DELETE FROM m WHERE author LIKE 'late%'")
PY

for case in class reused worowid tail; do
  "$VPROBE" recover "$work/$case/main.db" --out "$work/out-$case" >/dev/null 2>"$work/$case/err" ||
    { echo "$case: vprobe failed"; cat "$work/$case/err"; status=1; }
done

# Each case: the rows looked at, which of them break the rule, and what those are.
python3 - "$work" <<'PY' || status=1
import sqlite3, sys
COPY = "'DB-Copy of live row'"
CASES = [
    ("class", "SELECT typeof(x), oxSource FROM a WHERE oxIsLive IS NOT 'True' AND t LIKE 'beta %'",
     lambda r: r[0] != "integer" or "table uncertain" not in r[1], "b's records shown in a, class changed or no doubt"),
    ("reused", "SELECT oxSource FROM b WHERE oxIsLive IS NOT 'True' AND name LIKE 'alpha %'",
     lambda r: "table uncertain" not in r[0], "a's records shown in b with a certain source"),
    ("worowid", "SELECT oxSource FROM k WHERE oxIsLive IS NOT 'True' AND oxSource IS NOT %s" % COPY,
     lambda r: True, "non-live rows in the WITHOUT ROWID table but copies"),
    ("worowid", "SELECT oxSource FROM r WHERE oxIsLive IS NOT 'True' AND name LIKE 'row %'",
     lambda r: "table uncertain" in r[0], "rows of the other table naming it"),
    ("tail", "SELECT oxSource FROM m WHERE oxIsLive IS NOT 'True' AND oxSource IS NOT %s AND length(body) > 1000" % COPY,
     lambda r: "overflow pages uncertain" not in r[0], "rows read through freed overflow pages naming no doubt"),
]
bad_total = 0
for case, sql, breaks, what in CASES:
    w = sqlite3.connect("file:%s/out-%s/main.db.temp?mode=ro" % (sys.argv[1], case), uri=True)
    rows = w.execute(sql).fetchall()
    bad = [r for r in rows if breaks(r)]
    print("%s: %d rows looked at, %d %s" % (case, len(rows), len(bad), what))
    for r in bad[:3]:
        print("  %r" % (r,))
    # Every case but the WITHOUT ROWID table's own rows must have rows to look at.
    bad_total += len(bad) + (0 if rows or "FROM k" in sql else 1)
sys.exit(1 if bad_total else 0)
PY
exit $status
