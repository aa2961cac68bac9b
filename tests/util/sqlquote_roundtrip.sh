#!/bin/bash
# Texts quoted by the quoting helper read back unchanged through sqlite3,
# and a text built to break out of the literal stays a value.
set -euo pipefail
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/q.db"
sqlite3 "$db" "CREATE TABLE t(v TEXT);"
fail=0
texts=("it's" "a''b" "'''" "x'); drop table t; --" "'" "plain" "naïve 'ü' \"dq\"")
for text in "${texts[@]}"; do
  quoted=$("$VPROBE" sqlquote "$text")
  sqlite3 "$db" "DELETE FROM t; INSERT INTO t(v) VALUES('$quoted');" || { echo "insert failed for [$text]"; fail=1; continue; }
  back=$(sqlite3 "$db" "SELECT v FROM t;")
  [ "$back" = "$text" ] || { echo "[$text] came back as [$back]"; fail=1; }
done
[ "$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE name='t';")" = 1 ] || { echo "table t was dropped"; fail=1; }
exit $fail
