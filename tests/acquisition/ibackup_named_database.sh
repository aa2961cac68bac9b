#!/usr/bin/env bash
# An iPhone backup whose Manifest.db (or, before iOS 10, Manifest.mbdb)
# names Skype's main.db: that database is the one read, and when it cannot
# be read (no permission, a folder or a FIFO in its place, a symbolic link
# out of the backup) "vprobe ibackup" says so on standard error and in the
# case history, exits 1 and reads no other Skype database of the backup in
# its place; a manifest that cannot be read whole (cut, zeroed, missing
# where the layout needs it) or a named database cut short or failing
# SQLite's check is told and nothing is read in its place. A zeroed page of
# the named database's messages table costs only that page's rows (imported
# in part). Chatsync files passed over (a link out of
# the folder, a FIFO, no permission) are named on standard error and in the
# history, and "vprobe chatsync" exits 1 with the rest imported.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
chmod 755 "$work"
mkdir -m 777 "$work/cases"
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${nobody[@]}" true 2>/dev/null || nobody=()

skype=$(python3 "$gen/make_iphone_backup.py" "$work/plain" --ios10 --manifest --messages 200) || { echo "FAIL generator"; exit 1; }
named="${skype:0:2}/$skype"
# A backup made before iOS 10: its files directly in it, listed in Manifest.mbdb.
old_skype=$(python3 "$gen/make_iphone_backup.py" "$work/old" --mbdb --messages 200) || { echo "FAIL generator"; exit 1; }

# ibackup NAME: runs ibackup over $work/NAME into a new case; sets rc, case.
ibackup() {
  local name=$1
  shift
  case="$work/cases/$name.oxsdb"
  "$@" "$VPROBE" mkcase "$case" >/dev/null || fail "$name: mkcase"
  rc=0
  timeout 120 "$@" "$VPROBE" ibackup "$work/$name" --case "$case" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
}

for layout in plain old; do
  [ "$layout" = plain ] || named=$old_skype
  ibackup "$layout"
  [ "$rc" = 0 ] || fail "$layout: exit $rc: $(cat "$work/$layout.err")"
  [ "$(sqlite3 "$case" "select count(*) from Messages")" = 200 ] || fail "$layout: not the named database's 200 messages"

  # Each case: how the named database is spoilt.
  for how in link folder fifo permission; do
    dir="$work/$layout-$how"
    cp -a "$work/$layout" "$dir"
    run=()
    case $how in
      link) mkdir -p "$work/outside"; mv "$dir/$named" "$work/outside/$layout-$skype"
            ln -s "$work/outside/$layout-$skype" "$dir/$named"
            why="it is a symbolic link that leads out of the backup" ;;
      folder) rm "$dir/$named"; mkdir "$dir/$named"; why="it cannot be read" ;;
      fifo) rm "$dir/$named"; mkfifo "$dir/$named"; why="it cannot be read" ;;
      permission)
        [ ${#nobody[@]} -gt 0 ] || { echo "no way to run as another user: the permission case is not run"; continue; }
        chmod 777 "$dir"; chmod 000 "$dir/$named"; mkdir -m 777 "$dir.home"
        run=("${nobody[@]}" env HOME="$dir.home" XDG_CONFIG_HOME="$dir.home/c" XDG_DATA_HOME="$dir.home/d"
             XDG_DOCUMENTS_DIR="$dir.home/D" XDG_RUNTIME_DIR="$dir.home")
        why="it cannot be read" ;;
    esac
    ibackup "$layout-$how" "${run[@]}"
    [ "$rc" = 1 ] || fail "$layout $how: exit $rc"
    grep -qF "$dir/$named: $why" "$work/$layout-$how.err" || fail "$layout $how: not told: $(cat "$work/$layout-$how.err")"
    grep -q "no other database of the backup is read in its place" "$work/$layout-$how.err" ||
      fail "$layout $how: no refusal on stderr"
    sqlite3 "$case" "select Data from Logs" | grep -qF "$dir/$named: $why" || fail "$layout $how: not in the case history"
    n=$(sqlite3 "$case" "select (select count(*) from Messages) + (select count(*) from Contacts)")
    [ "$n" = 0 ] || fail "$layout $how: $n rows of another database imported in its place"
  done
done

# A manifest that cannot be read whole names no database in what can be
# read: none is read (not the unnamed decoy), the damage is told on standard
# error and in the history, exit 1. The named database cut short is told the
# same way; one whose page SQLite's check names is read in part, the rows
# SQLite still gives kept and those of the page marked. mbdb-tail: the manifest is cut after
# the Skype database's record, which is read, the damage told (in part). A
# backup without a manifest whose Skype database is cut, a link out of it or
# a FIFO: named, and the other Skype database is not read in its place.
mbdb_at=$(grep -obaF "Skype/user/main.db" "$work/old/Manifest.mbdb" | head -1 | cut -d: -f1)
leaf=$(sqlite3 "file:$work/plain/${skype:0:2}/$skype?immutable=1" \
  "select pageno from dbstat where name = 'Messages' and pagetype = 'leaf' limit 1")
[ -n "$leaf" ] || fail "no leaf page of the messages table"
for how in db-cut db-page2 db-header db-missing skype-cut skype-sector mbdb-cut mbdb-tail flat-cut flat-link flat-fifo; do
  layout=plain; target="$work/plain-$how/Manifest.db"
  case $how in mbdb-*) layout=old; target="$work/old-$how/Manifest.mbdb" ;; esac
  dir="$work/$layout-$how"; rm -rf "$dir"; cp -a "$work/$layout" "$dir"
  want=0; told="$target"
  case $how in
    db-cut) truncate -s 4096 "$target" ;;
    db-page2) dd if=/dev/zero of="$target" bs=4096 seek=1 count=1 conv=notrunc 2>/dev/null ;;
    db-header) dd if=/dev/zero of="$target" bs=100 count=1 conv=notrunc 2>/dev/null ;;
    db-missing) rm "$target" ;;
    skype-cut) told="$dir/${skype:0:2}/$skype"; truncate -s 32768 "$told" ;;
    skype-sector) told="$dir/${skype:0:2}/$skype"
      dd if=/dev/zero of="$told" bs=512 seek=$(( (leaf - 1) * 8 + 2 )) count=1 conv=notrunc 2>/dev/null
      # SQLite may still read every row (then the import keeps them), or
      # stop at the page (then the import fails whole).
      want=0
      if sqlite3 "file:$told?immutable=1" "select * from Messages" >/dev/null 2>&1; then
        want=$(sqlite3 "file:$told?immutable=1" "select count(*) from ($(rows_sqlite_gives_sql Messages 1))")
      fi ;;
    mbdb-cut) truncate -s $((mbdb_at + 30)) "$target" ;;
    mbdb-tail) truncate -s $(( $(stat -c %s "$target") - 10 )) "$target"; want=200 ;;
    flat-*) rm -rf "$dir"; python3 "$gen/make_iphone_backup.py" "$dir" --messages 30 >/dev/null
      told="$dir/$skype"
      case $how in
        flat-cut) truncate -s 32768 "$told" ;;
        flat-link) mv "$told" "$work/outside/flat-$skype"; ln -s "$work/outside/flat-$skype" "$told" ;;
        flat-fifo) rm "$told"; mkfifo "$told" ;;
      esac ;;
  esac
  ibackup "$layout-$how"
  [ "$rc" = 1 ] || fail "$how: exit $rc: $(cat "$work/$layout-$how.err")"
  grep -qF "$told" "$work/$layout-$how.err" || fail "$how: the damage is not named: $(cat "$work/$layout-$how.err")"
  sqlite3 "$case" "select Data from Logs" | grep -qF "$told" || fail "$how: not in the case history"
  n=$(sqlite3 "$case" "select count(*) from Messages")
  [ "$n" = $want ] || fail "$how: $n messages imported, want $want"
  if [ $want != 0 ]; then
    sqlite3 "$case" "select Data from Logs" | grep -q "^Imported in part: " || fail "$how: no \"Imported in part\""
  fi
  # The rows SQLite still gives from a damaged page are kept, marked in doubt.
  if [ $how = skype-sector ]; then
    [ $want != 0 ] || fail "$how: SQLite reads none of the damaged database"
    [ "$(sqlite3 "$case" "select count(*) from Messages where source like 'in doubt:%'")" -gt 0 ] ||
      fail "$how: no row of the damaged page is marked in doubt"
  fi
done

# A named database with a zeroed page of its messages table: the page costs
# its own rows, not the contacts or the other messages (imported in part).
cp -a "$work/plain" "$work/halfway"
python3 "$gen/zero_btree_pages.py" "$work/halfway/${skype:0:2}/$skype" Messages 1 >/dev/null || fail "zero a page"
ibackup halfway
[ "$rc" = 1 ] || fail "halfway: exit $rc"
given=$(python3 - "$work/halfway/${skype:0:2}/$skype" <<'EOF'
import sqlite3, sys
c = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
n = 0
for i in range(1, 1000):
    try:
        n += c.execute("select count(*) from Messages where rowid = ?", (i,)).fetchone()[0]
    except sqlite3.DatabaseError:
        pass
print(n)
EOF
)
n=$(sqlite3 "$case" "select (select count(*) from Contacts) || '/' || (select count(*) from Accounts) || '/' || (select count(*) from Messages)")
[ "$n" = "$(sqlite3 "$case" "select count(*) from Contacts")/1/$given" ] && [ "$given" -lt 200 ] ||
  fail "halfway: the case does not hold every row SQLite gives (contacts/accounts/messages $n, SQLite's messages $given)"
grep -qF "imported in part" "$work/halfway.err" || fail "halfway: not told as imported in part"

# ---- chatsync ----
python3 "$gen/make_chatsync.py" --example >"$work/desc.json" || fail "chatsync description"
python3 "$gen/make_chatsync.py" "$work/desc.json" "$work/cs" --oracle "$work/cs.json" >/dev/null || fail "chatsync generator"
"$VPROBE" mkcase "$work/cs-plain.oxsdb" >/dev/null
# (The example holds malformed files: read in part, exit 1.)
rc=0
plain=$(TZ=UTC "$VPROBE" chatsync "$work/cs" --case "$work/cs-plain.oxsdb" 2>/dev/null) || rc=$?
[ "$rc" = 1 ] && [ -n "$plain" ] || fail "chatsync plain: exit $rc"
cp -a "$work/cs" "$work/cs2"
group=$(cd "$work/cs2" && for d in */; do [ "${d:0:1}" != . ] && echo "${d%/}" && break; done)
file=$(cd "$work/cs2/$group" && ls | head -1)
mkdir -p "$work/cs-outside"
mv "$work/cs2/$group/$file" "$work/cs-outside/$file"
ln -s "$work/cs-outside/$file" "$work/cs2/$group/$file"
mkfifo "$work/cs2/$group/zz-fifo"
"$VPROBE" mkcase "$work/cs2.oxsdb" >/dev/null
rc=0
out=$(TZ=UTC timeout 60 "$VPROBE" chatsync "$work/cs2" --case "$work/cs2.oxsdb" 2>"$work/cs2.err") || rc=$?
[ "$rc" = 1 ] || fail "chatsync: exit $rc"
[ "$out" != "$plain" ] || fail "chatsync: the file behind the link was read"
log=$(sqlite3 "$work/cs2.oxsdb" "select Data from Logs")
for said in "$work/cs2/$group/$file: it leads out of" "$work/cs2/$group/zz-fifo"; do
  grep -qF "$said" "$work/cs2.err" || fail "chatsync: not on standard error: $said"
  grep -qF "$said" <<<"$log" || fail "chatsync: not in the case history: $said"
done
exit $failed
