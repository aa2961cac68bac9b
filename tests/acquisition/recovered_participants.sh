#!/usr/bin/env bash
# "Open Skype main.DB" on a database whose participant rows were inserted in
# random order (page splits leave byte copies of live rows in free space)
# and whose one group conversation was deleted whole: every conversation's
# first parts row lists exactly the participants SQLite holds, pcount
# equal; live messages take their dialog partner from those alone; the
# deleted conversation's participant records are in parts, each marked
# with its source, and in no live conversation's list.
set -euo pipefail
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ev"
python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/ev/main.db" --messages 400 \
    --participant-history >/dev/null
"$VPROBE" mkcase "$work/case.oxsdb" >/dev/null
"$VPROBE" open-maindb "$work/ev/main.db" --case "$work/case.oxsdb" >/dev/null
python3 - "$work/ev/main.db" "$work/case.oxsdb" <<'PY'
import re, sqlite3, sys
src = sqlite3.connect("file:%s?immutable=1" % sys.argv[1], uri=True)
case = sqlite3.connect(sys.argv[2])
live = {}
for cv, who in src.execute("select convo_id, identity from participants order by rowid"):
    live.setdefault(cv, []).append(who)
first, later = {}, []
for cv, text, n in case.execute("select convo_id, participants, pcount from parts order by rowid"):
    if cv in first:
        later.append((cv, text, n))
    else:
        first[cv] = (text, n)
bad = []
for cv, members in live.items():
    text, n = first.get(cv, ("", None))
    if sorted(text.split(", ")) != sorted(members) or n != len(members):
        bad.append("conversation %s: parts %r (%s), SQLite %r (%d)" % (cv, text, n, members, len(members)))
gone = [(cv, t, n) for cv, (t, n) in first.items() if cv not in live] + later
if not any(cv not in live for cv, _, _ in gone):
    bad.append("the deleted conversation's participants are not in parts")
# Each recovered identity once, its sources in brackets.
for cv, text, n in gone:
    if not re.fullmatch(r"[^\[\]]*\[[^\[\]]+\](, [^\[\]]*\[[^\[\]]+\])*", text) or n != text.count("["):
        bad.append("recovered participants unmarked: %s %r (%s)" % (cv, text, n))
    names = re.findall(r"(?:^|, )([^\[\]]*?) ?\[", text)
    if len(names) != len(set(names)):
        bad.append("recovered participants listed twice: %s %r" % (cv, text))
# A live message's dialog partner, where Skype left it empty: the one other
# live participant, else the others joined.
case.execute("attach ? as s", ("file:%s?immutable=1" % sys.argv[1],))
checked = 0
for convo, author, stored, partner in case.execute(
        "select m.convo_id, m.author, coalesce(s.dialog_partner, ''), m.DialogPartner from main.Messages m "
        "join s.messages s on s.id = m.id where m.source = 'DB (Live)'"):
    others = [w for w in live.get(convo, []) if w != author]
    want = stored if stored else (others[0] if len(others) == 1 else ", ".join(others))
    checked += 1
    if sorted((partner or "").split(", ")) != sorted(want.split(", ")):
        bad.append("live message of conversation %s by %s: DialogPartner %r, SQLite's participants give %r"
                   % (convo, author, partner, want))
if checked == 0:
    bad.append("no live message checked")
for b in bad[:12]:
    print("FAIL", b)
print("%d conversations, %d live messages checked, %d faults" % (len(live), checked, len(bad)))
sys.exit(1 if bad else 0)
PY
