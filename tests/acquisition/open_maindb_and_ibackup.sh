#!/usr/bin/env bash
# vprobe open-maindb and ibackup run "Open Skype main.DB" and the iPhone
# backup locator: live messages match sqlite3's view of the file, both
# journal views complete, the evidence hashes the same, an iPhone backup
# folder yields its Skype database (directly in it, or in its two-character
# subfolders as since iOS 10), an empty one the program's message, and a
# link leading out of the backup folder is passed over.
set -euo pipefail
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
gen="$VT_SOURCE_DIR/tools/fixtures"
mkdir "$work/ev" "$work/cases"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 400 --delete-messages 4 --hot-journal >/dev/null
sums=$(cd "$work/ev" && md5sum main.db main.db-journal)

for view in current previous; do
    c="$work/cases/$view.oxsdb"
    "$VPROBE" mkcase "$c" >/dev/null
    "$VPROBE" open-maindb "$work/ev/main.db" --case "$c" --journal "$view" >/dev/null || { echo "FAIL $view"; fail=1; }
    n=$(sqlite3 "$c" "select count(*) from Messages where ofs is null or source is null")
    [ "$n" = 0 ] || { echo "FAIL $view: $n rows without ofs/source"; fail=1; }
done
c="$work/cases/current.oxsdb"
out=$(sqlite3 "$c" "ATTACH 'file:$work/ev/main.db?immutable=1' AS s" \
    "select (select count(*) from (select id from main.Messages where source = 'DB (Live)'
                                   except select id from s.messages))
          + (select count(*) from s.messages)
          - (select count(*) from main.Messages where source = 'DB (Live)')")
[ "$out" = 0 ] || { echo "FAIL live messages differ from sqlite3: $out"; fail=1; }
[ "$(cd "$work/ev" && md5sum main.db main.db-journal)" = "$sums" ] || { echo "FAIL evidence changed"; fail=1; }
[ "$(ls "$work/ev" | wc -l)" = 2 ] || { echo "FAIL files written beside the evidence: $(ls "$work/ev")"; fail=1; }

mkdir "$work/backup" "$work/empty"
python3 "$gen/make_iphone_backup.py" "$work/backup" --messages 30 >/dev/null
c="$work/cases/backup.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
"$VPROBE" ibackup "$work/backup" --case "$c" | head -1 | grep -q '^Parsing: ' || { echo "FAIL backup not found"; fail=1; }
[ "$(sqlite3 "$c" "select count(*) from Messages")" = 30 ] || { echo "FAIL backup messages"; fail=1; }
c="$work/cases/empty.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
msg=$("$VPROBE" ibackup "$work/empty" --case "$c" || true)
[ "$msg" = "Scan complete no Skype databases found" ] || { echo "FAIL empty folder: $msg"; fail=1; }
# Since iOS 10 every file lies in a two-character subfolder. A link "00"
# to an outside folder that holds another Skype database comes first in
# name order and must be passed over.
python3 "$gen/make_iphone_backup.py" "$work/ios10" --messages 12 --ios10 >/dev/null
mkdir "$work/outside"
python3 "$gen/make_skype_maindb.py" --out "$work/outside/0000" --messages 3 >/dev/null
ln -s "$work/outside" "$work/ios10/00"
c="$work/cases/ios10.oxsdb"
"$VPROBE" mkcase "$c" >/dev/null
"$VPROBE" ibackup "$work/ios10" --case "$c" >"$work/ios10.out" 2>"$work/ios10.err" || true
grep -q "^Parsing: $work/ios10/86/" "$work/ios10.out" || { echo "FAIL iOS 10 backup not found: $(cat "$work/ios10.out")"; fail=1; }
[ "$(sqlite3 "$c" "select count(*) from Messages")" = 12 ] || { echo "FAIL iOS 10 backup messages"; fail=1; }
grep -q "passes over the link $work/ios10/00" "$work/ios10.err" || { echo "FAIL outside link not reported"; fail=1; }
exit $fail
