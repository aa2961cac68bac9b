#!/bin/bash
# Live rows of WITHOUT ROWID tables (stored in index b-trees, key columns
# first) come back under their own columns, next to an ordinary table: the
# database spans interior index pages and holds a row whose record overflows.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
truth="$VT_SOURCE_DIR/tools/fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ev" "$work/out"  # the recovery keeps off the evidence's folder

python3 - "$work/ev/main.db" <<'PY' || { echo "generator failed"; exit 1; }
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA page_size=1024")
db.execute("CREATE TABLE plain(id INTEGER PRIMARY KEY, txt TEXT)")
db.execute("CREATE TABLE pairs(note TEXT, b INTEGER NOT NULL, a TEXT, score REAL, data BLOB, "
           "PRIMARY KEY (a, b DESC)) WITHOUT ROWID")
db.execute('CREATE TABLE tags(label TEXT, "Key Name" TEXT PRIMARY KEY, n INT) WITHOUT ROWID')
for i in range(300):
    db.execute("INSERT INTO plain(txt) VALUES (?)", ("plain %d" % i,))
    db.execute("INSERT INTO pairs VALUES (?,?,?,?,?)",
               (None if i % 7 == 0 else "note %d" % i, i % 5, "k%03d" % (i // 5), i / 4, bytes([i % 256]) * (i % 9)))
    db.execute("INSERT INTO tags VALUES (?,?,?)", ("t%d" % i, "key-%04d" % i, i))
db.execute("INSERT INTO pairs VALUES (?,?,?,?,?)", ("x" * 3000, 9, "long", 1.5, b"\x01" * 900))
db.execute("INSERT INTO tags VALUES (?,?,?)", ("y" * 2500, "z" * 1200, -1))
db.commit()
# The fixture must exercise interior index pages.
roots = [r for (r,) in db.execute("SELECT rootpage FROM sqlite_master WHERE name IN ('pairs','tags')")]
raw = open(sys.argv[1], "rb").read()
assert all(raw[(r - 1) * 1024] == 2 for r in roots), "index roots are not interior pages"
PY

"$VPROBE" recover "$work/ev/main.db" --out "$work/out" >"$work/summary" || { echo "vprobe failed"; cat "$work/summary"; exit 1; }
python3 "$truth" compare-live --source "$work/ev/main.db" --work "$work/out/main.db.temp" -v
