#!/bin/bash
# vprobe chatsync over a folder written by tools/fixtures/make_chatsync.py from
# its example description (good files, hidden ones, a plain file at the top,
# and malformed ones: unterminated names, entries cut short, a record length
# past the end of the file, a zero length, a file shorter than its header):
# the case gets exactly the oracle's rows, every file ends, and each record
# or entry passed over is named on standard error.
set -uo pipefail
VPROBE=${VPROBE:?}
command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
gen=${VT_SOURCE_DIR:-.}/tools/fixtures/make_chatsync.py

python3 "$gen" --example >"$work/desc.json" || fail "example description"
python3 "$gen" "$work/desc.json" "$work/chatsync" --oracle "$work/oracle.json" || fail "generator"
"$VPROBE" mkcase "$work/case.oxsdb" >/dev/null || fail "mkcase"
# Local time is UTC here, so each file date is the file's own mtime.
out=$(TZ=UTC timeout 60 "$VPROBE" chatsync "$work/chatsync" --case "$work/case.oxsdb" 2>"$work/err") \
  || fail "vprobe chatsync: $(cat "$work/err")"
want=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['rows']))" "$work/oracle.json")
[ "$out" = "decodedchatsync=$want" ] || fail "summary '$out', the oracle has $want rows"

python3 - "$work/case.oxsdb" "$work/oracle.json" <<'PY' || fail "rows differ from the oracle"
import json, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
got = con.execute("select filename, filedate, username, LanIP, WanIP, tag, acolour, dcolour, id, ofs, source "
                  "from decodedchatsync order by recid").fetchall()
want = [(r["filename"], r["mtime"], r["username"], r["LanIP"], r["WanIP"], 0, 16776960, 16776960, None, None, None)
        for r in json.load(open(sys.argv[2]))["rows"]]
if got != want:
    print("got ", got); print("want", want); sys.exit(1)
PY

for what in "runs past the end of the file" "length 0 ends the file" "user name not ended" \
            "addresses past the payload's end" "shorter than its 32-byte header"; do
  grep -q "$what" "$work/err" || fail "not reported: $what"
done
echo ok
