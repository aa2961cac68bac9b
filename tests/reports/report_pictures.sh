#!/usr/bin/env bash
# Each report owns its pictures: a folder named after the report's whole
# name ("NAME.htm_files" beside "NAME.htm"), whose list names the report it
# belongs to, written with the report and put in place with it. Two cases'
# reports in one folder keep their own pictures (checked in a real browser:
# every img resolves to the picture of its own case), also when their names
# share all but the extension, and in an archived copy; a report again under
# its name replaces only its own earlier folder; anything else at that name
# (an examiner's folder, a link, a file, the program's folder with a file
# added or a picture changed, another report's folder, a folder whose list
# names no report) refuses the report and stays byte for byte, the earlier
# report with it; a report that fails under a file-size limit changes nothing.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum sqlite3
python3 "$gen/make_report_case.py" "$work/a.oxsdb" >/dev/null
python3 "$gen/make_report_case.py" "$work/b.oxsdb" >/dev/null
# Case B's pictures differ from case A's.
sqlite3 "$work/b.oxsdb" "update contacts set image = randomblob(3000) where hasimage = 1;
                         update accounts set image = randomblob(2000) where hasimage = 1"
report() {  # case report: rc, err
  rc=0
  "$VPROBE" report "$1" "$2" >/dev/null 2>"$work/err" || rc=$?
  err=$(cat "$work/err")
}
# The MD5 of every file below a folder (names and contents), or of one file.
tree_md5() { (cd "$1" 2>/dev/null && find . -print0 | LC_ALL=C sort -z | xargs -0 -I{} sh -c 'if [ -L "{}" ]; then echo "{} -> $(readlink "{}")"; elif [ -f "{}" ]; then echo "{} $(md5sum <"{}")"; else echo "{}"; fi') | md5sum; }
# The MD5 of a case's picture: table, row (by rowid order among pictures).
case_md5() { sqlite3 "$1" "select hex(image) from $2 where hasimage = 1 and length(image) > 0 order by rowid limit 1 offset $(($3 - 1))" | xxd -r -p | md5sum | cut -d' ' -f1; }

# ---- two cases, two reports, one folder ----
mkdir "$work/out"
report "$work/a.oxsdb" "$work/out/a.htm"
[ "$rc" = 0 ] || fail "report of case A: exit $rc: $err"
report "$work/b.oxsdb" "$work/out/b.htm"
[ "$rc" = 0 ] || fail "report of case B: exit $rc: $err"
for c in a b; do
  [ "$(md5sum <"$work/out/$c.htm_files/1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/$c.oxsdb" contacts 1)" ] ||
    fail "case $c: $c.htm_files/1.jpg is not its contact's picture"
  [ "$(md5sum <"$work/out/$c.htm_files/acc1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/$c.oxsdb" accounts 1)" ] ||
    fail "case $c: $c.htm_files/acc1.jpg is not its account's picture"
done
[ ! -e "$work/out/images" ] || fail "a shared images folder was made"
[ "$(ls -A "$work/out" | LC_ALL=C sort | tr '\n' ' ')" = ".vantrelle-reports a.htm a.htm_files b.htm b.htm_files " ] ||
  fail "the folder holds: $(ls -A "$work/out")"

# Whether every picture PAGE shows is the one of CASE, its account's and its
# contact's: the img elements of the page as a real browser reads it
# (--dump-dom) when there is one and the name says HTML, else of the file,
# each resolved beside it.
shows_own() {  # page case label
  local dom="$work/page.dom"
  if command -v chromium >/dev/null && [[ ${1,,} =~ \.html?$ ]]; then
    timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$work/profile" \
      --dump-dom "file://$1" >"$dom" 2>>"$work/chromium.log"
  else
    cp "$1" "$dom"
  fi
  python3 - "$dom" "$(dirname "$1")" "$(case_md5 "$2" accounts 1)" "$(case_md5 "$2" contacts 1)" <<'PY' ||
import hashlib, os, sys, urllib.parse
from html.parser import HTMLParser
dom, folder, acc, contact = sys.argv[1:5]
srcs = []
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            srcs.append(dict(attrs)["src"])
P().feed(open(dom, encoding="utf-8").read())
got = {}
for s in srcs:
    path = os.path.join(folder, urllib.parse.unquote(s))
    got[os.path.basename(path)] = hashlib.md5(open(path, "rb").read()).hexdigest() if os.path.exists(path) else None
want = {"acc1.jpg": acc, "1.jpg": contact}
if got != want:
    print("pictures: %r, wanted %r (srcs %r)" % (got, want, srcs))
    sys.exit(1)
PY
    fail "$3: the pictures its page shows are not its own case's"
}
for c in a b; do shows_own "$work/out/$c.htm" "$work/$c.oxsdb" "case $c"; done

# ---- names sharing all but the extension: each report keeps its own ----
# first name|second name (the second report is of case B)
while IFS='|' read -r first second; do
  [ -z "$first" ] && continue
  rm -rf "$work/s" && mkdir "$work/s"
  report "$work/a.oxsdb" "$work/s/$first"
  [ "$rc" = 0 ] || fail "$first: exit $rc: $err"
  report "$work/b.oxsdb" "$work/s/$second"
  [ "$rc" = 0 ] || fail "$second after $first: exit $rc: $err"
  shows_own "$work/s/$first" "$work/a.oxsdb" "$first after $second"
  shows_own "$work/s/$second" "$work/b.oxsdb" "$second beside $first"
done <<'TABLE'
a.htm|a.html
a.htm|a
a.htm|a.HTM
a|a.htm
TABLE
# An archived copy of a report and its pictures (as the examiner copies a
# folder): a report of another case beside it leaves its pictures alone.
rm -rf "$work/arch" && cp -a "$work/s" "$work/arch"
report "$work/b.oxsdb" "$work/arch/a.html"
[ "$rc" = 0 ] || fail "a report beside an archived copy: exit $rc: $err"
shows_own "$work/arch/a" "$work/a.oxsdb" "the archived report"

# ---- no other output goes into a report's pictures folder ----
ln -s out/a.htm_files "$work/pics-link"
# what|vprobe arguments (@ = the pictures folder of out/a.htm)
while IFS='|' read -r what args; do
  [ -z "$what" ] && continue
  before=$(tree_md5 "$work/out")
  eval "set -- ${args//@/\"\$work/out/a.htm_files\"}"
  rc=0
  "$VPROBE" "$@" >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] && grep -q "pictures folder" "$work/err" || fail "$what: exit $rc: $(cat "$work/err")"
  [ "$(tree_md5 "$work/out")" = "$before" ] || fail "$what: the folder changed: $(ls -lAR "$work/out")"
done <<TABLE
report into it|report $work/b.oxsdb @/r.htm
report below it|report $work/b.oxsdb @/sub/r.htm
report through a link to it|report $work/b.oxsdb $work/pics-link/r.htm
timeline into it|timeline $work/b.oxsdb @/t.htm
export into it|export $work/b.oxsdb @ --csv
export below it|export $work/b.oxsdb @/x --xlsx
case into it|mkcase @/c.oxsdb
recovery's folder into it|recover $work/b.oxsdb --out @/rec
TABLE
shows_own "$work/out/a.htm" "$work/a.oxsdb" "a report whose folder other outputs were refused"

# ---- the same name again: its own earlier folder is replaced ----
report "$work/b.oxsdb" "$work/out/a.htm"
[ "$rc" = 0 ] || fail "a report again under its name: exit $rc: $err"
[ "$(md5sum <"$work/out/a.htm_files/1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/b.oxsdb" contacts 1)" ] ||
  fail "the report again under its name kept the earlier pictures"
[ "$(ls -A "$work/out" | grep -c part)" = 0 ] || fail "a working folder was left: $(ls -A "$work/out")"
report "$work/a.oxsdb" "$work/out/a.htm"

# ---- anything else at the pictures folder's name stays, and so does the report ----
echo "sentinel" >"$work/sentinel"
mkdir "$work/elsewhere" && echo "outside picture" >"$work/elsewhere/1.jpg"
plant() {  # name: plants a thing at $work/p/r.htm_files
  rm -rf "$work/p" && mkdir "$work/p"
  # An earlier report of the program's, unchanged: only the pictures folder is in the way.
  report "$work/a.oxsdb" "$work/p/r.htm" && rm -rf "$work/p/r.htm_files"
  case $1 in
    folder) mkdir "$work/p/r.htm_files" && echo "the examiner's own picture" >"$work/p/r.htm_files/1.jpg" ;;
    file) echo "the examiner's notes" >"$work/p/r.htm_files" ;;
    link) ln -s "$work/elsewhere" "$work/p/r.htm_files" ;;
    dangling) ln -s "$work/nowhere" "$work/p/r.htm_files" ;;
    fifo) mkfifo "$work/p/r.htm_files" ;;
    added) report "$work/a.oxsdb" "$work/p/r.htm" && echo "notes" >"$work/p/r.htm_files/notes.txt" ;;
    changed) report "$work/a.oxsdb" "$work/p/r.htm" && echo "edited by hand" >"$work/p/r.htm_files/1.jpg" ;;
    list-only) mkdir "$work/p/r.htm_files" && echo "Vantrelle report pictures" >"$work/p/r.htm_files/.vantrelle-pictures" &&
      echo "the examiner's own picture" >"$work/p/r.htm_files/1.jpg" ;;
    other-report) report "$work/a.oxsdb" "$work/p/x.htm" && mv "$work/p/x.htm_files" "$work/p/r.htm_files" ;;
    no-report) report "$work/a.oxsdb" "$work/p/r.htm" && sed -i '/^report /d' "$work/p/r.htm_files/.vantrelle-pictures" ;;
  esac
}
for what in folder file link dangling fifo added changed list-only other-report no-report; do
  plant "$what"
  before=$(tree_md5 "$work/p")
  elsewhere=$(tree_md5 "$work/elsewhere")
  report "$work/b.oxsdb" "$work/p/r.htm"
  [ "$rc" = 1 ] || fail "$what at r.htm_files: exit $rc"
  grep -q "r.htm_files" <<<"$err" || fail "$what at r.htm_files: the reason does not name it: $err"
  [ "$(tree_md5 "$work/p")" = "$before" ] || fail "$what at r.htm_files: the folder changed: $(ls -lAR "$work/p")"
  [ "$(tree_md5 "$work/elsewhere")" = "$elsewhere" ] || fail "$what at r.htm_files: something was written through it"
  [ ! -e "$work/nowhere" ] || fail "$what at r.htm_files: a file was made at the link's target"
done

# ---- a report that fails under a file-size limit changes nothing ----
python3 "$gen/make_report_case.py" "$work/big.oxsdb" --messages 20000 >/dev/null
before=$(tree_md5 "$work/out")
limit=$(( $(stat -c %s "$work/big.oxsdb") / 1024 + 16 ))
rc=0
(trap '' XFSZ; ulimit -f "$limit" && exec timeout 300 "$VPROBE" report "$work/big.oxsdb" "$work/out/a.htm") \
  >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "a report past the size limit: exit $rc: $(cat "$work/err")"
grep -q "File too large" "$work/err" || fail "the failed report does not say why: $(cat "$work/err")"
[ "$(tree_md5 "$work/out")" = "$before" ] || fail "a failed report changed the folder: $(ls -lAR "$work/out")"

exit $failed
