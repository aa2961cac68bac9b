#!/usr/bin/env bash
# The sources a case records stay sources for every later command on it: a
# report, a timeline or an export of the case is refused (exit 1, the
# reason) over a main.db it was made from, over a .dbb file or into the .dbb
# folder it was imported from, by name and through a hard link; also when
# the history no longer names them (the .dbb rows still do). An export folder
# is one more output: never at the case's lock or other working names.
# Nothing of the evidence changes.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 md5sum
mkdir "$work/E" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/E/main.db" --messages 50 >/dev/null
python3 "$gen/make_sample.py" --dbb "$work/D" >/dev/null
"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null && "$VPROBE" import "$work/E/main.db" --case "$work/c.oxsdb" >/dev/null \
  || fail "the main.db case was not made"
"$VPROBE" mkcase "$work/d.oxsdb" >/dev/null && "$VPROBE" dbb-import "$work/D" --case "$work/d.oxsdb" >/dev/null \
  || fail "the .dbb case was not made"
dbb=$(ls "$work/D"/*.dbb | head -1)
evidence_md5() { (cd "$work" && find E D -type f | sort | xargs md5sum); }
before=$(evidence_md5)
listing() { (cd "$work" && find E D | sort); }
names_before=$(listing)

refused() {  # what, command...
  local what=$1 rc=0
  shift
  "$VPROBE" "$@" >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  grep -qi "evidence\|case" "$work/err" || fail "$what: no reason given: $(cat "$work/err")"
  [ "$(evidence_md5)" = "$before" ] || fail "$what: the evidence changed"
  [ "$(listing)" = "$names_before" ] || fail "$what: something was written among the evidence"
}
ln "$work/E/main.db" "$work/out/linked.htm"
mkdir "$work/hard" && ln "$work/E/main.db" "$work/hard/Messages.csv"
for pass in history rows; do
  refused "$pass: report over main.db" report "$work/c.oxsdb" "$work/E/main.db"
  refused "$pass: timeline over main.db" timeline "$work/c.oxsdb" "$work/E/main.db"
  refused "$pass: report over a hard link of main.db" report "$work/c.oxsdb" "$work/out/linked.htm"
  refused "$pass: export with a hard link of main.db at a grid's name" export "$work/c.oxsdb" "$work/hard" --csv
  refused "$pass: report over a .dbb file" report "$work/d.oxsdb" "$dbb"
  refused "$pass: report into the .dbb folder" report "$work/d.oxsdb" "$work/D/r.htm"
  refused "$pass: timeline into the .dbb folder" timeline "$work/d.oxsdb" "$work/D/t.htm"
  refused "$pass: csv export into the .dbb folder" export "$work/d.oxsdb" "$work/D" --csv
  refused "$pass: xlsx export below the .dbb folder" export "$work/d.oxsdb" "$work/D/grids" --xlsx
  # An older case's history does not name the sources read in its own
  # words: the main.db is still named where it was processed, the .dbb
  # folder by the rows.
  sqlite3 "$work/c.oxsdb" "delete from Logs where Data like 'Source: %'"
  sqlite3 "$work/d.oxsdb" "delete from Logs where Data like 'Source: %' or Data like 'Processing %'"
done
[ "$(md5sum <"$work/hard/Messages.csv")" = "$(md5sum <"$work/E/main.db")" ] || fail "the linked grid file changed"

# The export folder at one of the case's working names.
for name in c.oxsdb.lock c.oxsdb-journal c.oxsdb-wal c.oxsdb.incomplete; do
  rc=0
  "$VPROBE" export "$work/c.oxsdb" "$work/$name" --csv >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "export to $name: exit $rc"
  [ ! -e "$work/$name" ] || fail "export to $name: it was made"
done
"$VPROBE" report "$work/c.oxsdb" "$work/out/r.htm" >/dev/null 2>"$work/err" || fail "the case cannot be reported: $(cat "$work/err")"
# An export folder of its own is written.
"$VPROBE" export "$work/c.oxsdb" "$work/out/grids" --csv >/dev/null || fail "a plain export failed"
[ "$(evidence_md5)" = "$before" ] || fail "the evidence changed"
exit $failed
