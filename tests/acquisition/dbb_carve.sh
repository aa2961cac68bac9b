#!/bin/bash
# Carving a generated raw image (sparse, one run of .dbb records past 2 GiB,
# one whose first signature straddles a 64 KiB block boundary) stores every
# embedded record that another record follows, at its exact offset, in the
# table of its kind.
set -euo pipefail
command -v python3 >/dev/null || exit 77
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/home/.config" XDG_DOCUMENTS_DIR="$T/home/Documents"
python3 "$VT_SOURCE_DIR/tools/fixtures/gen_dbb.py" --spec "$VT_SOURCE_DIR/tests/acquisition/data/dbb_image.json" \
  --out "$T/img" --oracle "$T/oracle.json"
"$VPROBE" dbb-carve "image:$T/img/carve.img" --case "$T/case.oxsdb" >"$T/summary"
python3 - "$T/oracle.json" "$T/case.oxsdb" <<'PY'
import json, sqlite3, sys
oracle = json.load(open(sys.argv[1]))
con = sqlite3.connect(sys.argv[2])
table = {"user": "Contacts", "sms": "Sms", "chat": "Chats", "transfer": "Transfer", "chatmsg": "Messages"}
want = sorted((table[r["kind"]], r["offset"]) for r in oracle["images"][0]["records"] if r["successor"])
assert any(o > 2**31 for _, o in want), "no record past 2 GiB"
have = sorted((t, o) for t in set(table.values()) for (o,) in con.execute('select ofs from "%s"' % t))
if have != want:
    print("carved:", have); print("expected:", want); sys.exit(1)
# The rows read as the records were written.
assert con.execute("select count(*) from Contacts where SkypeName in ('auser', 'buser', 'cuser')").fetchone()[0] == 3
assert con.execute("select count(*) from Messages where message = 'msg b' and time = 1300001000").fetchone()[0] == 1
PY
echo ok
