#!/bin/bash
# The committed state before a hot journal is read as one database: its live
# rows equal SQLite's rollback of a copy, table by table, by value and
# storage class, with the committed schema (the table the transaction dropped
# is there, the one it made is not), at every page size. The journals are
# left by real transactions killed half way (make_open_transaction.py: pages
# move between tables, overflow chains grow, free pages are reused, a table
# is dropped and another made). The file as it stands ("current") gives
# what SQLite reads of the file, and what SQLite's check of it names is
# told (the run reads it in part).
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
fixtures="$VT_SOURCE_DIR/tools/fixtures"
truth="$fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

for ps in 512 1024 2048 4096 8192 65536; do
  d="$work/p$ps"
  o="$work/out-$ps"
  mkdir -p "$d/rolled" "$o"
  python3 "$fixtures/make_open_transaction.py" "$d/main.db" --page-size "$ps" --seed "$ps" >/dev/null ||
    { echo "generator failed at $ps"; exit 1; }
  # SQLite's own rollback, on a copy.
  cp "$d/main.db" "$d/main.db-journal" "$d/rolled/"
  python3 -c "import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute('PRAGMA schema_version').fetchall()" \
    "$d/rolled/main.db" || { echo "SQLite's rollback failed at $ps"; exit 1; }
  [ ! -e "$d/rolled/main.db-journal" ] || { echo "the copy kept its journal at $ps"; exit 1; }
  for state in previous current; do
    rm -rf "${o:?}"/*
    rc=0
    "$VPROBE" recover "$d/main.db" --out "$o" --journal "$state" >"$d/$state.log" 2>&1 || rc=$?
    # The file as it stands is a torn state: what SQLite's check names in it
    # is told, the run read in part; its live rows are all there still.
    check=ok
    [ "$state" = current ] &&
      check=$(python3 -c "import sqlite3, sys; print(sqlite3.connect('file:%s?immutable=1' % sys.argv[1], uri=True).execute('PRAGMA quick_check').fetchone()[0])" "$d/main.db")
    if [ "$check" = ok ] && [ "$rc" != 0 ]; then
      echo "FAIL: recover --journal $state at $ps"; cat "$d/$state.log"; status=1; continue
    fi
    if [ "$check" != ok ] && ! { [ "$rc" = 1 ] && grep -q "was read in part (.*SQLite's check of $d/main.db names damage" "$d/$state.log"; }; then
      echo "FAIL: recover --journal $state at $ps: SQLite's check of the file as it stands fails ($check), not told"
      cat "$d/$state.log"; status=1
    fi
    # The rolled-back copy the run read goes with the run.
    left=$(ls -A "$o")
    [ "$left" = main.db.temp ] || { echo "FAIL: --journal $state at $ps left: $left"; status=1; }
    source="$d/main.db"
    [ "$state" = previous ] && source="$d/rolled/main.db"
    if ! python3 "$truth" compare-live --source "$source" --work "$o/main.db.temp" --same-tables \
         >"$d/$state.cmp" 2>&1; then
      echo "FAIL: live rows of --journal $state at $ps differ from SQLite's:"; cat "$d/$state.cmp"; status=1
    fi
  done
done
# The evidence is never rolled back by the checks.
for ps in 512 65536; do
  python3 - "$work/p$ps/main.db-journal" <<'PY' || status=1
import sys
head = open(sys.argv[1], "rb").read(8)
if head != bytes.fromhex("d9d505f920a163d7"):
    sys.exit("FAIL: the evidence's journal was changed")
PY
done
[ "$status" = 0 ] && echo PASS
exit "$status"
