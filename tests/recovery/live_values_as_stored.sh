#!/bin/bash
# Live rows keep the value and storage class SQLite stored: every live row of
# every table compared with sqlite3 by value and typeof (recovery_truth.py
# compare-live), on columns whose live rows mix classes (an INT column with a
# real, a text and integers past 2^53, a DATETIME column with an integer),
# REAL columns holding integral values, and two chat-client-like databases.
# A deleted row of the mixed table keeps its classes too.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
fixtures="$VT_SOURCE_DIR/tools/fixtures"
truth="$fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

mkdir -p "$work/mixed" "$work/skype" "$work/chat"
python3 - "$work/mixed/main.db" <<'PY' || { echo "generator failed"; exit 1; }
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v INT, w INT, d DATETIME)")
db.executemany("INSERT INTO t(v, w, d) VALUES (?,?,?)",
               [(2.5, "abc", "2014-05-13"), (9007199254740993, 7, 1400000000), (2 ** 63 - 1, 8, None),
                (9007199254740995, 9, 1400000001)])
db.execute("CREATE TABLE r(id INTEGER PRIMARY KEY, x REAL, y DOUBLE PRECISION, z FLOAT, n NUMERIC, b BLOB, u)")
db.executemany("INSERT INTO r(x, y, z, n, b, u) VALUES (?,?,?,?,?,?)",
               [(1, 2, 3.0, "4", b"\x00\x01", "007"), (0.5, -7, 1e300, 5.0, "t", 8), (None, 0, 1, "1.5", 2, 2.5)])
db.execute("DELETE FROM t WHERE v = 9007199254740995")
PY
python3 "$fixtures/gen_source_db.py" --preset skype-like --rows 60 --out "$work/skype/main.db" >/dev/null ||
  { echo "skype-like generator failed"; exit 1; }
python3 "$truth" generate --out "$work/chat" --rows 300 --seed 9 >/dev/null || { echo "chat generator failed"; exit 1; }
# One live row of an INTEGER column with a real, another with text: the
# other ids of the column stay integers.
python3 - "$work/chat/main.db" <<'PY' || { echo "update failed"; exit 1; }
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
ids = [r for (r,) in db.execute("SELECT id FROM Messages ORDER BY id LIMIT 2")]
db.execute("UPDATE Messages SET convo_id = 2.5 WHERE id = ?", (ids[0],))
db.execute("UPDATE Messages SET timestamp = 'late' WHERE id = ?", (ids[1],))
db.execute("UPDATE Messages SET convo_id = 9007199254740993 WHERE id = ?", (ids[1],))
PY

for name in mixed skype chat; do
  mkdir -p "$work/out-$name"  # the recovery keeps off the evidence's folder
  "$VPROBE" recover "$work/$name/main.db" --out "$work/out-$name" >/dev/null 2>"$work/$name/err" ||
    { echo "$name: vprobe failed"; cat "$work/$name/err"; status=1; continue; }
  python3 "$truth" compare-live --source "$work/$name/main.db" --work "$work/out-$name/main.db.temp" -v |
    sed "s/^/$name: /"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
done

# The deleted row: its values with the classes its record holds.
python3 - "$work/out-mixed/main.db.temp" <<'PY' || status=1
import sqlite3, sys
w = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
rows = w.execute("SELECT typeof(V), V, typeof(W), W, typeof(D), D FROM T WHERE oxIsLive IS NOT 'True' "
                 "AND V = 9007199254740995").fetchall()
want = ("integer", 9007199254740995, "integer", 9, "integer", 1400000001)
if want not in rows:
    print("deleted row: %r, want %r" % (rows, want))
    sys.exit(1)
print("deleted row kept its classes")
PY
exit $status
