#!/bin/bash
# A live record whose header is longer than the part of its cell kept on the
# page (many columns, a payload that spills to overflow pages, small pages)
# is read from its whole payload: every live row reaches the working
# database with the values and classes SQLite stored (compare-live).
# Cases: page size, column count, rows, rowid or WITHOUT ROWID table.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
truth="$VT_SOURCE_DIR/tools/fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

#     page  columns rows  table
cases="512   60     40    rowid
512   45     30    rowid
1024  120    40    rowid
1024  200    30    rowid
512   60     30    norowid
1024  120    30    norowid"

while read -r page columns rows kind; do
  name="p${page}c${columns}$kind"
  mkdir -p "$work/$name/src" "$work/$name/out"
  python3 - "$work/$name/src/main.db" "$page" "$columns" "$rows" "$kind" <<'PY' || { echo "$name: generator failed"; status=1; continue; }
import sqlite3, sys
path, page, columns, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rowid = sys.argv[5] == "rowid"
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA page_size=%d" % page)
names = ["c%d" % i for i in range(columns)]
db.execute("CREATE TABLE wide(id INTEGER PRIMARY KEY, %s)%s" % (", ".join(names), "" if rowid else " WITHOUT ROWID"))
db.execute("CREATE TABLE narrow(id INTEGER PRIMARY KEY, note TEXT)")
for r in range(rows):
    # Mixed classes, a text long enough that the payload spills, NULLs.
    vals = []
    for i in range(columns):
        k = (i + r) % 5
        vals.append(None if k == 0 else r * 1000 + i if k == 1 else (r + i) / 4 if k == 2
                    else ("t%d-%d " % (r, i)) * (1 + (i % 7)) if k == 3 else bytes([i % 256, r % 256]))
    # A last text whose length walks through a page's worth of sizes, so the
    # local part is short for some rows and long for others.
    vals[-1] = "x" * ((r * 97) % page)
    db.execute("INSERT INTO wide(id, %s) VALUES (?, %s)" % (", ".join(names), ", ".join("?" * columns)), [r + 1] + vals)
    db.execute("INSERT INTO narrow(note) VALUES (?)", ("n%d" % r,))
db.close()

# The fixture must hold rows whose header runs past the cell's local part.
def varint(b, i):
    v = 0
    for k in range(9):
        c = b[i + k]
        if k == 8:
            return (v << 8) | c, i + 9
        v = (v << 7) | (c & 0x7F)
        if c < 0x80:
            return v, i + k + 1
data, u = open(path, "rb").read(), page
least = (u - 12) * 32 // 255 - 23
past = 0
for n in range(len(data) // page):
    p, at = data[n * page:(n + 1) * page], 100 if n == 0 else 0
    if p[at] not in (13, 10):
        continue
    most = u - 35 if p[at] == 13 else (u - 12) * 64 // 255 - 23
    for j in range(int.from_bytes(p[at + 3:at + 5], "big")):
        c = int.from_bytes(p[at + 8 + 2 * j:at + 10 + 2 * j], "big")
        payload, i = varint(p, c)
        if p[at] == 13:
            _, i = varint(p, i)
        header, _ = varint(p, i)
        keep = least + (payload - least) % (u - 4)
        local = payload if payload <= most else keep if keep <= most else least
        past += header > local
if past == 0:
    sys.exit("no row's header runs past its local part")
PY
  "$VPROBE" recover "$work/$name/src/main.db" --out "$work/$name/out" >/dev/null 2>"$work/$name/err" ||
    { echo "$name: vprobe failed"; cat "$work/$name/err"; status=1; continue; }
  python3 "$truth" compare-live --source "$work/$name/src/main.db" --work "$work/$name/out/main.db.temp" |
    sed "s/^/$name: /"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
done <<<"$cases"

# The real chat client database at 512-byte pages: its contact and call
# member rows have such headers.
skype="${VT_SHARED_FIXTURES:-}/skype/plaso_skype_main.db"
if [ -f "$skype" ]; then
  mkdir -p "$work/skype/src" "$work/skype/out"
  python3 - "$skype" "$work/skype/src/main.db" <<'PY' || { echo "skype: copy failed"; status=1; }
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
db.execute("PRAGMA page_size=512")
db.execute("VACUUM INTO ?", (sys.argv[2],))
PY
  "$VPROBE" recover "$work/skype/src/main.db" --out "$work/skype/out" >/dev/null 2>"$work/skype/err" ||
    { echo "skype: vprobe failed"; cat "$work/skype/err"; status=1; }
  python3 "$truth" compare-live --source "$work/skype/src/main.db" --work "$work/skype/out/main.db.temp" |
    grep -v "missing=0 extra_live=0" | sed "s/^/skype: /"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
fi

# Crafted rows: a first overflow page past the file's end, and a header
# claiming more than the payload. Each is refused with a warning naming it;
# the other rows are read whole.
mkdir -p "$work/bad/src" "$work/bad/out"
python3 - "$work/bad/src/main.db" <<'PY' || { echo "bad: generator failed"; exit 1; }
import sqlite3, sys
path = sys.argv[1]
db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA page_size=512")
names = ["c%d" % i for i in range(60)]
db.execute("CREATE TABLE wide(id INTEGER PRIMARY KEY, %s)" % ", ".join(names))
for r in range(1, 7):
    db.execute("INSERT INTO wide(%s) VALUES (%s)" % (", ".join(names), ", ".join("?" * 60)),
               [r * i for i in range(59)] + ["y" * (1400 + r)])
db.close()
data = bytearray(open(path, "rb").read())
for n in range(1, len(data) // 512):
    o = n * 512
    if data[o] != 13:
        continue
    for j in range(int.from_bytes(data[o + 3:o + 5], "big")):
        c = o + int.from_bytes(data[o + 8 + 2 * j:o + 10 + 2 * j], "big")
        # Payloads of 1401..1559 bytes and rowids below 128: two-byte and
        # one-byte varints; every local part is 39 bytes.
        rowid, payload_at = data[c + 2], c + 3
        if rowid == 2:
            data[payload_at + 39:payload_at + 43] = (999999).to_bytes(4, "big")
        if rowid == 4:
            data[payload_at:payload_at + 2] = bytes([0x8F, 0x7F])
open(path, "wb").write(data)
PY
"$VPROBE" recover "$work/bad/src/main.db" --out "$work/bad/out" >/dev/null 2>"$work/bad/err"
[ $? -le 1 ] || { echo "bad: vprobe crashed"; cat "$work/bad/err"; status=1; }
for want in "runs past the 39 bytes" "(2047 bytes) is longer than its payload"; do
  grep -qF "$want" "$work/bad/err" || { echo "bad: no warning '$want'"; status=1; }
done
got=$(python3 -c 'import sqlite3, sys; print(sorted(r for (r,) in sqlite3.connect(sys.argv[1]).execute("SELECT id FROM wide")))' \
  "$work/bad/out/main.db.temp")
[ "$got" = "[1, 3, 5, 6]" ] || { echo "bad: rows $got, want [1, 3, 5, 6]"; status=1; }
exit $status
