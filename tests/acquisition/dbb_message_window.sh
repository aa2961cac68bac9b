#!/usr/bin/env bash
# The "/S" window of the chat-message reader (dbb-import --window N) reads
# one run of chat-message slots; the slots it leaves out are said on
# standard error and in the case history (exit 0: the run read what it was
# asked to), also when the window lies past every slot and no chat message
# is read. A window that holds every slot says nothing.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

python3 - "$work/spec.json" <<'PY'
import json, sys
msgs = [{"kind": "chatmsg", "fields": {"author": "u%d" % i, "message": "m%d" % i, "time": 1300000000 + i}}
        for i in range(18)]
json.dump({"files": [{"name": "chatmsg256.dbb", "n": 256, "slots": msgs}]}, open(sys.argv[1], "w"))
PY
python3 "$gen/gen_dbb.py" --spec "$work/spec.json" --out "$work/dbb" >/dev/null || { echo "FAIL gen_dbb"; exit 1; }

# window | messages read | what standard error and the history say ("" nothing)
while IFS='|' read -r window rows said; do
  c="$work/w$window.oxsdb"
  rc=0
  "$VPROBE" dbb-import "$work/dbb" --case "$c" --window "$window" >/dev/null 2>"$work/w$window.err" || rc=$?
  [ "$rc" = 0 ] || fail "window $window: exit $rc: $(tail -2 "$work/w$window.err")"
  [ "$(sqlite3 -readonly "$c" "select count(*) from Messages")" = "$rows" ] || fail "window $window: not $rows messages"
  if [ -n "$said" ]; then
    grep -qF -- "$said" "$work/w$window.err" || fail "window $window: standard error does not say '$said': $(cat "$work/w$window.err")"
    sqlite3 -readonly "$c" "select Data from Logs" | grep -qF -- "$said" || fail "window $window: the history does not say '$said'"
  else
    grep -q "window" "$work/w$window.err" && fail "window $window: said $(cat "$work/w$window.err")"
  fi
done <<'CASES'
0|18|
1|0|the chat-message files hold 18 slots, 0 of them in the window; no chat message was read
CASES
exit $failed
