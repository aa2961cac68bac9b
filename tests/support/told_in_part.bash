# Sourced by shell tests (after shell_test_env.bash): what a road read in
# part must tell on every channel.
# first_page HTML: the text of the report's imported-in-part box, when it
# comes before any section of the report.
first_page() {
  python3 - "$1" <<'PY'
import re, sys, html
page = open(sys.argv[1], encoding="utf-8", errors="replace").read()
box = page.find('id="imported-in-part"')
if box < 0 or page[:box].lower().count("<table") > 4:
    sys.exit(1)
end = page.find("</table>", box)
print(html.unescape(re.sub(r"<[^>]+>", " ", page[box:end])))
PY
}
# told NAME CASE ERR WANT...: exit 1 ($rc), every WANT on standard error, in
# the case history's "Imported in part" lines and on the report's first page.
told() {
  local name=$1 case=$2 err=$3 want history box
  shift 3
  [ "$rc" = 1 ] || fail "$name: exit $rc: $(tail -3 "$err")"
  history=$(sqlite3 -readonly "$case" "select Data from Logs where Data like 'Imported in part: %'")
  "$VPROBE" report "$case" "$work/$name.htm" >/dev/null 2>&1 || fail "$name: no report"
  box=$(first_page "$work/$name.htm") || fail "$name: the report's first page does not say the import was in part"
  for want; do
    grep -qF -- "$want" "$err" || fail "$name: standard error does not say '$want': $(tail -3 "$err")"
    grep -qF -- "$want" <<<"$history" || fail "$name: the history does not say '$want': $history"
    grep -qF -- "$want" <<<"$box" || fail "$name: the report's first page does not say '$want': $box"
  done
}
