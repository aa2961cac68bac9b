#!/bin/bash
# vprobe chatsync over a folder written by tools/fixtures/make_chatsync.py from
# its example description (good files, hidden ones, a plain file at the top,
# and malformed ones: unterminated names, entries cut short, a record length
# past the end of the file, a zero length, a file shorter than its header):
# the case gets exactly the oracle's rows, every file ends, and each record
# or entry passed over is named on standard error and in the case history,
# the files read in part on the report's first page, and the run exits 1.
# Then one good file damaged as evidence is (cut, emptied, 64 bytes zeroed,
# its header zeroed): told the same way, and no row holds an address the
# file never held.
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
rc=0
out=$(TZ=UTC timeout 60 "$VPROBE" chatsync "$work/chatsync" --case "$work/case.oxsdb" 2>"$work/err") || rc=$?
[ "$rc" = 1 ] || fail "vprobe chatsync: exit $rc: $(cat "$work/err")"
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

history=$(sqlite3 "$work/case.oxsdb" "select Data from Logs where Data like 'Imported in part: %'")
for what in "runs past the end of the file" "length 0 ends the file" "user name not ended" \
            "addresses past the payload's end" "shorter than its 32-byte header" "lies inside the header"; do
  grep -q "$what" "$work/err" || fail "not reported: $what"
  grep -qF "$what" <<<"$history" || fail "not in the case history as imported in part: $what"
done
"$VPROBE" report "$work/case.oxsdb" "$work/report.html" >/dev/null 2>&1 || fail "report"
grep -q 'id="imported-in-part"' "$work/report.html" && grep -qF "g2/bad.dat" "$work/report.html" ||
  fail "the report's first page does not name the files read in part"

# One good file of three entries, then damaged as evidence gets damaged.
cat >"$work/one.json" <<'JSON'
{"files": [{"path": "g/a.dat", "mtime": 1400000000, "records": [
  {"type": 2, "entries": [{"name": "alice.smith", "lan": "192.168.1.10", "wan": "81.2.3.4"},
                          {"name": "bob_o'neil", "lan": "10.0.0.7", "wan": "212.58.244.20"},
                          {"name": "carol", "lan": "172.16.5.4", "wan": "8.8.4.4"}]},
  {"type": 2, "entries": [{"name": "dave", "lan": "1.2.3.4", "wan": "5.6.7.8"}]}]}]}
JSON
for how in cut emptied zeroed header; do
  dir="$work/$how"
  python3 "$gen" "$work/one.json" "$dir" --oracle "$dir.json" >/dev/null || fail "$how: generator"
  f="$dir/g/a.dat"
  case $how in
    cut) truncate -s 150 "$f"; why="runs past the end of the file" ;;
    emptied) truncate -s 0 "$f"; why="shorter than its 32-byte header" ;;
    zeroed) dd if=/dev/zero of="$f" bs=1 seek=56 count=64 conv=notrunc 2>/dev/null; why="64 zero bytes" ;;
    header) dd if=/dev/zero of="$f" bs=32 count=1 conv=notrunc 2>/dev/null; why="lies inside the header" ;;
  esac
  touch -d @1400000000 "$f"
  "$VPROBE" mkcase "$dir.oxsdb" >/dev/null || fail "$how: mkcase"
  rc=0
  TZ=UTC timeout 60 "$VPROBE" chatsync "$dir" --case "$dir.oxsdb" >/dev/null 2>"$dir.err" || rc=$?
  [ "$rc" = 1 ] || fail "$how: exit $rc: $(cat "$dir.err")"
  grep -qF "$f" "$dir.err" && grep -qF "$why" "$dir.err" || fail "$how: not told: $(cat "$dir.err")"
  sqlite3 "$dir.oxsdb" "select Data from Logs where Data like 'Imported in part: %'" | grep -qF "$why" ||
    fail "$how: not in the case history"
  bad=$(sqlite3 "$dir.oxsdb" "select count(*) from decodedchatsync where LanIP like '0.%' or WanIP like '0.%'
                               or username = '' or filedate != 1400000000")
  [ "$bad" = 0 ] || fail "$how: $bad rows the file never held"
done
echo ok
