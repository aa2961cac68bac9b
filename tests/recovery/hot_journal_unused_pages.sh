#!/usr/bin/env bash
# A real hot journal (a transaction killed part way, its cache spilled into
# the file) after a committed purge left pages on the free list: the file as
# it stands holds pages the transaction took off the free list that no
# b-tree holds yet. SQLite's check of it names only those ("Page 144 is never
# used", "Main freelist: size is 45 but should be 97"). "vprobe recover" (the
# file as it stands) and "vprobe open-maindb" search those pages as free and
# tell them as the unfinished transaction's, not as a reading in part: exit 0,
# told on standard error and in the case's history.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

python3 "$gen/make_skype_maindb.py" --out "$work/base.db" --messages 20000 >/dev/null
sqlite3 "$work/base.db" "delete from Messages where id between 5000 and 9000"

# state SEED: a transaction of a few writes drawn from SEED, killed before
# its commit, in $work/s/main.db.
state() {
  rm -rf "$work/s" && mkdir -p "$work/s" && cp "$work/base.db" "$work/s/main.db"
  python3 - "$work/s/main.db" "$1" <<'EOF'
import random, subprocess, sys
r = random.Random(int(sys.argv[2]))
ops = ["INSERT INTO Messages (id, author, timestamp, body_xml) VALUES ((SELECT max(id) FROM Messages) + 1, 'torn', 1, ?)",
       "DELETE FROM Messages WHERE id %% %d = %d",
       "UPDATE Messages SET body_xml = body_xml || ' edited' WHERE id %% %d = %d",
       "UPDATE Contacts SET fullname = fullname || 'x'",
       "DELETE FROM Messages WHERE id > (SELECT max(id) FROM Messages) - %d"]
seq = []
for _ in range(r.randint(1, 4)):
    o = r.choice(ops)
    o = o % (r.randint(2, 40), r.randint(0, 1)) if o.count("%d") == 2 else o % r.randint(10, 3000) if "%d" in o else o
    seq.append(o.replace("%%", "%"))
child = r'''
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
for s in sys.argv[2].split(";"):
    con.execute(s, ("x" * 70000,)) if "?" in s else con.execute(s)
os._exit(0)
'''
subprocess.run([sys.executable, "-c", child, sys.argv[1], ";".join(seq)], check=True)
EOF
}

# SQLite's check of the file as it stands: only unused pages and the free
# list's count (the states whose check names other damage are passed over).
found=
for seed in 25 20 22 23 24 27 29 31 33 35; do
  state "$seed"
  [ -s "$work/s/main.db-journal" ] || continue
  sqlite3 "file:$work/s/main.db?immutable=1" 'pragma integrity_check' | grep -v '^\*\*\*' >"$work/check"
  if ! grep -qv 'is never used\|^Main freelist: size is [0-9]* but should be [0-9]*$' "$work/check" &&
     [ -s "$work/check" ] && ! grep -qx ok "$work/check"; then found=$seed; break; fi
done
[ -n "$found" ] || { echo "no transaction of the seeds leaves only unused pages with this SQLite"; exit 77; }
echo "seed $found: $(head -2 "$work/check" | tr '\n' ' ')"

before=$(md5sum "$work/s"/*)
rc=0
"$VPROBE" recover "$work/s/main.db" --out "$work/rec" >"$work/out" 2>"$work/err" || rc=$?
[ $rc = 0 ] || fail "recover: exit $rc"$'\n'"$(cat "$work/err")"
grep -qF "left unused" "$work/err" && grep -qF "no row is missing or in doubt" "$work/err" ||
  fail "recover: the pages are not told as the unfinished transaction's"$'\n'"$(cat "$work/err")"
! grep -q "read in part" "$work/err" || fail "recover: told as a reading in part"
"$VPROBE" mkcase "$work/o.oxsdb" >/dev/null
mkdir -p "$work/o"
orc=0
(cd "$work/o" && "$VPROBE" open-maindb "$work/s/main.db" --case "$work/o.oxsdb") >/dev/null 2>"$work/oerr" || orc=$?
[ $orc = 0 ] || fail "open-maindb: exit $orc"$'\n'"$(cat "$work/oerr")"
log=$(sqlite3 -readonly "$work/o.oxsdb" "select Data from Logs")
grep -q "^Found without loss: .*left unused" <<<"$log" || fail "open-maindb: the history does not tell the unused pages"
! grep -q "^Imported in part: " <<<"$log" || fail "open-maindb: the history says the import went in part"
[ "$(md5sum "$work/s"/*)" = "$before" ] || fail "the evidence changed"
exit $failed
