#!/usr/bin/env bash
# "Open Skype main.DB" reads live records whose header's lengths disagree
# with the record (a damaged header): a Skype main.db of 300 messages whose
# leaf of Messages has every cell's last type made to run past the record
# (or end before it), the first cell's a reserved type SQLite reads as NULL
# but the page reader does not. SQLite lists every row and gives each
# column of those rows but the last. "vprobe recover" and "vprobe
# open-maindb" keep every such row live, with SQLite's value of each column
# SQLite gives and the last one empty, its doubt in its source; the run
# counts them (the first few named by rowid) and names the live row SQLite
# lists that is not in the case; exit 1, standard error, the case history
# and the report's first page. The sound file is told nothing.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

mkdir -p "$work/sound/ev" "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/sound/ev/main.db" --messages 300 >/dev/null
# A reason of 39 bytes on every fifth message: its last type becomes a text
# of 10 bytes (the fields end before the record); the others' a text of 57.
sqlite3 "$work/sound/ev/main.db" "update Messages set reason = 'a reason of forty bytes, give or take..' where id % 5 = 2"
# A table whose live rows may be all NULL: each is a row SQLite lists.
sqlite3 "$work/sound/ev/main.db" "create table Notes (a, b); insert into Notes values (NULL, NULL), ('x', NULL);
  create table Marks (a); insert into Marks values (NULL), (1)"
cp "$work/sound/ev/main.db" "$work/ev/main.db"
read -r page inpart <<<"$(python3 "$gen/damage_btree_page.py" "$work/ev/main.db" Messages leaf recordends)"
[ -n "$inpart" ] || fail "the fixture was not damaged"
n=$(wc -w <<<"$inpart")
cp "$work/ev/main.db" "$work/evidence.copy"

# What SQLite gives of the damaged file: every row listed, each column of
# the rows damaged but the last, and the row of the reserved type whole.
facts=$(python3 - "$work/ev/main.db" "$inpart" <<'EOF'
import sqlite3, sys
c = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
inpart = {int(v) for v in sys.argv[2].split()}
cols = [r[1] for r in c.execute("pragma table_info(Messages)")]
bad = []
for r in inpart:
    for col in cols:
        try:
            c.execute("select %s from Messages where rowid = ?" % col, (r,)).fetchone()
            if col == cols[-1]: bad.append("rowid %d: SQLite gives %s" % (r, col))
        except sqlite3.DatabaseError:
            if col != cols[-1]: bad.append("rowid %d: SQLite refuses %s" % (r, col))
whole = [r for (r,) in c.execute("select rowid from Messages not indexed") if r not in inpart and
         c.execute("select * from Messages where rowid = ?", (r,)).fetchone()]
print(c.execute("select count(*) from Messages not indexed").fetchone()[0], len(whole), "; ".join(bad[:3]))
EOF
)
read -r listed whole bad <<<"$facts"
[ "$listed" = 300 ] && [ "$whole" = $((300 - n)) ] && [ -z "$bad" ] ||
  fail "the fixture: SQLite lists $listed, reads $whole whole; $bad"

# The working database $1 against SQLite's values of $2, column by column:
# every row SQLite lists is live once but the reserved type's (one row SQLite
# reads whole is missing), each value
# SQLite gives equal (value and storage class), the one it refuses empty;
# the rows read in part ($3) say so in their source, the others do not.
check_work() {  # work evidence inpart
  python3 - "$@" <<'EOF'
import sqlite3, sys
src = sqlite3.connect("file:%s?immutable=1" % sys.argv[2], uri=True)
work = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
inpart = {int(v) for v in sys.argv[3].split()}
cols = [r[1] for r in src.execute("pragma table_info(Messages)")]
got = {}
for row in work.execute("select oxSource, %s from MESSAGES where oxIsLive = 'True'" %
                        ", ".join("quote(%s)" % c for c in cols)):
    got.setdefault(int(row[1]), []).append(row)
out, missing = [], []
for (r,) in src.execute("select rowid from Messages not indexed"):
    rows = got.pop(r, [])
    whole = r in inpart or src.execute("select 1 from Messages where rowid = ?", (r,)).fetchone()
    if not whole:
        continue
    if not rows and r not in inpart:
        missing.append(r)
        continue
    if len(rows) != 1:
        out.append("rowid %d: %d live row(s)" % (r, len(rows)))
        continue
    source, values = rows[0][0], rows[0][1:]
    for col, v in zip(cols, values):
        try:
            want = src.execute("select quote(%s) from Messages where rowid = ?" % col, (r,)).fetchone()[0]
        except sqlite3.DatabaseError:
            want = "NULL"
        if v != want:
            out.append("rowid %d %s: %s, SQLite gives %s" % (r, col, v, want))
    doubt = source.startswith("DB (Live, in doubt: its field") and "record's header is damaged" in source
    if (r in inpart) != doubt or (r not in inpart and source != "DB (Live)"):
        out.append("rowid %d: source %s" % (r, source))
if got:
    out.append("live rows SQLite does not list: %s" % sorted(got)[:5])
# The reserved type's row alone, which the page reader does not read.
if len(missing) != 1:
    out.append("live rows SQLite gives whole missing: %s" % missing[:5])
print("; ".join(out[:5]))
EOF
}

told_right() {  # what err-file
  local what=$1 err=$2
  grep -qF "$n live row(s) of MESSAGES in $work/ev/main.db are read in part: their record's header is damaged" "$err" &&
    grep -qF "rowid ${inpart%% *}: REASON; " "$err" &&
    grep -qF "and $((n - 10)) more, each row's source naming the fields it lacks" "$err" &&
    grep -qF "1 live row(s) of MESSAGES in $work/ev/main.db that SQLite lists are not in the case (SQLite lists 300, the page-by-page read gives 299" "$err" ||
    fail "$what: the live rows read in part and the one missing are not told: $(head -c 2000 "$err")"
  [ "$(grep -o 'rowid [0-9]*: REASON' "$err" | sort -u | wc -l)" = 10 ] ||
    fail "$what: not the first ten rows named and the rest counted"
}

# ---- vprobe recover ----
rc=0
"$VPROBE" recover "$work/ev/main.db" --out "$work/rec" >/dev/null 2>"$work/rec.err" || rc=$?
[ $rc = 1 ] || fail "recover: exit $rc"
told_right recover "$work/rec.err"
bad=$(check_work "$work/rec/main.db.temp" "$work/ev/main.db" "$inpart")
[ -z "$bad" ] || fail "recover: $bad"
for kind in "its field(s) REASON run past the record and are left empty" \
  "its fields end before the record does, and its last field REASON is left empty"; do
  [ "$(sqlite3 -readonly "$work/rec/main.db.temp" "select count(*) from MESSAGES where oxSource like '%$kind%'")" -gt 0 ] ||
    fail "recover: no row in doubt as \"$kind\""
done

# ---- vprobe open-maindb: the case ----
"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/ev/main.db" --case "$work/c.oxsdb" >/dev/null 2>"$work/open.err" || rc=$?
[ $rc = 1 ] || fail "open-maindb: exit $rc"
told_right open-maindb "$work/open.err"
want=$(python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
print(" ".join(str(r) for (r,) in c.execute("select rowid from Messages not indexed")))' "$work/ev/main.db")
live=$(sqlite3 -readonly "$work/c.oxsdb" "select group_concat(id, ' ') from (select id from Messages where source like 'DB (Live%' order by id)")
reserved=$(comm -23 <(tr ' ' '\n' <<<"$want" | sort) <(tr ' ' '\n' <<<"$live" | sort) | tr '\n' ' ')
[ "$(wc -w <<<"$reserved")" = 1 ] && [ "$(wc -w <<<"$live")" = 299 ] && ! grep -qw "${reserved% }" <<<"$inpart" ||
  fail "open-maindb: the case holds $(wc -w <<<"$live") live message(s), missing: $reserved"
[ "$(sqlite3 -readonly "$work/c.oxsdb" "select count(*) from Messages where source like 'DB (Live, in doubt: %'")" = "$n" ] ||
  fail "open-maindb: not the $n rows read in part in doubt in the case"
history=$(sqlite3 -readonly "$work/c.oxsdb" "select Data from Logs")
grep -qF "Imported in part: " <<<"$history" && grep -qF "live row(s) of MESSAGES in $work/ev/main.db are read in part" <<<"$history" &&
  grep -qF "that SQLite lists are not in the case" <<<"$history" ||
  fail "open-maindb: the history does not tell the live rows read in part"
"$VPROBE" report "$work/c.oxsdb" "$work/r.htm" >/dev/null 2>&1
page1=$(head -c 40000 "$work/r.htm")
grep -q "This case was imported in part" <<<"$page1" && grep -qF "live row(s) of MESSAGES in" <<<"$page1" &&
  grep -qF "that SQLite lists are not in the case" <<<"$page1" ||
  fail "open-maindb: the report's first page does not tell the live rows read in part"
cmp -s "$work/ev/main.db" "$work/evidence.copy" || fail "the evidence changed"

# ---- the sound file: nothing to tell ----
rc=0
"$VPROBE" recover "$work/sound/ev/main.db" --out "$work/srec" >/dev/null 2>"$work/srec.err" || rc=$?
[ $rc = 0 ] && ! grep -qE "read in part|not in the case" "$work/srec.err" ||
  fail "sound file: exit $rc: $(head -c 600 "$work/srec.err")"
[ "$(sqlite3 -readonly "$work/srec/main.db.temp" "select count(*) from NOTES where oxIsLive = 'True' and A is null and B is null;
  select count(*) from MARKS where oxIsLive = 'True' and A is null")" = "1
1" ] || fail "sound file: a live row of NULLs is not in the working database"
exit $failed
