#!/usr/bin/env bash
# A hot journal beside the evidence that names a super-journal (as SQLite's
# commit over several databases leaves it): SQLite would open that path and
# delete it when the rollback is over, or wait on it for ever when it is a
# FIFO. Named are a file in the evidence folder, an examiner's notes file
# elsewhere, a FIFO and nothing. "vprobe import" and "vantrelle /a" keep
# every file as it was, never hang, and the case holds what SQLite gives:
# the journal played back when the named file exists, the database as it
# stands when it does not (sqlite3 on a copy naming a scratch file says which).
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 timeout md5sum

mkdir -p "$work/base" "$work/notes" "$work/truth"
python3 "$gen/make_skype_maindb.py" --out "$work/base/main.db" --messages 120 >/dev/null
python3 "$gen/make_hot_journal.py" "$work/base/main.db" >/dev/null

# What SQLite makes of the journal when the named file exists and when not.
for t in exists absent; do
  mkdir "$work/truth/$t"
  cp "$work/base/main.db" "$work/base/main.db-journal" "$work/truth/$t/"
  [ "$t" = exists ] && echo "scratch" >"$work/truth/$t/super"
  python3 "$gen/name_super_journal.py" "$work/truth/$t/main.db" "$work/truth/$t/super"
  sqlite3 "$work/truth/$t/main.db" 'select count(*) from sqlite_master' >/dev/null
done
exists_rows=$(sqlite3 -readonly "$work/truth/exists/main.db" "select id, replace(body_xml, char(10), '') from Messages order by id" | md5sum)
absent_rows=$(sqlite3 -readonly "$work/truth/absent/main.db" "select id, replace(body_xml, char(10), '') from Messages order by id" | md5sum)
[ "$exists_rows" != "$absent_rows" ] || fail "the fixture does not tell the two outcomes apart"

echo "the examiner's notes" >"$work/notes/examiner.txt"
mkfifo "$work/fifo"
run=0
for target in evidence-folder notes fifo nothing; do
  run=$((run + 1))
  ev="$work/ev$run"
  mkdir -p "$ev" "$work/out$run"
  cp "$work/base/main.db" "$work/base/main.db-journal" "$ev/"
  case $target in
    evidence-folder) named="$ev/Skype.log"; echo "evidence beside" >"$named"; want=$exists_rows ;;
    notes) named="$work/notes/examiner.txt"; want=$exists_rows ;;
    fifo) named="$work/fifo"; want=$exists_rows ;;
    nothing) named="$work/absent"; want=$absent_rows ;;
  esac
  python3 "$gen/name_super_journal.py" "$ev/main.db" "$named"
  sums() { md5sum "$ev"/* "$work/notes/examiner.txt"; ls -l "$work/fifo" "$ev" | sed 's/ [A-Z][a-z][a-z] .*:.. / /'; }
  before=$(sums)
  c="$work/out$run/v.oxsdb"
  "$VPROBE" mkcase "$c" >/dev/null
  rc=0
  timeout 120 "$VPROBE" import "$ev/main.db" --case "$c" >"$work/stdout" 2>"$work/stderr" || rc=$?
  [ "$rc" = 0 ] || fail "$target: vprobe import exit $rc: $(cat "$work/stderr")"
  [ "$(sums)" = "$before" ] || fail "$target: vprobe import changed a file"
  [ "$(sqlite3 -readonly "$c" 'select id, Message from Messages order by id' | md5sum)" = "$want" ] ||
    fail "$target: vprobe import does not hold what SQLite gives"
  rc=0
  timeout 300 "$exe" /a "$ev/main.db" "$work/out$run/j.oxsdb" "$work/out$run/j.htm" >"$work/stdout" \
    2>"$work/stderr" </dev/null || rc=$?
  [ "$rc" = 0 ] || fail "$target: job exit $rc: $(cat "$work/stderr")"
  [ "$(sums)" = "$before" ] || fail "$target: the job changed a file"
  [ "$(sqlite3 -readonly "$work/out$run/j.oxsdb" 'select id, Message from Messages order by id' | md5sum)" = "$want" ] ||
    fail "$target: the job's case does not hold what SQLite gives"
  [ -p "$work/fifo" ] && [ -f "$work/notes/examiner.txt" ] || fail "$target: a named file is gone"
done
exit $failed
