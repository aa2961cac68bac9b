#!/usr/bin/env bash
# "Open Skype main.DB" in the previous (committed) state, where the
# uncommitted transaction grew the file (1024-byte pages, a 70 KB message
# among many changes): the rows marked live are exactly the
# rows sqlite3 finds after rolling the journal back on a copy; the rows on
# pages past the journal header's original page count are shown as not live.
# A header whose count is below a page the journal saved is not believed
# (logged).
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
mkdir -p "$work/ev" "$work/truth"
db="$work/ev/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 1500 >/dev/null
sqlite3 "$db" "PRAGMA page_size=1024; VACUUM;"
committed=$(python3 "$gen/make_hot_journal.py" "$db" --long-body 70000)
[ -s "$db-journal" ] || fail "no hot journal was left"
orig=$(python3 -c "import sys; b=open(sys.argv[1],'rb').read(20); print(int.from_bytes(b[16:20],'big'))" "$db-journal")
pages=$(( $(stat -c %s "$db") / 1024 ))
[ "$pages" -gt "$orig" ] || fail "the transaction did not grow the file ($pages pages, $orig before)"
cp "$db" "$db-journal" "$work/truth/"
sqlite3 "$work/truth/main.db" "select id from Messages order by id" >"$work/committed.ids"
[ "$(grep -c . "$work/committed.ids")" = "$committed" ] || fail "the copy did not roll back"

live_ids() {  # case -> the ids of the messages marked live, in order
  sqlite3 "$1" "select id from Messages where source like '%(Live)' order by id"
}
"$VPROBE" mkcase "$work/prev.oxsdb" >/dev/null
"$VPROBE" open-maindb "$db" --case "$work/prev.oxsdb" --journal previous >/dev/null 2>"$work/prev.err" ||
  fail "open-maindb --journal previous: $(cat "$work/prev.err")"
live_ids "$work/prev.oxsdb" >"$work/prev.ids"
diff "$work/committed.ids" "$work/prev.ids" >"$work/prev.diff" ||
  fail "live rows differ from the committed ones:"$'\n'"$(head "$work/prev.diff")"
# The never-committed long message is there, as not live.
n=$(sqlite3 "$work/prev.oxsdb" "select count(*) from Messages where id = 2000000 and source like '%(Not Live)'")
[ "$n" -gt 0 ] || fail "the never-committed long message is not shown as not live"

# A header that gives fewer pages than a page the journal saved: not used,
# and said; the journal is damaged, so the import went through in part.
mkdir "$work/lie"
cp "$db" "$db-journal" "$work/lie/"
printf '\0\0\0\1' | dd of="$work/lie/main.db-journal" bs=1 seek=16 conv=notrunc status=none
"$VPROBE" mkcase "$work/lie.oxsdb" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/lie/main.db" --case "$work/lie.oxsdb" --journal previous >/dev/null 2>"$work/lie.err" || rc=$?
[ "$rc" = 1 ] && grep -q "was imported in part" "$work/lie.err" ||
  fail "open-maindb with a lying header: exit $rc: $(cat "$work/lie.err")"
grep -q "the original page count is not used" "$work/lie.err" || fail "the lying count was not logged"
[ "$(live_ids "$work/lie.oxsdb" | grep -c .)" -ge "$(grep -c . "$work/committed.ids")" ] ||
  fail "a lying count changed which rows are live"
echo ok
