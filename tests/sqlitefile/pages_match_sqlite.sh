#!/bin/bash
# Every page through the reader equals the file SQLite wrote, for every page
# size and text encoding; pager-info reports the page size and the encoding
# number SQLite itself reports.
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
: "${VT_SOURCE_DIR:=.}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$VT_SOURCE_DIR/tools/fixtures/make_pagesize_fixtures.py" "$work" >/dev/null

while read -r name pagesize encoding; do
  db="$work/$name"
  cmp <("$VPROBE" pages "$db" --mode 0) "$db" || fail "mode 0 pages of $name differ from the file"
  cmp <("$VPROBE" pages "$db" --mode 2) "$db" || fail "mode 2 pages of $name differ from the file"
  [ "$("$VPROBE" pager-info "$db")" = "$pagesize $encoding" ] || fail "pager-info $name"
  labels=$("$VPROBE" pages "$db" --labels | awk '$2 != "DB" || $3 != "False"' | wc -l)
  [ "$labels" -eq 0 ] || fail "$name: pages without a side file must read from DB"
done < <(python3 - "$work/oracle.json" <<'PY'
import json, sys
for name, info in json.load(open(sys.argv[1])).items():
    print(name, info["page_size"], info["encoding"])
PY
)

# Files without a usable header are refused with a message, not read.
printf 'SQLite format 3\0\x03\xe8' >"$work/bad.db"; head -c 2000 /dev/zero >>"$work/bad.db"
: >"$work/empty.db"
for f in bad.db empty.db missing.db; do
  if "$VPROBE" pager-info "$work/$f" >/dev/null 2>"$work/err"; then fail "pager-info $f succeeded"; fi
  [ -s "$work/err" ] || fail "no message for $f"
done

# A real database cut one byte short of its 100-byte header: page size and
# encoding are still in the bytes, but no command takes it for a database.
python3 -c "import sqlite3; c = sqlite3.connect('$work/whole.db'); c.execute('create table t(a)'); c.commit()"
mkdir -p "$work/ev" "$work/rec"  # the recovery keeps off the evidence's folder
head -c 99 "$work/whole.db" >"$work/ev/short.db"
for cmd in pager-info pages "recover --out $work/rec" schema; do
  if "$VPROBE" $cmd "$work/ev/short.db" >"$work/out" 2>"$work/err"; then fail "$cmd of a 99-byte file succeeded"; fi
  grep -q "too short for a database header" "$work/err" || fail "$cmd: no clear message: $(cat "$work/err")"
done
# The schema of an empty file is an error, not an empty schema.
if "$VPROBE" schema "$work/empty.db" >"$work/out" 2>"$work/err"; then fail "schema of an empty file succeeded"; fi
grep -q "no usable SQLite header" "$work/err" || fail "schema of an empty file: $(cat "$work/err")"
echo ok
