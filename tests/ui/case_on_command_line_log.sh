#!/usr/bin/env bash
# The window started with a case on its command line knows the sources that
# case records before it writes anything: with the documents folder (where
# the log goes) in the evidence's folder, no log, settings or other file is
# made there, and the evidence keeps its bytes. The case opens as always.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum
program_without_display
mkdir -p "$work/ev" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 20 >/dev/null
"$VPROBE" mkcase "$work/out/C.oxsdb" >/dev/null
"$VPROBE" import "$work/ev/main.db" --case "$work/out/C.oxsdb" >/dev/null
state() { ls -la --time-style=+ "$work/ev"; md5sum "$work/ev/main.db"; }
before=$(state)
rc=0
XDG_DOCUMENTS_DIR="$work/ev" VT_TEST_CLOSE_AFTER_START=1 timeout 120 "$exe" "$work/out/C.oxsdb" \
  </dev/null >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 0 ] || fail "exit $rc: $(cat "$work/err")"
[ "$(state)" = "$before" ] || fail "the evidence folder changed: $(ls -a "$work/ev")"
grep -q "diagnostic log" "$work/err" || fail "nothing says the log is not written: $(cat "$work/err")"
echo ok
