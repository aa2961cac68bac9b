#!/usr/bin/env bash
# "vantrelle /a" over an existing case whose report fails after the new case
# took the case's name (the report's move into place fails: an injected I/O
# error): exit 1, and standard error and the case history name the case, say
# that it replaced the case that was there and what it holds, besides the
# report's failure. The case is the new one, whole.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need python3 sqlite3 strace
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

python3 "$gen/make_skype_maindb.py" --out "$work/old.db" --messages 20 >/dev/null
python3 "$gen/make_skype_maindb.py" --out "$work/main.db" --messages 60 >/dev/null
mkdir -p "$work/out"
c="$work/out/case.oxsdb"
"$exe" /a "$work/old.db" "$c" "$work/out/old.htm" >/dev/null 2>&1 </dev/null || fail "the first job"
rc=0
strace -f --seccomp-bpf -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EIO \
  "$exe" /a "$work/main.db" "$c" "$work/out/r.htm" >"$work/out.txt" 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "exit $rc: $(cat "$work/err")"
grep -q "The report could not be written" "$work/err" || fail "the report's failure is not said: $(cat "$work/err")"
msgs=$(sqlite3 -readonly "$c" 'select count(*) from Messages')
[ "$msgs" = "$(sqlite3 -readonly "$work/main.db" 'select count(*) from Messages')" ] || fail "the case is not the new one: $msgs messages"
told="The case $c is whole and in place: it replaced the case that was there (that case is gone), and holds "
grep -qF "$told" "$work/err" || fail "standard error does not say the case replaced the old one: $(cat "$work/err")"
grep -F "$told" "$work/err" | grep -q "$msgs messages" || fail "standard error does not say what the case holds: $(grep -F "$told" "$work/err")"
sqlite3 -readonly "$c" "select Data from Logs where Data like 'Command line job failed:%'" | grep -qF "$told" ||
  fail "the history does not say so: $(sqlite3 -readonly "$c" 'select Data from Logs order by rowid desc limit 2')"
exit $failed
