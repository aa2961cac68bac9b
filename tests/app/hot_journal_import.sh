#!/usr/bin/env bash
# A main.db with a hot rollback journal made by SQLite itself (an uncommitted
# transaction of inserts, updates and deletes, one row across several pages,
# spilled into the file) imports exactly the committed rows, through
# "vprobe import" and through "vantrelle /a"; both evidence files stay as
# they were and nothing is left beside them or in the case folder. Then the
# sources in which no Skype table exists fail the job and "vprobe import".
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3
mkdir -p "$work/ev" "$work/out"

db="$work/ev/main.db"
python3 "$src_dir/tools/fixtures/make_skype_maindb.py" --out "$db" --messages 200 >/dev/null
committed=$(python3 "$src_dir/tools/fixtures/make_hot_journal.py" "$db")
before=$(md5sum "$db" "$db-journal")
# The committed state: sqlite3 rolls the journal back on a copy.
mkdir "$work/truth"
cp "$db" "$work/truth/main.db"; cp "$db-journal" "$work/truth/main.db-journal"
truth="$work/truth/main.db"
[ "$(sqlite3 "$truth" 'select count(*) from Messages')" = "$committed" ] || fail "the copy did not roll back"
[ "$(sqlite3 "file:$db?mode=ro&immutable=1" 'select count(*) from Messages')" != "$committed" ] ||
  fail "the fixture's uncommitted pages did not reach the file"

compare() {  # case, case-query, source-query
  local got want
  got=$(sqlite3 -readonly "$1" "$2")
  want=$(sqlite3 -readonly "$truth" "$3")
  [ "$got" = "$want" ] || fail "$1: case and committed source differ for: $2"$'\n'"$(diff <(echo "$want") <(echo "$got") | head)"
}
check_case() {
  local c="$1"
  compare "$c" "select id, author, time, Message from Messages order by id" \
    "select id, author, timestamp, replace(body_xml, char(10), '') from Messages order by id"
  compare "$c" "select id, SkypeName from Contacts order by id" "select id, skypename from Contacts order by id"
  for pair in Accounts:Accounts Chats:Chats CallHistory:CallMembers Transfer:Transfers Sms:SMSes voicemail:Voicemails; do
    compare "$c" "select count(*) from ${pair%%:*}" "select count(*) from ${pair##*:}"
  done
  sqlite3 -readonly "$c" "select Data from Logs" | grep -q "rollback journal $db-journal was applied" ||
    fail "$c: the case history does not say the journal was applied"
  [ "$(md5sum "$db" "$db-journal")" = "$before" ] || fail "the evidence changed"
  [ "$(ls "$work/ev")" = "$(printf 'main.db\nmain.db-journal')" ] || fail "files beside the evidence: $(ls "$work/ev")"
}

# ---- vprobe import ----
"$VPROBE" mkcase "$work/out/v.oxsdb" >/dev/null
"$VPROBE" import "$db" --case "$work/out/v.oxsdb" >/dev/null || fail "vprobe import failed"
check_case "$work/out/v.oxsdb"
[ "$(ls "$work/out")" = "v.oxsdb" ] || fail "files left in the case folder: $(ls "$work/out")"

# ---- the unattended job ----
rc=0
timeout 300 "$exe" /a "$db" "$work/out/j.oxsdb" "$work/out/j.htm" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "job exit $rc: $(cat "$work/stderr")"
[ "$(cat "$work/stdout")" = 1 ] || fail "job printed '$(cat "$work/stdout")'"
check_case "$work/out/j.oxsdb"
[ "$(ls "$work/out" | grep -v -e '^v.oxsdb$' -e '^j.oxsdb$' -e '^j.htm$' -e '^j.htm_files$' || true)" = "" ] ||
  fail "files left in the case folder: $(ls "$work/out")"

# ---- sources without a Skype table fail ----
: >"$work/ev2-empty.db"
head -c 5000 /dev/urandom >"$work/ev2-noise.db"
sqlite3 "$work/ev2-other.db" "create table recipes(id integer primary key, name text); insert into recipes values (1, 'soup');"
for s in "$work/ev2-empty.db" "$work/ev2-noise.db" "$work/ev2-other.db"; do
  sum=$(md5sum "$s")
  rc=0
  timeout 300 "$exe" /a "$s" "$work/out/f.oxsdb" "$work/out/f.htm" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "$s: job exit $rc"
  [ -z "$(cat "$work/stdout")" ] || fail "$s: job printed '$(cat "$work/stdout")'"
  grep -q "no Skype table in $s" "$work/stderr" || fail "$s: standard error was '$(cat "$work/stderr")'"
  [ ! -e "$work/out/f.htm" ] || fail "$s: a report was written"
  [ ! -e "$work/out/f.oxsdb" ] || fail "$s: a case was left under the case's name"
  "$VPROBE" mkcase "$work/out/g.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$s" --case "$work/out/g.oxsdb" >/dev/null 2>"$work/stderr" || rc=$?
  [ "$rc" = 1 ] || fail "$s: vprobe import exit $rc"
  grep -q "no Skype table in $s" "$work/stderr" || fail "$s: vprobe said '$(cat "$work/stderr")'"
  [ "$(md5sum "$s")" = "$sum" ] || fail "$s changed"
  rm -f "$work/out/g.oxsdb"
done
echo ok
