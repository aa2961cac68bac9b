#!/bin/bash
# A generated .dbb folder imports into a new case with the rows its
# description expects: values, offsets of each slot in its file, colours
# looked up from the contacts; malformed records are logged and skipped
# while the rest imports (files passed over whole: dbb_passed_over.sh).
set -euo pipefail
command -v python3 >/dev/null || exit 77
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/home/.config" XDG_DOCUMENTS_DIR="$T/home/Documents"
SPEC="$VT_SOURCE_DIR/tests/acquisition/data/dbb_folder.json"
python3 "$VT_SOURCE_DIR/tools/fixtures/gen_dbb.py" --spec "$SPEC" --out "$T/dbb"

out=$("$VPROBE" dbb-import "$T/dbb" --case "$T/case.oxsdb")
[ "$out" = "Accounts=1 CallHistory=2 Chats=2 Contacts=5 Messages=4 Sms=2 Transfer=2" ] || { echo "summary: $out"; exit 1; }

python3 - "$SPEC" "$T/case.oxsdb" <<'PY'
import json, os, sqlite3, sys
spec = json.load(open(sys.argv[1]))
con = sqlite3.connect(sys.argv[2])
bad = 0
for table, rows in spec["expect"].items():
    got = con.execute('select count(*) from "%s"' % table).fetchone()[0]
    if got != len(rows):
        print("%s: %d rows, expected %d" % (table, got, len(rows))); bad += 1; continue
    for i, exp in enumerate(rows):
        for col, want in exp.items():
            have = con.execute('select %s from "%s" order by rowid limit 1 offset ?' % (col, table), (i,)).fetchone()[0]
            if col == "source":
                have = os.path.basename(have or "")
            if have != want:
                print("%s row %d %s: %r, expected %r" % (table, i, col, have, want)); bad += 1
# Colours: a chat partner, a transfer partner, a call identity and a message
# author that are contacts carry the contact's colour.
for sql in ["select count(*) from Chats c join Contacts k on k.SkypeName = c.DialogPartner where c.dcolour != k.colour",
            "select count(*) from Transfer t join Contacts k on k.SkypeName = t.PartnerSkypeName where t.dcolour != k.colour",
            "select count(*) from CallHistory t join Contacts k on k.SkypeName = t.Identity where t.dcolour != k.colour",
            "select count(*) from Messages m join Contacts k on k.SkypeName = m.author where m.acolour != k.colour",
            "select count(*) from Contacts where colour is null or colour = 0",
            "select count(distinct colour) - count(*) from Contacts"]:
    n = con.execute(sql).fetchone()[0]
    if n:
        print("colour check failed (%d): %s" % (n, sql)); bad += 1
sys.exit(1 if bad else 0)
PY

# A folder without .dbb files, and a missing one, fail.
mkdir "$T/none"
if "$VPROBE" dbb-import "$T/none" --case "$T/case2.oxsdb" >/dev/null 2>&1; then echo "empty folder accepted"; exit 1; fi
if "$VPROBE" dbb-import "$T/missing" --case "$T/case2.oxsdb" >/dev/null 2>&1; then echo "missing folder accepted"; exit 1; fi
echo ok
