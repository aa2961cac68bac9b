#!/usr/bin/env bash
# A table shaped as the schema table is (a text, two texts, an integer, a
# text), whose deleted rows begin with 'table', 'view', 'index' or
# 'trigger', keeps those rows: the record read in step is the table's own,
# not a schema record read out of step. Each table has a twin that takes the
# same writes with words of the same lengths that are no schema type: both
# give back the same deleted rows. With and without a rowid alias.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
mkdir -p "$work/ev"
python3 - "$work/ev/main.db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("PRAGMA page_size=4096"); c.execute("PRAGMA secure_delete=OFF")
for t, words in (("items", "table view index trigger note"), ("items_twin", "tablf viex indey triggeq note")):
    c.execute("CREATE TABLE %s(kind TEXT, name TEXT, owner TEXT, n INTEGER, body TEXT)" % t)
    c.execute("CREATE TABLE %s_alias(id INTEGER PRIMARY KEY, kind TEXT, name TEXT, owner TEXT, n INTEGER, body TEXT)" % t)
    for i in range(300):
        row = (words.split()[i % 5], "name%d" % i, "owner%d" % (i % 7), i + 1, "body text number %d" % i)
        c.execute("INSERT INTO %s VALUES (?,?,?,?,?)" % t, row)
        c.execute("INSERT INTO %s_alias(kind, name, owner, n, body) VALUES (?,?,?,?,?)" % t, row)
    c.execute("DELETE FROM %s WHERE n %% 3 = 0" % t); c.execute("DELETE FROM %s_alias WHERE n %% 3 = 0" % t)
PY
"$VPROBE" recover "$work/ev/main.db" --out "$work/out" >/dev/null 2>"$work/err" || fail "recover failed: $(cat "$work/err")"
# The deleted rows (n = 3, 6, ... 300) given back whole, by n.
back() {
  sqlite3 "$work/out/main.db.temp" "select group_concat(n) from (select distinct n from $1 where oxIsLive <> 'True'
    and n % 3 = 0 and body = 'body text number ' || (n - 1) and name = 'name' || (n - 1) order by n)"
}
for t in items items_alias; do
  twin=${t/items/items_twin}
  got=$(back "$t") want=$(back "$twin")
  [ "$(echo "$want" | tr ',' '\n' | grep -c .)" -ge 50 ] || fail "$twin: few deleted rows back ($want)"
  [ "$got" = "$want" ] || fail "$t: deleted rows back differ from its twin's: $got against $want"
done
echo ok
