#!/usr/bin/env bash
# A "-journal" beside a case is rolled back or removed only when the case
# lock's records prove the program left it: the journal of a case write
# killed with SIGKILL (vprobe import, and the job's case under its temporary
# name) is rolled back by the next command, and the case is whole again.
# Another database's hot journal (SQLite's magic, page size 4096) and an
# examiner's text behind a header of zeros with the case's page size, at
# CASE-journal, are refused by every command that opens the case (the job,
# vprobe mkcase, import, report, timeline, export --csv/--xlsx, tag), with
# the reason, and the case, the file and the evidence keep their MD5.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 python3 mkfifo
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ev" "$work/out"
db="$work/ev/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 300 >/dev/null
evidence=$(md5sum "$db")
kept="$work/kept.oxsdb"
rc=0; timeout 300 "$exe" /a "$db" "$kept" "$work/kept.htm" >/dev/null 2>"$work/stderr" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "first job: exit $rc: $(cat "$work/stderr")"
messages=$(sqlite3 -readonly "$kept" 'select count(*) from Messages')
case="$work/out/c.oxsdb"

# ---- files the program did not leave ----
# Another database's hot journal: a writer with a tiny cache spills its
# changes and dies with the transaction open.
python3 - "$work/other.db" <<'PY'
import sqlite3, subprocess, sys
con = sqlite3.connect(sys.argv[1])
con.execute("PRAGMA page_size=4096")
con.execute("CREATE TABLE t(x)")
con.executemany("INSERT INTO t VALUES (?)", [("row %d " % i * 20,) for i in range(2000)])
con.commit(); con.close()
child = r"""
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("UPDATE t SET x = 'changed'")
os._exit(0)
"""
subprocess.run([sys.executable, "-c", child, sys.argv[1]], check=True)
PY
[ "$(head -c 8 "$work/other.db-journal" | od -An -tx1 | tr -d ' ')" = d9d505f920a163d7 ] ||
  fail "the other database left no hot journal"
# An examiner's text behind a header SQLite writes before it syncs: eight
# zero bytes, and the case's page size at bytes 24-27.
python3 - "$work/zeros" <<'PY'
import struct, sys
head = bytes(8) + struct.pack(">IIIII", 0, 0, 0, 512, 4096)
open(sys.argv[1], "wb").write(head + (b"the examiner's notes, kept for the court.\n" * 150))
PY

vp() {  # command...: vprobe's exit and output
  rc=0; timeout 300 "$VPROBE" "$@" >"$work/stdout" 2>&1 </dev/null || rc=$?
  out=$(cat "$work/stdout")
}
for plant in other zeros; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  cp "$kept" "$case"
  if [ $plant = other ]; then cp "$work/other.db-journal" "$case-journal"; else cp "$work/zeros" "$case-journal"; fi
  sums=$(md5sum "$case" "$case-journal")
  refused() {  # what
    [ "$rc" != 0 ] || fail "$plant: $1 went through"
    grep -qF "$case-journal exists and is not a working file of this program (no lock of this program recorded it" \
      <<<"$out" || fail "$plant: $1: '$out'"
    [ "$(md5sum "$case" "$case-journal")" = "$sums" ] || fail "$plant: $1 changed the case or the planted journal"
    [ "$(md5sum "$db")" = "$evidence" ] || fail "$plant: $1 changed the evidence"
  }
  rc=0; timeout 300 "$exe" /a "$db" "$case" "$work/out/r.htm" >"$work/stdout" 2>&1 </dev/null || rc=$?
  out=$(cat "$work/stdout"); refused "/a"
  [ ! -e "$work/out/r.htm" ] || fail "$plant: /a wrote a report"
  vp mkcase "$case"; refused "mkcase"
  vp import "$db" --case "$case"; refused "import"
  vp report "$case" "$work/out/r.htm"; refused "report"
  vp timeline "$case" "$work/out/t.htm"; refused "timeline"
  vp export "$case" "$work/out/x" --csv; refused "export --csv"
  vp export "$case" "$work/out/x" --xlsx; refused "export --xlsx"
  vp tag "$case" Messages 1; refused "tag"
  [ ! -e "$work/out/x" ] || [ -z "$(ls -A "$work/out/x")" ] || fail "$plant: an export was written"
  # Nothing the program made stays beside the case.
  left=$(cd "$work/out" && ls -A | grep -v -x -e c.oxsdb -e c.oxsdb-journal -e x || true)
  [ -z "$left" ] || fail "$plant: left beside the case: $left"
done

# ---- the program's own journal, from a write killed with SIGKILL ----
mkfifo "$work/reached" "$work/go"
killed_at_messages() {  # command...: started, held at the messages' commit, killed
  VT_PAUSE_AT=messages-written VT_PAUSE_DIR="$work" "$@" >"$work/killed.out" 2>&1 </dev/null &
  local pid=$!
  pids+=("$pid")
  timeout 300 head -n1 "$work/reached" >/dev/null || fail "$* never reached the messages' commit"
  kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
}
hot() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' ')" = d9d505f920a163d7 ] || fail "$1 is no hot journal"; }

rm -rf "$work/out"; mkdir -p "$work/out"
cp "$kept" "$case"
killed_at_messages "$VPROBE" import "$db" --case "$case"
hot "$case-journal"
# The killed write reached the case file: without the rollback the case
# holds the uncommitted rows.
vp report "$case" "$work/out/r.htm"
[ "$rc" = 0 ] || fail "report after the killed import: exit $rc: $out"
[ ! -e "$case-journal" ] || fail "the killed import's journal was left"
[ "$(sqlite3 -readonly "$case" 'pragma quick_check')" = ok ] || fail "the case is damaged after the rollback"
[ "$(sqlite3 -readonly "$case" 'select count(*) from Messages')" = "$messages" ] ||
  fail "the killed import's uncommitted messages stayed"
[ ! -e "$case.lock" ] || fail "the lock file stayed"

# The same for export, straight after another killed import.
killed_at_messages "$VPROBE" import "$db" --case "$case"
hot "$case-journal"
vp export "$case" "$work/out/x" --csv
[ "$rc" = 0 ] || fail "export after the killed import: exit $rc: $out"
[ ! -e "$case-journal" ] && [ "$(sqlite3 -readonly "$case" 'pragma quick_check')" = ok ] ||
  fail "export did not roll the killed import back"

# The job killed while it fills its case under the temporary name: the next
# job rolls that journal back and replaces what it left.
rm -rf "$work/out"; mkdir -p "$work/out"
killed_at_messages "$exe" /a "$db" "$case" "$work/out/r.htm"
hot "$case.incomplete-journal"
rc=0; timeout 300 "$exe" /a "$db" "$case" "$work/out/r.htm" >"$work/stdout" 2>&1 </dev/null || rc=$?
[ "$rc" = 0 ] || fail "the job after a killed job: exit $rc: $(cat "$work/stdout")"
[ ! -e "$case.incomplete" ] && [ ! -e "$case.incomplete-journal" ] || fail "the killed job's case was left"
[ "$(sqlite3 -readonly "$case" 'select count(*) from Messages')" = "$messages" ] || fail "the new case is wrong"
[ "$(md5sum "$db")" = "$evidence" ] || fail "the evidence changed"
echo ok
