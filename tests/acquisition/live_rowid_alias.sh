#!/usr/bin/env bash
# A rowid table's alias column holds the cell's key, whatever the record
# stores for it: SQLite never reads that field. A Skype main.db of 300
# messages whose leaf of Messages has one cell's stored id made an integer
# 0 (the record stays whole) and the next one's an integer of 6 bytes (its
# fields then run past the record): "vprobe recover" and "vprobe
# open-maindb" give both rows their own id, as SQLite does, every live
# message's id its rowid, none twice.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

mkdir -p "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 300 >/dev/null
read -r page rows <<<"$(python3 "$gen/damage_btree_page.py" "$work/ev/main.db" Messages leaf aliasfield)"
[ "$(wc -w <<<"$rows")" = 2 ] || fail "the fixture was not damaged"
# SQLite gives each of them its key as the id, the rows' other columns as read.
for r in $rows; do
  [ "$(sqlite3 "file:$work/ev/main.db?immutable=1" "select id from Messages where rowid = $r")" = "$r" ] ||
    fail "the fixture: SQLite's id of rowid $r"
done

# $1: a database, $2: its live messages (a FROM ... WHERE clause), $3: the road.
check_ids() {
  local got want odd first=${rows%% *}
  got=$(sqlite3 -readonly "$1" "select id, author $2 order by id")
  want=$(sqlite3 "file:$work/ev/main.db?immutable=1" "select id, author from Messages where rowid = $first")
  for r in $rows; do
    grep -q "^$r|" <<<"$got" || fail "$3: no live message of id $r"
  done
  odd=$(sqlite3 -readonly "$1" "select id $2 and (id is null or id < 1 or id > 300) limit 3")
  [ -z "$odd" ] || fail "$3: live messages whose id no row holds: $odd"
  [ "$(sqlite3 -readonly "$1" "select count(distinct id) = count(*) $2")" = 1 ] || fail "$3: an id given twice"
  # The record of the first stays whole: its author is SQLite's.
  [ "$(grep "^$first|" <<<"$got")" = "$want" ] || fail "$3: row $first is not SQLite's"
}

rc=0
"$VPROBE" recover "$work/ev/main.db" --out "$work/rec" >/dev/null 2>"$work/rec.err" || rc=$?
[ $rc = 1 ] || fail "recover: exit $rc"
check_ids "$work/rec/main.db.temp" "from MESSAGES where oxIsLive = 'True'" recover

"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/ev/main.db" --case "$work/c.oxsdb" >/dev/null 2>"$work/open.err" || rc=$?
[ $rc = 1 ] || fail "open-maindb: exit $rc"
check_ids "$work/c.oxsdb" "from Messages where source like 'DB (Live%'" open-maindb
exit $failed
