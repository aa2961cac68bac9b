#!/usr/bin/env bash
# A working folder a killed run left beside a case goes with the next run
# that takes the case, but never while it holds what a run reads: a copy in
# it chosen as the source of an import or a job, or recorded as a source in
# the case's history, stays with its folder, and the run goes on.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum
mkdir -p "$work/ev" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 30 >/dev/null
sum=$(md5sum <"$work/ev/main.db")
# A working folder of a run that has ended, with a copy of the evidence.
stale() {
  mkdir "$1"
  printf 'Vantrelle working file\n2147483640\nwrites main.db\n' >"$1/.vantrelle-working"
  cp "$work/ev/main.db" "$1/main.db"
}
kept() {  # folder what
  [ -f "$1/main.db" ] || fail "$2: the source in $1 was removed"
  [ "$(md5sum <"$1/main.db")" = "$sum" ] || fail "$2: the source in $1 changed"
}
"$VPROBE" mkcase "$work/out/C.oxsdb" >/dev/null

# import: the copy is the run's source.
stale "$work/out/C.oxsdb.import-AAAAAA"
rc=0; "$VPROBE" import "$work/out/C.oxsdb.import-AAAAAA/main.db" --case "$work/out/C.oxsdb" >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 0 ] || fail "import: exit $rc: $(cat "$work/err")"
kept "$work/out/C.oxsdb.import-AAAAAA" import

# A later run on the case: the copy is a source the case records.
rc=0; "$VPROBE" report "$work/out/C.oxsdb" "$work/out/r.html" >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 0 ] || fail "report: exit $rc: $(cat "$work/err")"
kept "$work/out/C.oxsdb.import-AAAAAA" "report on the case recording it"

# The job: its source in a folder left beside the case it builds (under
# the name it builds it at).
program_without_display
stale "$work/out/J.oxsdb.incomplete.import-BBBBBB"
rc=0; "$exe" /a "$work/out/J.oxsdb.incomplete.import-BBBBBB/main.db" "$work/out/J.oxsdb" "$work/out/j.htm" \
  >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "job: exit $rc: $(cat "$work/err")"
kept "$work/out/J.oxsdb.incomplete.import-BBBBBB" job

# A folder that holds no source still goes.
stale "$work/out/C.oxsdb.import-CCCCCC"
"$VPROBE" report "$work/out/C.oxsdb" "$work/out/r2.html" >/dev/null 2>&1 || fail "report: exit $?"
[ ! -e "$work/out/C.oxsdb.import-CCCCCC" ] || fail "a killed run's folder that holds no source was left"
echo ok
