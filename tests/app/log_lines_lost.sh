#!/usr/bin/env bash
# The diagnostic log that does not take a line (a full disk at its writes,
# injected) loses it with a word: standard error says so once, and the log
# counts the lines it lost once it takes lines again.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need python3 strace
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
python3 "$gen/make_skype_maindb.py" --out "$work/main.db" --messages 20 >/dev/null
"$exe" /a "$work/main.db" "$work/c.oxsdb" "$work/r.htm" >/dev/null 2>&1 </dev/null || fail "the first job"
log="$HOME/Documents/Vantrelle.csl"
[ -f "$log" ] || fail "no diagnostic log at $log"
rc=0
strace -f --seccomp-bpf -qq -o /dev/null -e trace=write -P "$log" -e inject=write:error=ENOSPC:when=2 \
  "$exe" /a "$work/main.db" "$work/d.oxsdb" "$work/d.htm" >/dev/null 2>"$work/err" </dev/null || rc=$?
grep -q "the diagnostic log $log could not be written (No space left on device)" "$work/err" ||
  fail "standard error does not say the log lost lines: $(tail -3 "$work/err")"
[ "$(grep -c "diagnostic log" "$work/err")" = 1 ] || fail "the loss is said more than once: $(grep "diagnostic log" "$work/err")"
grep -q "1 line of this log could not be written (No space left on device)" "$log" || fail "the log does not count the lines it lost"
exit $failed
