#!/bin/bash
# The bytes of a rollback journal past its last whole record: told as a
# record cut short only where they could be one (a page number of their own,
# or a whole record's length); a tail of zeros, or one shorter than a page
# number, holds no record and is not told.
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
: "${VT_SOURCE_DIR:=.}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/made.db" --hot-journal >/dev/null
[ -s "$work/made.db-journal" ] || fail "no hot journal made"

# The offset where the records' walk ends (segment headers at sector
# boundaries, as the journal's readers walk it) and the tail's length.
tail_at() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
be = lambda o: int.from_bytes(d[o:o + 4], "big")
magic = bytes.fromhex("d9d505f920a163d7")
ps, sector = be(24), be(20)
def header(o):
    if o + 28 > len(d): return None
    zero = d[o:o + 12] == bytes(12) and be(o + 24) == ps
    if d[o:o + 8] != magic and not zero: return None
    count = be(o + 8) if d[o:o + 8] == magic else 0
    return be(o + 12), (count if count not in (0, 0xFFFFFFFF) else -1), be(o + 20) or sector
nonce, count, sector = header(0)
o, n = sector, 0
while o + ps + 8 <= len(d):
    c = be(o + ps + 4)
    for i in range((ps + 4) % 200, ps + 4, 200): c -= d[o + i]
    c &= 0xFFFFFFFF
    if (count >= 0 and n >= count) or c != nonce:
        h = -(-o // sector) * sector
        nh = header(h) if h + sector < len(d) else None
        if nh:
            nonce, count, sector = nh
            o, n = h + sector, 0
            continue
    o += ps + 8
    n += 1
print(o, len(d) - o)
PY
}

# open_warns NAME: whether open-maindb of the case NAME warns of a cut record.
open_warns() {
  local d="$work/$1"
  rm -f "$work/case.oxsdb"
  "$VPROBE" mkcase "$work/case.oxsdb" >/dev/null 2>&1 || fail "mkcase"
  "$VPROBE" open-maindb "$d/main.db" --case "$work/case.oxsdb" >"$work/out" 2>&1 || true
  grep -q "ends inside a record" "$work/out"
}

read -r at len < <(tail_at "$work/made.db-journal")
[ "$len" -gt 4 ] || fail "the fixture's journal has no tail ($at $len)"

# name | how the tail is made | warned
while IFS='|' read -r name how want; do
  mkdir -p "$work/$name"
  cp "$work/made.db" "$work/$name/main.db"
  cp "$work/made.db-journal" "$work/$name/main.db-journal"
  j="$work/$name/main.db-journal"
  case "$how" in
    as-made) ;;
    zeros) python3 -c "import sys; f=open(sys.argv[1],'r+b'); f.seek($at); f.write(bytes($len))" "$j" ;;
    page) python3 -c "import sys; f=open(sys.argv[1],'r+b'); f.seek($at); f.write((5).to_bytes(4,'big'))" "$j" ;;
    short) python3 -c "import sys; f=open(sys.argv[1],'r+b'); f.seek($at); f.write((5).to_bytes(4,'big')); f.truncate($at + 3)" "$j" ;;
  esac
  if open_warns "$name"; then got=yes; else got=no; fi
  [ "$got" = "$want" ] || { cat "$work/out" >&2; fail "$name: warned=$got, expected $want"; }
done <<'CASES'
as-made|as-made|no
zeros|zeros|no
page|page|yes
short|short|no
CASES
echo ok
