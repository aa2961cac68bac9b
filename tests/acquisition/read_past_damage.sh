#!/usr/bin/env bash
# One damaged page costs the rows of that page, never the table or the
# source. A Skype main.db of 2000 messages with Skype's indexes gets one
# damage each (a page zeroed, its last 512-byte sector zeroed, 4 bytes of
# its first cell inverted; on a leaf, a cell's rowid raised out of key order
# before a cell SQLite stops at, a cell's rowid made its neighbour's) on a
# leaf and an interior page of Messages, a leaf
# of a Messages index and of the Participants index, and the schema page;
# (and a leaf's last sector where every key lies below 0, so that key 0 of
# the zeroed cells lies in key order; and a cell whose last column cannot be
# read, whose row SQLite still gives column by column)
# it is imported by "vantrelle /a", "vprobe import" and from an iPhone backup
# that names it. Every row SQLite returns by rowid look-up is in the case,
# but for the rows of the damaged page itself; rows keep SQLite's values and
# storage classes, none twice. Each import ends with exit 1, the damaged
# page on standard error, "Imported in part" in the case history and on the
# report's first page, and, where rows may be missing, the word that "Open
# Skype main.DB" reads such a file page by page. A damaged index costs no
# row: it is told as the index's damage ("Found without loss" in the history
# and on the report's first page), exit 0.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need python3 sqlite3
export LC_ALL=C

mkdir -p "$work/base"
python3 "$gen/make_skype_maindb.py" --out "$work/base/main.db" --messages 2000 >/dev/null
python3 - "$work/base/main.db" <<'EOF'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("CREATE INDEX IX_Messages_remote_id ON Messages (convo_id, timestamp)")
c.execute("CREATE INDEX IX_Participants_convo_id ON Participants (convo_id)")
c.commit()
EOF
# The same with every message's key below 0: key 0 of zeroed cells then lies
# in key order, yet SQLite's look-up by rowid 0 gives no row.
mkdir -p "$work/below0"
cp "$work/base/main.db" "$work/below0/main.db"
sqlite3 "$work/below0/main.db" "update Messages set id = id - 3000; vacuum"
python3 "$gen/make_iphone_backup.py" "$work/bk" --messages 5 --ios10 --manifest >"$work/bkname"
bkfile=$(find "$work/bk" -name "$(cat "$work/bkname")" -type f)
[ -f "$bkfile" ] || fail "no Skype database in the backup fixture"

# Every Messages row SQLite returns by rowid look-up in $1 (as
# "id|typeof(timestamp)|timestamp") but for the rowids of the damaged page
# (file $2): the case $3 must hold each of them, and no id twice.
check_rows() {  # db own case
  python3 - "$@" <<'EOF'
import sqlite3, sys
src = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
own = {int(v) for v in open(sys.argv[2]).read().split()}
want = set()
for i in range(-3000, 2100):
    try:
        r = src.execute("select id, typeof(timestamp), timestamp from Messages where rowid = ?", (i,)).fetchone()
    except sqlite3.DatabaseError:
        continue
    if r and i not in own:
        want.add("%s|%s|%s" % r)
try:
    got = ["%s|%s|%s" % r for r in sqlite3.connect("file:%s?mode=ro" % sys.argv[3], uri=True).execute(
        "select id, typeof(Time), Time from Messages")]
except sqlite3.Error as e:
    got = []
# Rows of the damaged page may read as its damage left them (zeroed cells
# give rowid 0 more than once, as SQLite's scan does): only the others count.
sound = {w.split("|")[0] for w in want}
ids = [g.split("|")[0] for g in got if g.split("|")[0] in sound]
if len(ids) != len(set(ids)):
    print("rows read twice: %s" % sorted({i for i in ids if ids.count(i) > 1})[:5])
# Zeroed cells read as key 0 with no record: a row only where SQLite's
# look-up by rowid 0 gives one.
if any(g.split("|")[0] == "0" for g in got):
    try:
        zero = src.execute("select rowid from Messages where rowid = 0").fetchone()
    except sqlite3.DatabaseError:
        zero = None
    if zero is None:
        print("a row of id 0 is in the case, but SQLite's look-up by rowid 0 gives none")
missing = sorted(want - set(got))
if missing:
    print("%d row(s) SQLite returns are not (as SQLite returns them) in the case: %s" % (len(missing), missing[:5]))
EOF
}

cases=(
  "Messages leaf page" "Messages leaf sector" "Messages leaf flip" "Messages leaf rowid" "Messages leaf twice"
  "Messages interior page" "Messages interior sector" "Messages interior flip"
  "IX_Messages_remote_id leaf page" "IX_Messages_remote_id leaf flip" "IX_Participants_convo_id leaf page"
  "sqlite_master leaf sector" "Messages leaf sector below0" "Messages leaf lastcolumn"
)
parts=$(sqlite3 "$work/base/main.db" "select count(distinct convo_id) from Participants")
# One case, in a home of its own (the cases run four at a time).
run_case() {  # n case
  local n=$1 c=$2 d="$work/c$1" page own rc vrc brc road r code err db bad page1
  export HOME="$d/home" XDG_CONFIG_HOME="$d/home/config" XDG_DOCUMENTS_DIR="$d/home/Documents" \
    XDG_DATA_HOME="$d/home/data" XDG_RUNTIME_DIR="$d/home"
  mkdir -p "$HOME"
  mkdir -p "$d/ev" "$d/out"
  # "... below0": the file whose keys lie below 0.
  local from=base
  [ "${c##* }" = below0 ] && from=below0
  cp "$work/$from/main.db" "$d/ev/main.db"
  read -r page own <<<"$(python3 "$gen/damage_btree_page.py" "$d/ev/main.db" ${c% below0})"
  [ -n "$page" ] || { fail "$c: not damaged"; return; }
  # A row whose last column cannot be read is no row of the page lost: it
  # is in the case with what SQLite gives of it, named in doubt.
  local partial=""
  [ "${c##* }" = lastcolumn ] && partial=$own && own=""
  echo "$own" >"$d/own"
  rm -rf "$d/bk" && cp -r "$work/bk" "$d/bk" && cp "$d/ev/main.db" "$d/bk/${bkfile#"$work/bk/"}"

  rc=0
  timeout 300 "$exe" /a "$d/ev/main.db" "$d/out/a.oxsdb" "$d/out/a.htm" >/dev/null 2>"$d/a.err" </dev/null || rc=$?
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  "$VPROBE" mkcase "$d/out/b.oxsdb" >/dev/null
  vrc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/v.err" || vrc=$?
  brc=0
  "$VPROBE" ibackup "$d/bk" --case "$d/out/b.oxsdb" >/dev/null 2>"$d/b.err" || brc=$?
  "$VPROBE" report "$d/out/v.oxsdb" "$d/out/v.htm" >/dev/null 2>&1
  "$VPROBE" report "$d/out/b.oxsdb" "$d/out/b.htm" >/dev/null 2>&1
  for road in "a:$rc" "v:$vrc" "b:$brc"; do
    IFS=: read -r r code <<<"$road"
    err="$d/$r.err"
    local want=1
    [ "${c:0:3}" = IX_ ] && want=0
    [ "$code" = "$want" ] || fail "$c ($r): exit $code"
    if [ "${c%% *}" = sqlite_master ]; then
      # SQLite reads no table of a file whose schema it cannot read: nothing
      # is imported, and the import says why and where.
      [ $r = b ] && continue
      grep -qF "SQLite cannot read the schema of $d/ev/main.db (the b-tree from page 1)" "$err" &&
        grep -qF '"Open Skype main.DB" reads such a file page by page' "$err" ||
        fail "$c ($r): the schema's page and the page-by-page road are not named: $(head -c 1500 "$err")"
      continue
    fi
    if [ -n "$partial" ]; then
      grep -qF "the row of messages of rowid $partial is read in part (SQLite cannot read its column(s) reason" "$err" ||
        fail "$c ($r): the row read in part is not named: $(head -c 1500 "$err")"
      [ "$(sqlite3 -readonly "$d/out/$r.oxsdb" "select source like 'in doubt: SQLite gives this row only column by column%' from Messages where id = $partial")" = 1 ] ||
        fail "$c ($r): the row read in part is not in the case in doubt"
    else
      grep -qE "page\(?s?\)? ([0-9]+, )*$page\b" "$err" || fail "$c ($r): page $page is not named: $(head -c 1500 "$err")"
    fi
    if [ "$c" = "Messages leaf twice" ]; then
      grep -qE "the rows of messages between rowid [0-9]+ and rowid [0-9]+ could not be read \(SQLite lists 1 key\(s\) there a second time" "$err" ||
        fail "$c ($r): the key listed twice is not named: $(head -c 1500 "$err")"
    fi
    if [ "${c%% *}" = Messages ]; then
      grep -qF '"Open Skype main.DB" reads such a file page by page' "$err" ||
        fail "$c ($r): rows may be missing and the page-by-page road is not named: $(head -c 1500 "$err")"
    fi
    db="$d/out/$r.oxsdb"
    page1=$(head -c 30000 "$d/out/$r.htm")
    if [ "$want" = 0 ]; then
      grep -qF "Found without loss: " <<<"$(sqlite3 -readonly "$db" "select Data from Logs")" ||
        fail "$c ($r): the history does not tell the index's damage"
      grep -q "Found in the evidence without loss" <<<"$page1" ||
        fail "$c ($r): the report's first page does not tell the index's damage"
    else
      grep -qF "Imported in part: " <<<"$(sqlite3 -readonly "$db" "select Data from Logs")" ||
        fail "$c ($r): the history does not say the import went in part"
      grep -q "This case was imported in part" <<<"$page1" ||
        fail "$c ($r): the report's first page does not say the import went in part"
    fi
    bad=$(check_rows "$d/ev/main.db" "$d/own" "$db")
    [ -z "$bad" ] || fail "$c ($r): $bad"
    if [ "${c%% *}" = IX_Participants_convo_id ]; then
      [ "$(sqlite3 -readonly "$db" "select count(*) from parts")" = "$parts" ] ||
        fail "$c ($r): not every conversation's participants are in the case"
    fi
  done
}

n=0
for c in "${cases[@]}"; do
  n=$((n + 1))
  run_case $n "$c" >"$work/c$n.log" 2>&1 &
  [ $((n % 4)) = 0 ] && wait
done
wait
# Three interior pages of Messages made to hold 300 cells each, all leading
# to the next (the last to one leaf): SQLite's scan reaches that leaf 27
# million times. The import ends at once, names what it could not read,
# and keeps the leaf's rows once.
mkdir -p "$work/loop"
python3 - "$work/base/main.db" "$work/loop/main.db" <<'EOF'
import shutil, sqlite3, struct, sys
shutil.copy(sys.argv[1], sys.argv[2])
c = sqlite3.connect(sys.argv[2])
ps = c.execute("pragma page_size").fetchone()[0]
root = c.execute("select rootpage from sqlite_master where name = 'Messages'").fetchone()[0]
leaves = [r[0] for r in c.execute("select pageno from dbstat where name = 'Messages' and pagetype = 'leaf' order by path")]
c.close()
d = bytearray(open(sys.argv[2], "rb").read())
def interior(pg, child, n):
    cells = [struct.pack(">I", child) + (bytes([k]) if k < 128 else bytes([0x80 | (k >> 7), k & 0x7f])) for k in range(1, n + 1)]
    page, content, ptrs = bytearray(ps), ps, []
    for cell in cells:
        content -= len(cell)
        page[content:content + len(cell)] = cell
        ptrs.append(content)
    page[0:12] = struct.pack(">BHHHBI", 5, 0, n, content, 0, child)
    for i, p in enumerate(ptrs):
        page[12 + 2 * i:14 + 2 * i] = struct.pack(">H", p)
    d[(pg - 1) * ps:pg * ps] = page
interior(root, leaves[1], 300)
interior(leaves[1], leaves[2], 300)
interior(leaves[2], leaves[0], 300)
open(sys.argv[2], "wb").write(d)
EOF
"$VPROBE" mkcase "$work/loop/c.oxsdb" >/dev/null
rc=0
timeout 120 "$VPROBE" import "$work/loop/main.db" --case "$work/loop/c.oxsdb" >/dev/null 2>"$work/loop/err" || rc=$?
[ "$rc" = 1 ] || fail "pages reached many times over: exit $rc: $(head -c 600 "$work/loop/err")"
grep -qF "meets the same keys again and again" "$work/loop/err" ||
  fail "pages reached many times over: not named: $(head -c 600 "$work/loop/err")"
[ "$(sqlite3 -readonly "$work/loop/c.oxsdb" "select count(*) - count(distinct id) from Messages")" = 0 ] ||
  fail "pages reached many times over: rows read twice"

# Every row of a leaf read only column by column: the first are named one by
# one, the rest counted (the account stays short), and every row is in the
# case with its doubt.
d="$work/allcols"
mkdir -p "$d"
cp "$work/base/main.db" "$d/main.db"
read -r page own <<<"$(python3 "$gen/damage_btree_page.py" "$d/main.db" Messages leaf lastcolumns)"
"$VPROBE" mkcase "$d/c.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/main.db" --case "$d/c.oxsdb" >/dev/null 2>"$d/err" || rc=$?
rows=$(wc -w <<<"$own")
inpart=$(sqlite3 -readonly "$d/c.oxsdb" \
  "select count(*) from Messages where source like 'in doubt: SQLite gives this row only column by column;%'")
[ $rc = 1 ] && [ "$rows" -gt 10 ] && [ "$inpart" = "$rows" ] ||
  fail "every cell's last column: exit $rc, $inpart of $rows row(s) in the case in doubt"
grep -qF "$((rows - 10)) more row(s) of messages are read in part the same way" "$d/err" ||
  fail "every cell's last column: the rows past the first ten are not counted: $(head -c 600 "$d/err")"
[ "$(grep -o 'is read in part (SQLite cannot read' "$d/err" | wc -l)" -le 40 ] ||
  fail "every cell's last column: each row is named on its own"

# The real file: an index's page zeroed costs no row. Each import holds
# what the import of the sound file holds.
real="${VT_SHARED_FIXTURES:-}/skype/plaso_skype_main.db"
if [ -f "$real" ]; then
  mkdir -p "$work/real"
  cp "$real" "$work/real/main.db"
  "$VPROBE" mkcase "$work/real/sound.oxsdb" >/dev/null
  "$VPROBE" import "$work/real/main.db" --case "$work/real/sound.oxsdb" >/dev/null 2>&1 || fail "plaso: the sound file"
  dump() {
    sqlite3 -readonly "$1" "select id, Time, author, DialogPartner, Message from Messages order by id;
      select convo_id, participants, pcount from parts order by convo_id;
      select count(*) from Contacts; select count(*) from Chats; select count(*) from CallHistory"
  }
  for ix in IX_Messages_remote_id IX_Participants_convo_id; do
    d="$work/real/$ix"
    mkdir -p "$d"
    cp "$real" "$d/main.db"
    page=$(sqlite3 "$real" "select rootpage from sqlite_master where name = '$ix'")
    dd if=/dev/zero of="$d/main.db" bs=4096 count=1 seek=$((page - 1)) conv=notrunc status=none
    "$VPROBE" mkcase "$d/c.oxsdb" >/dev/null
    rc=0
    "$VPROBE" import "$d/main.db" --case "$d/c.oxsdb" >/dev/null 2>"$d/err" || rc=$?
    [ $rc = 0 ] && grep -qF "the index $ix of table" "$d/err" || fail "plaso $ix: exit $rc, the index is not named: $(cat "$d/err")"
    [ "$(dump "$d/c.oxsdb")" = "$(dump "$work/real/sound.oxsdb")" ] || fail "plaso $ix: the case differs from the sound file's"
  done
fi
for i in $(seq 1 $n); do
  cat "$work/c$i.log"
  grep -q "^FAIL:" "$work/c$i.log" && failed=1
done
exit $failed
