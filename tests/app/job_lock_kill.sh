#!/usr/bin/env bash
# Real "vantrelle /a" processes on one case: a second job on a case another
# job holds fails with "the case is in use by another program" and the first
# goes on to a whole case; a job killed half-way leaves the case that was
# there before (or none) and a temporary file that the next job removes.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ev" "$work/out"

small="$work/ev/small.db" big="$work/ev/big.db"
python3 "$src_dir/tools/fixtures/make_skype_maindb.py" --out "$small" --messages 40 >/dev/null
python3 "$src_dir/tools/fixtures/make_skype_maindb.py" --out "$big" --messages 4000 >/dev/null
case="$work/out/case.oxsdb"
messages() { sqlite3 -readonly "$1" 'select count(*) from Messages'; }

# Starts a job in the background; waits until it is building its case, then
# stops it there.
start_stopped() {  # source case report
  "$exe" /a "$1" "$2" "$3" >"$work/first.out" 2>"$work/first.err" </dev/null &
  first=$!
  pids+=("$first")
  for _ in $(seq 1 600); do
    [ -e "$2.incomplete" ] && break
    kill -0 "$first" 2>/dev/null || fail "the first job ended early: $(cat "$work/first.err")"
    sleep 0.05
  done
  [ -e "$2.incomplete" ] || fail "the first job never started its case"
  kill -STOP "$first"
}

# ---- two jobs on one case ----
start_stopped "$big" "$case" "$work/out/first.htm"
rc=0
timeout 120 "$exe" /a "$small" "$case" "$work/out/second.htm" >"$work/second.out" 2>"$work/second.err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "second job: exit $rc"
grep -q "the case is in use by another program" "$work/second.err" || fail "second job said '$(cat "$work/second.err")'"
[ -z "$(cat "$work/second.out")" ] || fail "second job printed something"
[ -e "$case.incomplete" ] || fail "the second job removed the first job's case"
kill -CONT "$first"
rc=0; wait "$first" || rc=$?
[ "$rc" = 0 ] || fail "first job: exit $rc: $(cat "$work/first.err")"
[ "$(cat "$work/first.out")" = 1 ] || fail "first job printed '$(cat "$work/first.out")'"
[ "$(messages "$case")" = "$(messages "$big")" ] || fail "the first job's case is not whole"
[ ! -e "$case.incomplete" ] || fail "the temporary case was left"
[ ! -e "$work/out/second.htm" ] || fail "the second job wrote a report"
good=$(md5sum "$case")

# ---- a job killed half-way keeps the case that was there ----
start_stopped "$big" "$case" "$work/out/killed.htm"
kill -KILL "$first"; wait "$first" 2>/dev/null || true
[ "$(md5sum "$case")" = "$good" ] || fail "the killed job changed the case"
[ "$(sqlite3 -readonly "$case" 'pragma quick_check')" = ok ] || fail "the case was damaged"
[ -e "$case.incomplete" ] || fail "no temporary case left by the killed job"
# ... and the next job removes what the killed one left.
rc=0
timeout 300 "$exe" /a "$small" "$case" "$work/out/next.htm" >/dev/null 2>"$work/next.err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "next job: exit $rc: $(cat "$work/next.err")"
[ "$(messages "$case")" = "$(messages "$small")" ] || fail "the next job's case is not its own"
[ "$(ls "$work/out" | grep -c incomplete || true)" = 0 ] || fail "temporary files left: $(ls "$work/out")"

# ---- a killed job with no case before leaves none ----
start_stopped "$big" "$work/out/new.oxsdb" "$work/out/new.htm"
kill -KILL "$first"; wait "$first" 2>/dev/null || true
[ ! -e "$work/out/new.oxsdb" ] || fail "a killed job left a case under the case's name"
echo ok
