#!/bin/bash
# The report of a case imported from a real Skype main.db: every message of
# the case is in the page, and each picture file holds exactly the bytes the
# case stores for that card (checked with the sqlite3 tool).
set -eu
db="${VT_SHARED_FIXTURES:-}/skype/plaso_skype_main.db"
[ -f "$db" ] || { echo "no real main.db fixture"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$HOME"
"$VPROBE" mkcase "$work/case.oxsdb" >/dev/null
"$VPROBE" import "$db" --case "$work/case.oxsdb" >/dev/null
"$VPROBE" report "$work/case.oxsdb" "$work/out/report.htm"

messages=$(sqlite3 "$work/case.oxsdb" "select count(*) from messages")
shown=$(grep -o "<pre>" "$work/out/report.htm" | wc -l)
[ "$messages" -gt 0 ] && [ "$shown" = "$messages" ] || { echo "messages: $messages in the case, $shown shown"; exit 1; }

# Pictures: the n-th card of a section (in table order: the grids are not
# sorted here) with a picture has report.htm_files/<prefix><n>.jpg.
check_pictures() {  # table prefix
  local n=0 hasimage
  while IFS='|' read -r rowid hasimage; do
    n=$((n + 1))
    [ "$hasimage" != "0" ] && [ -n "$hasimage" ] || continue
    want=$(sqlite3 "$work/case.oxsdb" "select hex(image) from $1 where rowid=$rowid")
    got=$(xxd -p "$work/out/report.htm_files/$2$n.jpg" | tr -d '\n' | tr a-f A-F)
    [ "$want" = "$got" ] || { echo "picture $2$n.jpg differs from $1 row $rowid"; exit 1; }
    grep -q "src=\"report.htm_files/$2$n.jpg\"" "$work/out/report.htm" || { echo "no card shows $2$n.jpg"; exit 1; }
  done < <(sqlite3 "$work/case.oxsdb" "select rowid, coalesce(hasimage, 0) from $1")
}
check_pictures accounts acc
check_pictures contacts ""
ls "$work/out/report.htm_files" | grep -q . || { echo "no picture written"; exit 1; }
echo ok
