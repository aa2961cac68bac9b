#!/bin/bash
# The case report in a real browser (headless chromium): texts from the
# evidence that look like markup are text in the page's DOM (no script or
# image element comes from a case), the title stays empty, times past 2038
# show their date, every message of a .dbb-style case (no conversations) is
# in the page; a screenshot is left in the build folder for a reviewer.
set -eu
command -v chromium >/dev/null || { echo "chromium not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$HOME"
gen="$VT_SOURCE_DIR/tools/fixtures/make_report_case.py"

chromium_run() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile-$RANDOM" "$@" 2>>"$work/chromium.log"
}

python3 "$gen" "$work/case.oxsdb"
# Times past 2038 and past 32 bits (the case zone is UTC).
sqlite3 "$work/case.oxsdb" "update sms set time = 2208992523; update contacts set LastOnline = 4296882030 where id = 1"
"$VPROBE" report "$work/case.oxsdb" "$work/out/report.htm"
chromium_run --dump-dom "file://$work/out/report.htm" >"$work/dom.html"

python3 - "$work/dom.html" <<'PY'
import sys
from html.parser import HTMLParser

class Dom(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = {}
        self.imgs = []
        self.text = []
        self.title = None
        self._in_title = False
        self.pres = []
        self._pre = None
    def handle_starttag(self, tag, attrs):
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "img":
            self.imgs.append(dict(attrs).get("src"))
        if tag == "title":
            self._in_title = True
            self.title = ""
        if tag == "pre":
            self._pre = ""
    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        if tag == "pre" and self._pre is not None:
            self.pres.append(self._pre)
            self._pre = None
    def handle_data(self, data):
        self.text.append(data)
        if self._in_title:
            self.title += data
        if self._pre is not None:
            self._pre += data

d = Dom()
d.feed(open(sys.argv[1], encoding="utf-8").read())
text = "".join(d.text)
fail = []
if d.tags.get("script"):
    fail.append("a script element is in the DOM")
if sorted(d.imgs) != ["report.htm_files/1.jpg", "report.htm_files/acc1.jpg"]:
    fail.append("images in the DOM: %r" % d.imgs)
if d.tags.get("b"):
    fail.append("a <b> element came from the case")
if (d.title or "").strip():
    fail.append("the title changed: %r" % d.title)
for t in ["<script>document.title='x'</script>", "</pre><img src=x onerror=alert(1)>", "<b>x</b>",
          "Bob \"Quote\" O'Neil", "photo<1>.jpg", "2040-01-01 01:02:03+34600000001", "Last Online2106-03-01 10:20:30"]:
    if t not in text:
        fail.append("not shown as text: %r" % t)
if "</pre><img src=x onerror=alert(1)>" not in d.pres:
    fail.append("the hostile body is not inside its own block")
if len(d.pres) != 6:
    fail.append("message blocks: %d" % len(d.pres))
if fail:
    print("\n".join(fail))
    sys.exit(1)
PY

# The screenshot for a reviewer.
chromium_run --window-size=1280,2400 --screenshot="$VT_BUILD_DIR/report-screenshot.png" \
  "file://$work/out/report.htm" >/dev/null
test -s "$VT_BUILD_DIR/report-screenshot.png"

# A .dbb-style case: no message has a conversation; all six are in the page.
python3 "$gen" "$work/dbb.oxsdb" --dbb
"$VPROBE" report "$work/dbb.oxsdb" "$work/dbb/report.htm"
chromium_run --dump-dom "file://$work/dbb/report.htm" >"$work/dbb.html"
n=$(grep -o "<pre>" "$work/dbb.html" | wc -l)
[ "$n" = 6 ] || { echo "dbb case: $n messages in the page"; exit 1; }

# A report that cannot be created: exit 1 with the reason.
touch "$work/blocker"
if "$VPROBE" report "$work/case.oxsdb" "$work/blocker/r.htm" 2>"$work/err"; then
  echo "an uncreatable report succeeded"; exit 1
fi
grep -q "could not be created" "$work/err"
echo ok
