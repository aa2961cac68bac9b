#!/usr/bin/env bash
# Files beside a case that SQLite would take as the case's own ("-journal",
# "-wal", "-shm", of the case and of the case a job builds) are removed only
# when they are SQLite's journal of the program's own case as the case lock
# recorded it, and then by SQLite, under the case's lock: another writer's hot
# journal of the case, a copy of the evidence or an examiner's text
# at those names is refused with the reason and kept, by "/a" and by mkcase,
# with or without a case at CASE; the evidence at such a name is never
# removed, and the message names it. A job killed between putting its case
# in place and clearing the case's working mark leaves a case the next job
# replaces. A marked folder holding anything the program did not write there
# is left, with a warning, and an import copy whose maker still runs is left
# too. The evidence's MD5 is the same after every case.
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
job() {
  rc=0
  timeout 300 "$exe" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}
db="$work/ev/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 300 >/dev/null
evidence() { md5sum "$db"; }
before=$(evidence)
case="$work/out/c.oxsdb"
job /a "$db" "$work/kept.oxsdb" "$work/kept.htm"
[ "$rc" = 0 ] || fail "first job: exit $rc: $err"
messages=$(sqlite3 -readonly "$work/kept.oxsdb" 'select count(*) from Messages')
plant() {  # path kind
  case $2 in
    evidence) cp "$db" "$1" ;;
    text) echo "the examiner's notes" >"$1" ;;
    empty) : >"$1" ;;
  esac
}
# SQLite's own hot journal of a case: a writer with a tiny cache spills its
# changes into the case and dies with the transaction open.
hot_case_journal() {  # case
  python3 - "$1" <<'PY'
import os, sqlite3, subprocess, sys
child = r"""
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("UPDATE Messages SET Message = 'uncommitted ' || Message")
os._exit(0)
"""
subprocess.run([sys.executable, "-c", child, sys.argv[1]], check=True)
PY
  [ -s "$1-journal" ] || fail "no hot journal was left beside $1"
}

# ---- files the program did not make beside the case (also with no case) ----
# side | what lies there | whether a case is at CASE
while IFS='|' read -r side kind withcase; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  [ "$withcase" = case ] && cp "$work/kept.oxsdb" "$case"
  p="$case$side"
  plant "$p" "$kind"
  sum=$(md5sum "$p"; if [ -e "$case" ]; then md5sum "$case"; fi)
  job /a "$db" "$case" "$work/out/r.htm"
  [ "$rc" = 1 ] || fail "/a with $kind at $side ($withcase): exit $rc"
  grep -qF "$p exists and is not a working file of this program" <<<"$err" ||
    fail "/a with $kind at $side ($withcase): standard error '$err'"
  [ ! -e "$work/out/r.htm" ] || fail "/a with $kind at $side: a report was written"
  rc=0; "$VPROBE" mkcase "$case" >"$work/stdout" 2>&1 || rc=$?
  [ "$rc" != 0 ] || fail "mkcase with $kind at $side ($withcase) succeeded"
  grep -qF "$p exists and is not a working file of this program" "$work/stdout" ||
    fail "mkcase with $kind at $side: '$(cat "$work/stdout")'"
  [ "$(md5sum "$p"; if [ -e "$case" ]; then md5sum "$case"; fi)" = "$sum" ] || fail "$kind at $side ($withcase) changed"
  [ "$withcase" = case ] || [ ! -e "$case" ] || fail "$kind at $side: a case was made"
  [ "$(evidence)" = "$before" ] || fail "$side: the evidence changed"
done <<'TABLE'
-journal|evidence|none
-journal|text|case
-journal|empty|case
-wal|text|none
-wal|evidence|case
-shm|text|case
TABLE

# Opening an existing case for writing (report, import) is refused the same way.
rm -rf "$work/out"; mkdir -p "$work/out"
cp "$work/kept.oxsdb" "$case"
for side in -wal -journal; do
  plant "$case$side" text
  rc=0; "$VPROBE" report "$case" "$work/out/r.htm" >"$work/stdout" 2>&1 || rc=$?
  [ "$rc" != 0 ] && grep -qF "$case$side exists and is not a working file of this program" "$work/stdout" ||
    fail "report with a text at $side: exit $rc: $(cat "$work/stdout")"
  [ "$(cat "$case$side")" = "the examiner's notes" ] || fail "report: the text at $side changed"
  rm "$case$side"
done

# ---- a hot journal of the case another writer left is not the program's ----
# (Its header is SQLite's and fits the case: no lock of the program recorded
# it, so it stays and the case with it; the program's own journal of a
# killed write goes, tests/app/case_journal_proof.sh.)
for cmd in job mkcase; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  cp "$work/kept.oxsdb" "$case"
  hot_case_journal "$case"
  sum=$(md5sum "$case" "$case-journal")
  if [ $cmd = job ]; then
    job /a "$db" "$case" "$work/out/r.htm"
  else
    rc=0; "$VPROBE" mkcase "$case" >"$work/stdout" 2>&1 || rc=$?; err=$(cat "$work/stdout")
  fi
  [ "$rc" != 0 ] || fail "$cmd over a case with another writer's hot journal went through"
  grep -qF "$case-journal exists and is not a working file of this program" <<<"$err" || fail "$cmd: '$err'"
  [ "$(md5sum "$case" "$case-journal")" = "$sum" ] || fail "$cmd: the case or the journal changed"
done

# ---- beside a killed job's CASE.incomplete ----
inc="$case.incomplete"
for side in -journal -wal -shm; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  : >"$inc"
  plant "$inc$side" evidence
  sum=$(md5sum "$inc$side")
  job /a "$db" "$case" "$work/out/r.htm"
  [ "$rc" = 1 ] || fail "empty incomplete case with the evidence at $side: exit $rc"
  grep -qF "$inc$side exists and is not a working file of this program" <<<"$err" ||
    fail "incomplete $side: standard error '$err'"
  [ "$(md5sum "$inc$side")" = "$sum" ] || fail "the file at $inc$side changed"
done
# The source itself at that name: kept, and the message names the evidence.
rm -rf "$work/out"; mkdir -p "$work/out"
: >"$inc"
cp "$db" "$inc-journal"
src_sum=$(md5sum <"$inc-journal")
job /a "$inc-journal" "$case" "$work/out/r.htm"
[ "$rc" = 1 ] || fail "source at the incomplete case's journal: exit $rc"
[ -e "$inc-journal" ] && [ "$(md5sum <"$inc-journal")" = "$src_sum" ] || fail "the source at $inc-journal was changed or removed"
grep -qF "evidence $inc-journal" <<<"$err" || fail "the message does not name the evidence: '$err'"
! grep -qi "no skype table\|missing\|does not exist" <<<"$err" || fail "the message blames the source: '$err'"
# A case marked as the program's working case with a hot journal no lock of
# the program recorded: both stay, and the job says why.
rm -rf "$work/out"; mkdir -p "$work/out"
cp "$work/kept.oxsdb" "$inc"
sqlite3 "$inc" 'pragma application_id=1450465131'
hot_case_journal "$inc"
sum=$(md5sum "$inc" "$inc-journal")
job /a "$db" "$case" "$work/out/r.htm"
[ "$rc" = 1 ] || fail "an incomplete case with another writer's journal: exit $rc: $err"
grep -qF "$inc-journal exists and is not a working file of this program" <<<"$err" || fail "incomplete: '$err'"
[ "$(md5sum "$inc" "$inc-journal")" = "$sum" ] || fail "the incomplete case or its journal changed"
rm -f "$inc" "$inc-journal"

# ---- a job killed between putting its case in place and unmarking it ----
rm -rf "$work/out"; mkdir -p "$work/out"
mkfifo "$work/reached" "$work/go"
VT_PAUSE_AT=job-case-renamed VT_PAUSE_DIR="$work" "$exe" /a "$db" "$case" "$work/out/r.htm" >/dev/null 2>&1 </dev/null &
held=$!; pids+=("$held")
timeout 300 head -n1 "$work/reached" >/dev/null || fail "the job never reached the point"
kill -KILL "$held" 2>/dev/null || true; wait "$held" 2>/dev/null || true
job /a "$db" "$case" "$work/out/r.htm"
[ "$rc" = 0 ] || fail "the job after the killed one: exit $rc: $err"
[ "$(sqlite3 -readonly "$case" 'pragma application_id')" = 0 ] || fail "the case still carries the working mark"
[ ! -e "$inc" ] || fail "an incomplete case is left"

# ---- marked folders: only the names the program writes there go ----
rm -rf "$work/out"; mkdir -p "$work/out"
mark() {  # folder pid [names the mark says the program writes there]
  local folder=$1; mkdir "$folder"; printf 'Vantrelle working file\n%s\n' "$2" >"$folder/.vantrelle-working"
  shift 2; for n in "$@"; do printf 'writes %s\n' "$n" >>"$folder/.vantrelle-working"; done
}
mark "$work/out/.r.htm.part-ABCDEF" 999999
cp "$db" "$work/out/.r.htm.part-ABCDEF/r.htm"
echo "the examiner's notes" >"$work/out/.r.htm.part-ABCDEF/notes.txt"
mark "$work/out/c.oxsdb.incomplete.import-ABCDEF" 999999
cp "$db" "$work/out/c.oxsdb.incomplete.import-ABCDEF/main.db"
echo "the examiner's notes" >"$work/out/c.oxsdb.incomplete.import-ABCDEF/notes.txt"
mark "$work/out/c.oxsdb.incomplete.import-LIVING" $$ main.db
cp "$db" "$work/out/c.oxsdb.incomplete.import-LIVING/main.db"
mark "$work/out/c.oxsdb.incomplete.import-GONE00" 999999 main.db
# A forged mark that names no file: what is in the folder is not the program's.
mark "$work/out/c.oxsdb.incomplete.import-NONAME" 999999
cp "$db" "$work/out/c.oxsdb.incomplete.import-NONAME/main.db"
cp "$db" "$work/out/c.oxsdb.incomplete.import-GONE00/main.db"
cp "$db" "$work/out/c.oxsdb.incomplete.import-GONE00/main.db-journal"
job /a "$db" "$case" "$work/out/r.htm"
[ "$rc" = 0 ] || fail "job beside marked folders: exit $rc: $err"
for f in .r.htm.part-ABCDEF/notes.txt .r.htm.part-ABCDEF/r.htm c.oxsdb.incomplete.import-ABCDEF/notes.txt \
  c.oxsdb.incomplete.import-ABCDEF/main.db c.oxsdb.incomplete.import-LIVING/main.db \
  c.oxsdb.incomplete.import-NONAME/main.db; do
  [ -e "$work/out/$f" ] || fail "$f was removed"
done
[ "$(cat "$work/out/.r.htm.part-ABCDEF/notes.txt")" = "the examiner's notes" ] || fail "the examiner's notes changed"
[ ! -e "$work/out/c.oxsdb.incomplete.import-GONE00" ] || fail "an ended run's copy was left"
rc=0; "$VPROBE" report "$case" "$work/out/r.htm" >"$work/stdout" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "report beside a marked folder: exit $rc: $(cat "$work/stdout")"
grep -q "notes.txt, which the program did not write there" "$work/stdout" ||
  fail "no warning about the folder left: $(cat "$work/stdout")"
[ -e "$work/out/.r.htm.part-ABCDEF/notes.txt" ] || fail "the report run removed the examiner's notes"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"
echo ok
