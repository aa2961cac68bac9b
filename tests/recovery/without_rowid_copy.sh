#!/bin/bash
# A record equal to a live row of a WITHOUT ROWID table, found in the free
# space of another table's page, is never a deleted row of its table: such a
# table's rows are index cells, so it holds only its live rows and copies of
# them ("DB-Copy of live row"), and the record is no row of the other table
# either. The record is put there the way a table cell holds it (payload
# length, a rowid, the record); the table has four columns, so a record in
# free space need not end at a cell boundary.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ev" "$work/out"  # the recovery keeps off the evidence's folder

python3 - "$work/ev/main.db" <<'PY' || { echo "generator failed"; exit 1; }
import sqlite3, sys
path, ps = sys.argv[1], 1024
con = sqlite3.connect(path, isolation_level=None)
con.execute("PRAGMA page_size=%d" % ps)
con.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, n INT)")
con.execute("CREATE TABLE w (k TEXT PRIMARY KEY, v INT, note TEXT, x REAL) WITHOUT ROWID")
for i in range(5):
    con.execute("INSERT INTO t (n) VALUES (?)", (i,))
    con.execute("INSERT INTO w VALUES (?, ?, ?, ?)", ("key %d" % i, i * 11, "note %d" % i, i / 4))
roots = dict(con.execute("SELECT name, rootpage FROM sqlite_master"))
con.close()
raw = bytearray(open(path, "rb").read())
wp, tp = (roots["w"] - 1) * ps, (roots["t"] - 1) * ps
assert raw[wp] == 10 and raw[tp] == 13, "both roots must be leaf pages"
ptr = int.from_bytes(raw[wp + 8:wp + 10], "big")
P = raw[wp + ptr]
assert P < 128
cell = bytes(raw[wp + ptr:wp + ptr + 1 + P])  # payload length, then the record
at = tp + 400
assert at + len(cell) + 1 < tp + int.from_bytes(raw[tp + 5:tp + 7], "big"), "t's free space is too small"
raw[at:at + len(cell) + 1] = cell[:1] + bytes([9]) + cell[1:]
open(path, "wb").write(raw)
PY

"$VPROBE" recover "$work/ev/main.db" --out "$work/out" >/dev/null 2>"$work/err" || { echo "vprobe failed"; cat "$work/err"; exit 1; }
python3 - "$work/ev/main.db" "$work/out/main.db.temp" <<'PY'
import sqlite3, sys
src = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
live = set(src.execute("SELECT k, v, note, x FROM w"))
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[2], uri=True)
rows = w.execute("SELECT K, V, NOTE, X, oxSource FROM W WHERE oxIsLive IS NOT 'True'").fetchall()
copies = [r for r in rows if r[4] == "DB-Copy of live row" and r[:4] in live]
wrong = [r for r in rows if r not in copies]
print("non-live rows %d, copies of live rows %d" % (len(rows), len(copies)))
for r in wrong:
    print("  not labelled a copy: %r" % (r,))
t = w.execute("SELECT count(*) FROM T WHERE oxIsLive IS NOT 'True'").fetchone()[0]
if t:
    print("  %d non-live rows in the other table" % t)
sys.exit(0 if not wrong and not t else 1)
PY
