#!/usr/bin/env bash
# Evidence whose parts do not agree: a main.db whose header claims another
# page size than its pages have, a split image with a segment missing from
# the middle, and a -journal that is there but cannot be read. Each is said;
# nothing is read at the wrong place, and no live row lands in the wrong table.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
# Writes the big-endian 16-bit value at offset 16 (the header's page size).
set_page_size() {
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(16)
    f.write(int(sys.argv[2]).to_bytes(2, "big"))
PY
}

# ---- header claims 65536-byte pages (stored as 1); the file has 4096 ----
mkdir "$work/ev" "$work/cases"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 300 >/dev/null
cp "$work/ev/main.db" "$work/truth.db"
[ "$(sqlite3 "$work/truth.db" "pragma page_size")" = 4096 ] || fail "fixture page size"
set_page_size "$work/ev/main.db" 1
info=$("$VPROBE" pager-info "$work/ev/main.db" 2>"$work/pi.err")
[ "${info%% *}" = 4096 ] || fail "pager-info: $info"
grep -q "does not parse at the header's page size 65536" "$work/pi.err" || fail "mismatch not reported: $(cat "$work/pi.err")"
c="$work/cases/ps.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
"$VPROBE" open-maindb "$work/ev/main.db" --case "$c" >/dev/null 2>"$work/ps.err" || fail "open-maindb: $(cat "$work/ps.err")"
grep -q "65536" "$work/ps.err" || fail "open-maindb did not report the page size"
# Every live account and message is the truth's; nothing else is called live.
bad=$(sqlite3 "$c" "ATTACH '$work/truth.db' AS t" \
  "select (select count(*) from Accounts where source = 'DB (Live)' and skypename not in (select skypename from t.accounts))
        + (select count(*) from Messages where source = 'DB (Live)' and id not in (select id from t.messages))
        + abs((select count(*) from t.messages) - (select count(*) from Messages where source = 'DB (Live)'))")
[ "$bad" = 0 ] || fail "live rows differ from the file's tables ($bad)"

# A schema page that parses at no size: the recovery stops with the reason.
cp "$work/truth.db" "$work/ev/broken.db"
printf '\x07' | dd of="$work/ev/broken.db" bs=1 seek=100 conv=notrunc status=none
c="$work/cases/broken.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/ev/broken.db" --case "$c" >/dev/null 2>"$work/broken.err" || rc=$?
[ "$rc" = 1 ] || fail "open-maindb on an unparsable schema page: exit $rc"
grep -q "cannot be settled" "$work/broken.err" || fail "no reason: $(cat "$work/broken.err")"

# ---- a split image with its middle segment missing ----
mkdir "$work/split"
for n in 1 2 3 4; do head -c 1048576 /dev/urandom >"$work/split/img.00$n"; done
rm "$work/split/img.002"
rc=0
"$VPROBE" cat "split:$work/split/img.001" >"$work/split.out" 2>"$work/split.err" || rc=$?
[ "$rc" = 1 ] || fail "cat of a split image with a gap: exit $rc"
cmp -s "$work/split.out" "$work/split/img.001" || fail "the image up to the gap was not read"
grep -q "img.002 is missing" "$work/split.err" || fail "the missing segment is not named: $(cat "$work/split.err")"

# ---- a -journal that cannot be read ----
cp "$work/truth.db" "$work/ev/j.db"
mkdir "$work/ev/j.db-journal"
c="$work/cases/j1.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
"$VPROBE" open-maindb "$work/ev/j.db" --case "$c" >/dev/null 2>"$work/j1.err" || fail "journal folder without --journal failed"
grep -q "The journal $work/ev/j.db-journal cannot be read" "$work/j1.err" || fail "unreadable journal not warned about"
c="$work/cases/j2.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/ev/j.db" --case "$c" --journal current >/dev/null 2>"$work/j2.err" || rc=$?
[ "$rc" = 1 ] || fail "--journal current with an unreadable journal: exit $rc"
rc=0
"$VPROBE" recover "$work/ev/j.db" --out "$work/rec" --journal current >/dev/null 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "recover --journal current with an unreadable journal: exit $rc"

exit $failed
