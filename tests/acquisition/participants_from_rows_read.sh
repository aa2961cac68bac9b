#!/usr/bin/env bash
# A damaged interior page of Participants whose child pointer leads into a
# leaf of Messages: SQLite's scan of Participants reads those Messages
# records with Participants' columns. The participant lists (parts) and the
# messages' dialog partners are built from the participant rows the import
# reads, each rowid once, without the records SQLite's look-up by their
# rowid does not find: every list equals the one the rows SQLite finds by
# rowid make, the rows left out are told, the import exits 1.
set -uo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
export LC_ALL=C

python3 "$gen/make_skype_maindb.py" --out "$work/main.db" --messages 10000 >/dev/null
sqlite3 "$work/main.db" "pragma page_size = 1024; vacuum"
cp "$work/main.db" "$work/sound.db"
{ read -r page leaf; read -r lost; read -r foreign; } <<<"$(python3 "$gen/misdirect_interior_child.py" "$work/main.db" Participants Messages)"
[ -n "$foreign" ] || fail "not damaged"
# What the damage does to a query of its own over the table.
[ -n "$(sqlite3 "$work/main.db" "select 1 from Participants where rowid in (${foreign// /,}) limit 1")" ] &&
  fail "SQLite's look-up finds the foreign records"
grep -qxF "${foreign%% *}" <(sqlite3 "$work/main.db" "select rowid from Participants not indexed") ||
  fail "SQLite's scan does not read the foreign records (the damage is not the one meant)"

"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$work/main.db" --case "$work/c.oxsdb" >/dev/null 2>"$work/err" || rc=$?
[ $rc = 1 ] || fail "exit $rc: $(head -c 800 "$work/err")"
n=$(wc -w <<<"$foreign")
grep -qF "$n row(s) of participants (the first of rowid ${foreign%% *}) are left out of the participant lists" "$work/err" ||
  fail "the rows left out are not told: $(head -c 1500 "$work/err")"

bad=$(python3 - "$work/main.db" "$work/c.oxsdb" <<'PY'
import sqlite3, sys
src = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
top = src.execute("select max(rowid) from Messages").fetchone()[0]
lists, order = {}, []
for r in range(0, top + 1):
    row = src.execute("select convo_id, identity from Participants where rowid = ?", (r,)).fetchone()
    if row:
        if row[0] not in lists:
            order.append(row[0])
        lists.setdefault(row[0], []).append(row[1])
want = sorted((c, ", ".join(lists[c]), len(lists[c])) for c in order)
case = sqlite3.connect("file:%s?mode=ro" % sys.argv[2], uri=True)
got = sorted(case.execute("select convo_id, participants, pcount from parts"))
out = []
if got != want:
    wrong = [g for g in got if g not in want]
    out.append("%d of %d list(s) differ from SQLite's rows by rowid: %s" % (len(wrong), len(got), wrong[:3]))
# A message without a dialog partner of its own takes the other members
# of its conversation: never a name of the foreign records.
names = {n for l in lists.values() for n in l}
partners = set()
for (p,) in case.execute("select DialogPartner from Messages m where DialogPartner <> ''"):
    partners.update(x for x in p.split(", "))
own = {r[0] for r in src.execute("select dialog_partner from Messages where dialog_partner <> ''")}
strange = sorted(x for x in partners if x not in names and x not in own and not any(x in o for o in own))
if strange:
    out.append("dialog partners no participant row holds: %s" % strange[:5])
print("; ".join(out))
PY
)
[ -z "$bad" ] || fail "$bad"
exit $failed
