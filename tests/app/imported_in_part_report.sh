#!/usr/bin/env bash
# Imports read in part are told and their report says so on its first page.
# "Open Skype main.DB" (vprobe open-maindb) over a main.db made by python3's
# sqlite3 with zeroed leaf pages of its messages table: the pages are named
# per table on standard error and in the case history, SQLite's failure to
# read the table is one message (no debug text), and the command exits 1
# (imported in part). The report of that case, and the job's report over a
# .dbb folder holding a file passed over, name the reasons before any
# section (checked in headless chromium). The job's standard error holds
# messages only.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

chromium_run() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --no-default-browser-check \
    --user-data-dir="$work/profile-$RANDOM" "$@" 2>>"$work/chromium.log"
}
# first_page DOM: the text of the imported-in-part box when it comes right
# after the report's head (its banner, date and time-zone tables), before
# any section.
first_page() {
  python3 - "$1" <<'PY'
import re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
box = dom.find('id="imported-in-part"')
if box < 0 or dom[:box].lower().count("<table") > 4:  # the head's three and its own
    sys.exit(1)
end = dom.find("</table>", box)
print(re.sub(r"<[^>]+>", " ", dom[box:end]))
PY
}

mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 3000 >/dev/null || { echo "FAIL generator"; exit 1; }
pages=$(python3 "$gen/zero_btree_pages.py" "$work/ev/main.db" Messages 6) || { echo "FAIL zero pages"; exit 1; }
named=$(sed 's/ /, /g' <<<"$pages")
"$VPROBE" mkcase "$work/road.oxsdb" >/dev/null
rc=0
"$VPROBE" open-maindb "$work/ev/main.db" --case "$work/road.oxsdb" >"$work/road.out" 2>"$work/road.err" || rc=$?
[ "$rc" = 1 ] || fail "open-maindb exit $rc over zeroed pages"
said="the table Messages of $work/ev/main.db reaches page(s) $named that cannot be read as pages of its b-tree"
grep -qF "$said" "$work/road.err" || fail "open-maindb does not name the pages ($named): $(head -c 3000 "$work/road.err")"
grep -q "was imported in part" "$work/road.err" || fail "open-maindb does not say imported in part"
grep -q "DoColumnAffinities\|CheckForAffinity\|Checking for NULLs" "$work/road.err" &&
  fail "debug text on standard error: $(grep -m3 "DoColumnAffinities\|CheckForAffinity\|Checking for NULLs" "$work/road.err")"
[ "$(grep -c "could not all be read through SQLite" "$work/road.err")" -le 1 ] || fail "SQLite's failure told more than once per table"
log=$(sqlite3 "$work/road.oxsdb" "select Data from Logs")
grep -qF "Imported in part: $work/ev/main.db: $said" <<<"$log" || fail "the case history does not name the pages"

if command -v chromium >/dev/null; then
  "$VPROBE" report "$work/road.oxsdb" "$work/road.htm" >/dev/null 2>&1 || fail "report of the road's case"
  chromium_run --dump-dom "file://$work/road.htm" >"$work/road.dom"
  box=$(first_page "$work/road.dom") || fail "the report does not say first that the import was in part"
  grep -qF "page(s) $named" <<<"$box" || fail "the report's first page does not give the reason: $box"
else
  echo "no chromium: the reports are not read back"
fi

exe="${VT_BUILD_DIR:?}/vantrelle"
[ -x "$exe" ] || exit $failed
# The job's plain import over the same file: SQLite stops at each zeroed
# page of the messages; the job reads on past them, naming the pages, and
# ends as an import in part.
rc=0
(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
 timeout 300 "$exe" /a "$work/ev/main.db" "$work/plain.oxsdb" "$work/plain.htm" >/dev/null 2>"$work/plain.err" </dev/null) || rc=$?
[ "$rc" = 1 ] || fail "the job over zeroed pages: exit $rc"
grep -qF "names damage on page(s) $named (Messages)" "$work/plain.err" && grep -q "was imported in part" "$work/plain.err" ||
  fail "the job does not name the pages: $(head -c 2000 "$work/plain.err")"
grep -q "^error" "$work/plain.err" && fail "the job's standard error holds debug text: $(grep -m2 "^error" "$work/plain.err")"

# The job over a .dbb folder with a file passed over: its report says so.
python3 "$gen/gen_dbb.py" --spec "$src_dir/tests/acquisition/data/dbb_folder.json" --out "$work/dbb" >/dev/null
: >"$work/dbb/sms_empty.dbb"
rc=0
out=$(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
      timeout 120 "$exe" /a "$work/dbb" "$work/job.oxsdb" "$work/job.htm" 2>"$work/job.err" </dev/null) || rc=$?
[ "$rc" = 1 ] || fail "job exit $rc"
grep -q "was imported in part" "$work/job.err" || fail "job: $(cat "$work/job.err")"
# Every line of the job's standard error is a sentence of the program's.
grep -vq "^The \|^Warning: \|^[A-Z]" "$work/job.err" && fail "job: a line that is no message: $(grep -v "^The \|^Warning: \|^[A-Z]" "$work/job.err" | head -3)"
if command -v chromium >/dev/null; then
  chromium_run --dump-dom "file://$work/job.htm" >"$work/job.dom"
  box=$(first_page "$work/job.dom") || fail "the job's report does not say first that the import was in part"
  grep -qF "$work/dbb/sms_empty.dbb (the file is empty)" <<<"$box" || fail "the job's report does not give the reason: $box"
fi
exit $failed
