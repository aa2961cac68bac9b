#!/usr/bin/env bash
# What a failure tells a new user: each file is named once, and the message
# says what the case holds now. A report that cannot be written (a file size
# limit) leaves the case unchanged, or (the job) names the case that is in
# place; a text file opened as a case is refused with its name once; a
# symbolic link to a case another run holds gets the window's words from the job.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3
mkdir -p "$work/out"
db="$work/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 3000 >/dev/null
case_="$work/case.oxsdb"
"$exe" /a "$db" "$case_" "$work/out/first.htm" >/dev/null 2>"$work/err" </dev/null || fail "the job: $(cat "$work/err")"
# Named exactly once in the file's standard error.
once() {
  local n
  n=$(grep -o -F -- "$2" "$1" | wc -l)
  [ "$n" = 1 ] || fail "$3: $2 is named $n times: $(cat "$1")"
}
# The page (about 1 MB) passes the limit; the case (under 0.5 MB) does not.
limit=700

# ---- vprobe report: the report once, the case unchanged ----
report="$work/out/limited.htm"
before=$(sqlite3 "$case_" "select count(*) from Messages")
rc=0
(ulimit -f $limit; "$VPROBE" report "$case_" "$report") >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "vprobe report over the limit: exit $rc"
once "$work/err" "$report" "vprobe report"
grep -qF "The case holds what it held (its history records the attempt)." "$work/err" || fail "vprobe report does not say the case is unchanged: $(cat "$work/err")"
grep -q "\.vantrelle" "$work/err" && fail "vprobe report names a working folder: $(cat "$work/err")"
[ ! -e "$report" ] || fail "a page was put at the report's name"
[ "$(sqlite3 "$case_" "select count(*) from Messages")" = "$before" ] || fail "the case changed"

# ---- the job: the report once, the case in place named once ----
report="$work/out/job.htm"
rc=0
(ulimit -f $limit; "$exe" /a "$db" "$case_" "$report") >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "the job over the limit: exit $rc"
once "$work/err" "$report" "the job"
once "$work/err" "$case_" "the job"
grep -q "The case $case_ is whole and in place" "$work/err" || fail "the job does not say the case is in place: $(cat "$work/err")"

# ---- a text file opened as a case: its name once ----
text="$work/notes.txt"
echo "not a case" >"$text"
for cmd in "colours $text" "report $text $work/out/t.htm"; do
  rc=0
  # shellcheck disable=SC2086
  "$VPROBE" $cmd >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "vprobe $cmd: exit $rc"
  once "$work/err" "$text" "vprobe $cmd"
  grep -q "could not be opened: file is not a database" "$work/err" || fail "vprobe $cmd: $(cat "$work/err")"
done
[ "$(cat "$text")" = "not a case" ] || fail "the text file changed"

# ---- a symbolic link to a case another run holds: the job says what the window says ----
held="$work/held.oxsdb"
ln -s "$held" "$work/link.oxsdb"
"$exe" /a "$db" "$held" "$work/out/held0.htm" >/dev/null 2>"$work/held.err" </dev/null || fail "the job: $(cat "$work/held.err")"
"$exe" /a "$db" "$held" "$work/out/held.htm" >/dev/null 2>"$work/held.err" </dev/null &
holder=$!
trap 'kill -CONT $holder 2>/dev/null || true; kill $holder 2>/dev/null || true; wait $holder 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 600); do [ -e "$held.incomplete" ] && break; sleep 0.02; done
kill -STOP "$holder"
said="The case $work/link.oxsdb cannot be used: the case is in use by another program"
rc=0
"$VPROBE" colours "$work/link.oxsdb" >/dev/null 2>"$work/err" || rc=$?
grep -q -F "$said" "$work/err" || fail "the window's words: $(cat "$work/err")"
rc=0
"$exe" /a "$db" "$work/link.oxsdb" "$work/out/link.htm" >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "the job into the link: exit $rc"
grep -q -F "$said" "$work/err" || fail "the job into the link: $(cat "$work/err")"
kill -CONT "$holder"
wait "$holder" || fail "the holding job failed: $(cat "$work/held.err")"
exit $failed
