#!/usr/bin/env bash
# A report (or timeline) replaces only an earlier page the list of its
# folder (.vantrelle-reports) names as the program left it: the same proof
# as an export's. A report an examiner added a note to, a page carrying the
# program's mark that no list names (an earlier version's), and a folder
# whose list is not the program's are refused (exit 1, the reason named)
# and kept byte for byte; the unattended job refuses them before it builds
# anything.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum
python3 "$gen/make_report_case.py" "$work/a.oxsdb" >/dev/null
python3 "$gen/make_sample.py" --maindb "$work/main.db" --messages 20 >/dev/null
mkdir -p "$work/out"
run() {  # vprobe arguments: rc, err
  rc=0
  "$VPROBE" "$@" >/dev/null 2>"$work/err" || rc=$?
  err=$(cat "$work/err")
}
sum() { md5sum <"$1" | cut -d' ' -f1; }

# The program's own pages are replaced, again and again.
for cmd in report report timeline timeline; do
  run "$cmd" "$work/a.oxsdb" "$work/out/$cmd.htm"
  [ "$rc" = 0 ] || fail "$cmd over its own earlier page: exit $rc: $err"
done
grep -q "timeline.htm" "$work/out/.vantrelle-reports" || fail "the list does not name the timeline"

# what|command|page|how the page is made
while IFS='|' read -r what cmd page how; do
  [ -z "$what" ] && continue
  p="$work/out/$page"
  eval "$how"
  before=$(sum "$p")
  run "$cmd" "$work/a.oxsdb" "$p"
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  grep -q "$page" <<<"$err" || fail "$what: the reason does not name the page: $err"
  [ "$(sum "$p")" = "$before" ] || fail "$what: the page changed"
done <<'TABLE'
a note added to the report|report|report.htm|echo '<p>examiner: see exhibit 4</p>' >>"$p"
a note added to the timeline|timeline|timeline.htm|echo '<p>checked</p>' >>"$p"
the page edited in place, same size|report|edited.htm|"$VPROBE" report "$work/a.oxsdb" "$p" && printf 'X' | dd of="$p" bs=1 seek=200 conv=notrunc status=none
an earlier version's page (the mark, no list entry)|report|old.htm|printf '<head>\n<meta name="generator" content="Vantrelle report" />\nearlier\n' >"$p"
TABLE
grep -q "earlier version" <<<"$err" || fail "an earlier version's page: the reason does not say why: $err"

# A list that is not the program's refuses the report, and stays.
mkdir -p "$work/other"
echo "the examiner's notes" >"$work/other/.vantrelle-reports"
run report "$work/a.oxsdb" "$work/other/r.htm"
[ "$rc" = 1 ] || fail "a foreign list: exit $rc"
[ ! -e "$work/other/r.htm" ] || fail "a foreign list: the report was put in place"
[ "$(cat "$work/other/.vantrelle-reports")" = "the examiner's notes" ] || fail "a foreign list was changed"

# The unattended job refuses the edited report before it builds the case.
if [ -x "${VT_BUILD_DIR:-}/vantrelle" ] && [ -f "$work/main.db" ]; then
  before=$(sum "$work/out/report.htm")
  rc=0
  QT_QPA_PLATFORM=offscreen "$VT_BUILD_DIR/vantrelle" /a "$work/main.db" "$work/job.oxsdb" "$work/out/report.htm" \
    >/dev/null 2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "the job over an edited report: exit $rc: $(cat "$work/err")"
  [ ! -e "$work/job.oxsdb" ] || fail "the job built its case though the report cannot be written"
  [ "$(sum "$work/out/report.htm")" = "$before" ] || fail "the job changed the edited report"
fi
exit $failed
