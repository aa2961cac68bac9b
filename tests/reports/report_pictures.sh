#!/usr/bin/env bash
# Each report owns its pictures: "NAME_files" beside "NAME.htm", written with
# the report and put in place with it. Two cases' reports in one folder
# keep their own pictures (checked in a real browser: every img resolves to
# the picture of its own case); a report again under its name replaces only
# its own earlier folder; anything else at that name (an examiner's folder,
# a link, a file, the program's folder with a file added or a picture
# changed) refuses the report and stays byte for byte, the earlier report
# with it; a report that fails under a file-size limit changes nothing.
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
  [ "$(md5sum <"$work/out/${c}_files/1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/$c.oxsdb" contacts 1)" ] ||
    fail "case $c: ${c}_files/1.jpg is not its contact's picture"
  [ "$(md5sum <"$work/out/${c}_files/acc1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/$c.oxsdb" accounts 1)" ] ||
    fail "case $c: ${c}_files/acc1.jpg is not its account's picture"
done
[ ! -e "$work/out/images" ] || fail "a shared images folder was made"
[ "$(ls -A "$work/out" | LC_ALL=C sort | tr '\n' ' ')" = ".vantrelle-reports a.htm a_files b.htm b_files " ] ||
  fail "the folder holds: $(ls -A "$work/out")"

# In a real browser every picture of a page is the picture of its own case.
if command -v chromium >/dev/null; then
  for c in a b; do
    timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$work/profile-$c" \
      --dump-dom "file://$work/out/$c.htm" >"$work/$c.dom" 2>>"$work/chromium.log"
    python3 - "$work/$c.dom" "$work/out" "$(case_md5 "$work/$c.oxsdb" accounts 1)" \
      "$(case_md5 "$work/$c.oxsdb" contacts 1)" <<'PY' || fail "case $c: the pictures its page shows are not its own"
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
    got[os.path.basename(path)] = hashlib.md5(open(path, "rb").read()).hexdigest()
want = {"acc1.jpg": acc, "1.jpg": contact}
if got != want:
    print("pictures: %r, wanted %r (srcs %r)" % (got, want, srcs))
    sys.exit(1)
PY
  done
fi

# ---- the same name again: its own earlier folder is replaced ----
report "$work/b.oxsdb" "$work/out/a.htm"
[ "$rc" = 0 ] || fail "a report again under its name: exit $rc: $err"
[ "$(md5sum <"$work/out/a_files/1.jpg" | cut -d' ' -f1)" = "$(case_md5 "$work/b.oxsdb" contacts 1)" ] ||
  fail "the report again under its name kept the earlier pictures"
[ "$(ls -A "$work/out" | grep -c part)" = 0 ] || fail "a working folder was left: $(ls -A "$work/out")"
report "$work/a.oxsdb" "$work/out/a.htm"

# ---- anything else at the pictures folder's name stays, and so does the report ----
echo "sentinel" >"$work/sentinel"
mkdir "$work/elsewhere" && echo "outside picture" >"$work/elsewhere/1.jpg"
plant() {  # name: plants a thing at $work/p/r_files
  rm -rf "$work/p" && mkdir "$work/p"
  # An earlier report of the program's, unchanged: only the pictures folder is in the way.
  report "$work/a.oxsdb" "$work/p/r.htm" && rm -rf "$work/p/r_files"
  case $1 in
    folder) mkdir "$work/p/r_files" && echo "the examiner's own picture" >"$work/p/r_files/1.jpg" ;;
    file) echo "the examiner's notes" >"$work/p/r_files" ;;
    link) ln -s "$work/elsewhere" "$work/p/r_files" ;;
    dangling) ln -s "$work/nowhere" "$work/p/r_files" ;;
    fifo) mkfifo "$work/p/r_files" ;;
    added) report "$work/a.oxsdb" "$work/p/r.htm" && echo "notes" >"$work/p/r_files/notes.txt" ;;
    changed) report "$work/a.oxsdb" "$work/p/r.htm" && echo "edited by hand" >"$work/p/r_files/1.jpg" ;;
    list-only) mkdir "$work/p/r_files" && echo "Vantrelle report pictures" >"$work/p/r_files/.vantrelle-pictures" &&
      echo "the examiner's own picture" >"$work/p/r_files/1.jpg" ;;
  esac
}
for what in folder file link dangling fifo added changed list-only; do
  plant "$what"
  before=$(tree_md5 "$work/p")
  elsewhere=$(tree_md5 "$work/elsewhere")
  report "$work/b.oxsdb" "$work/p/r.htm"
  [ "$rc" = 1 ] || fail "$what at r_files: exit $rc"
  grep -q "r_files" <<<"$err" || fail "$what at r_files: the reason does not name it: $err"
  [ "$(tree_md5 "$work/p")" = "$before" ] || fail "$what at r_files: the folder changed: $(ls -lAR "$work/p")"
  [ "$(tree_md5 "$work/elsewhere")" = "$elsewhere" ] || fail "$what at r_files: something was written through it"
  [ ! -e "$work/nowhere" ] || fail "$what at r_files: a file was made at the link's target"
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
