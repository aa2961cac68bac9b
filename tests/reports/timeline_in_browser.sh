#!/bin/bash
# The timeline in a real browser (headless chromium): one table row per
# event of Compound plus the header, texts from the case that look like
# markup are text (no script, image or bold element comes from the case),
# a time past 2038 shows its date, running the timeline twice gives the
# same Compound, and an imported case shows each message's other side. A
# screenshot is left in the build folder for a reviewer.
set -eu
command -v chromium >/dev/null || { echo "chromium not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$HOME"

chromium_run() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile-$RANDOM" "$@" 2>>"$work/chromium.log"
}

python3 "$VT_SOURCE_DIR/tools/fixtures/make_report_case.py" "$work/case.oxsdb"
# A time past 2038 (2040-01-01 01:02:03 UTC; the case zone is UTC).
sqlite3 "$work/case.oxsdb" "update sms set time = 2208992523"
first=$("$VPROBE" timeline "$work/case.oxsdb" "$work/out/timeline.htm")
second=$("$VPROBE" timeline "$work/case.oxsdb" "$work/out/timeline.htm")
[ "$first" = "$second" ] || { echo "two runs differ: $first / $second"; exit 1; }
events=$(sqlite3 "$work/case.oxsdb" "select count(*) from compound")
[ "$first" = "Compound=$events" ] || { echo "$first, the table has $events"; exit 1; }
chromium_run --dump-dom "file://$work/out/timeline.htm" >"$work/dom.html"

python3 - "$work/dom.html" "$events" <<'PY'
import sys
from html.parser import HTMLParser

class Dom(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.text, self.rows = {}, [], 0
    def handle_starttag(self, tag, attrs):
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "td" and dict(attrs).get("width") == "40":
            self.rows += 1  # the index cell opens every row of the timeline
    def handle_data(self, data):
        self.text.append(data)

d = Dom()
d.feed(open(sys.argv[1], encoding="utf-8").read())
text = "".join(d.text)
fail = []
for tag in ("script", "img", "b", "i"):
    if d.tags.get(tag):
        fail.append("a <%s> element came from the case" % tag)
if d.rows != int(sys.argv[2]) + 1:
    fail.append("%s timeline rows for %s events" % (d.rows, sys.argv[2]))
for t in ["Hello <b>bold</b> & \"quoted\"", "SMS <i>body</i>", "Path=/home/o/photo<1>.jpg", "Timeline report",
          "2040-01-01 01:02:03SMS"]:
    if t not in text:
        fail.append("not shown as text: %r" % t)
if fail:
    print("\n".join(fail))
    sys.exit(1)
PY

chromium_run --window-size=1280,1200 --screenshot="$VT_BUILD_DIR/timeline-screenshot.png" \
  "file://$work/out/timeline.htm" >/dev/null
test -s "$VT_BUILD_DIR/timeline-screenshot.png"

# A case imported from a main.db (its messages have no conversation name):
# every message row names the other side as the messages grid does, the
# participants of its conversation, checked against the evidence's own
# participants table.
python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/main.db" --messages 300 >/dev/null
"$VPROBE" mkcase "$work/imported.oxsdb" >/dev/null
"$VPROBE" import "$work/main.db" --case "$work/imported.oxsdb" >/dev/null
"$VPROBE" timeline "$work/imported.oxsdb" "$work/imported/timeline.htm" >/dev/null
chromium_run --dump-dom "file://$work/imported/timeline.htm" >"$work/imported.html"
python3 - "$work/imported.html" "$work/main.db" <<'PY'
import sqlite3, sys
from html.parser import HTMLParser

class Rows(HTMLParser):
    """The text of each cell of each timeline row."""
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag == "td":
            self.cell = ""
    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None and self.rows:
            self.rows[-1].append(self.cell)
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data

d = Rows()
d.feed(open(sys.argv[1], encoding="utf-8").read())
shown = [r[4] for r in d.rows if len(r) == 5 and r[2].startswith("Instant Message")]
src = sqlite3.connect("file:%s?mode=ro&immutable=1" % sys.argv[2], uri=True)
people = {}
for convo, identity in src.execute("select convo_id, identity from participants"):
    people.setdefault(convo, set()).add(identity)
messages = src.execute("select author, convo_id from messages order by timestamp, id").fetchall()
fail = []
if len(shown) != len(messages):
    fail.append("%d message rows for %d messages" % (len(shown), len(messages)))
for (author, convo), text in zip(messages, shown):
    head = author + "->"
    other = text[len(head):].split(", message = ")[0] if text.startswith(head) else None
    if other is None or set(other.split(", ")) != people.get(convo, {""}):
        fail.append("%r: other side %r, the conversation has %r" % (text[:80], other, people.get(convo)))
if fail:
    print("\n".join(fail[:10]))
    sys.exit(1)
PY

# A page that cannot be created: exit 1 with the reason.
touch "$work/blocker"
if "$VPROBE" timeline "$work/case.oxsdb" "$work/blocker/t.htm" 2>"$work/err"; then
  echo "an uncreatable page succeeded"; exit 1
fi
grep -q "could not be created" "$work/err"
echo ok
