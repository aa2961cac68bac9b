#!/usr/bin/env bash
# A .dbb record that keeps its signature, its length and its first field but
# whose fields behind it are zeroed is passed over as damaged, counted and
# told (exit 1, standard error, case history, the report's first page), for
# every record kind the import reads; its file's other records are read. The
# same record carved from an image is passed over and told too ("1 file was
# read in part" where one file is). A record
# that holds only one field (its length ends with it) is read, and nothing
# is said.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
. "$src_dir/tests/support/told_in_part.bash"

# kind | file | case table | fields of a record, the first one kept
cases='user|user256.dbb|Contacts|{"SkypeName": "u%d", "FullName": "User %d", "city": "Vigo"}
chat|chat256.dbb|Chats|{"DialogPartner": "u%d", "FriendlyName": "Chat %d", "Time": 1300000000}
transfer|transfer256.dbb|Transfer|{"filename": "f%d.txt", "PartnerSkypeName": "u%d", "StartTime": 1300000000}
sms|sms256.dbb|Sms|{"Message": "sms %d", "TargetNumbers": "+3460000000%d", "time": 1300000000}
chatmsg|chatmsg256.dbb|Messages|{"chatname": "#u%d/$u9;1", "author": "u%d", "message": "hello", "time": 1300000000}'

python3 - "$work" "$cases" <<'PY'
import json, sys, os
work, cases = sys.argv[1], sys.argv[2]
files, single = [], []
for line in cases.splitlines():
    kind, name, table, fields = line.split("|")
    slots = []
    for i in range(3):
        f = json.loads(fields.replace("%d", str(i)))
        slots.append({"kind": kind, "fields": f})
    files.append({"name": name, "n": 256, "slots": slots})
    first = next(iter(json.loads(fields.replace("%d", "7")).items()))
    single.append({"name": name, "n": 256, "slots": [{"kind": kind, "fields": dict([first])}] * 2})
json.dump({"files": files}, open(os.path.join(work, "all.json"), "w"))
json.dump({"files": single}, open(os.path.join(work, "single.json"), "w"))
PY
python3 "$gen/gen_dbb.py" --spec "$work/all.json" --out "$work/zeroed" >/dev/null || { echo "FAIL gen_dbb"; exit 1; }
python3 "$gen/gen_dbb.py" --spec "$work/single.json" --out "$work/single" >/dev/null || { echo "FAIL gen_dbb"; exit 1; }
cat "$work/zeroed/"*.dbb >"$work/whole.img"
# The second record of every file: the bytes behind its first field, up to
# its length, become zeros.
python3 - "$work/zeroed" <<'PY'
import os, struct, sys
for name in os.listdir(sys.argv[1]):
    p = os.path.join(sys.argv[1], name)
    b = bytearray(open(p, "rb").read())
    r = 264
    length = struct.unpack("<i", b[r + 4:r + 8])[0]
    first_end = b.index(0, r + 14) + 1  # the first field is a text from offset 12
    b[r + first_end - r:r + length] = bytes(length - (first_end - r))
    open(p, "wb").write(b)
PY
cat "$work/zeroed/"*.dbb >"$work/zeroed.img"

rc=0
"$VPROBE" dbb-import "$work/zeroed" --case "$work/zeroed.oxsdb" >/dev/null 2>"$work/zeroed.err" || rc=$?
wants=()
while IFS='|' read -r kind name table fields; do
  wants+=("$work/zeroed/$name (1 record passed over as damaged")
  rows=$(sqlite3 -readonly "$work/zeroed.oxsdb" "select group_concat(ofs) from (select ofs from \"$table\" order by ofs)")
  [ "$rows" = "0,528" ] || fail "$kind: rows at ofs $rows, not the first and third records"
done <<<"$cases"
told zeroed "$work/zeroed.oxsdb" "$work/zeroed.err" "${wants[@]}" "zeros stand behind the fields read"

# One file read in part is counted as one.
mkdir "$work/one"
cp "$work/zeroed/user256.dbb" "$work/one/"
rc=0
"$VPROBE" dbb-import "$work/one" --case "$work/one.oxsdb" >/dev/null 2>"$work/one.err" || rc=$?
told one "$work/one.oxsdb" "$work/one.err" "1 file was read in part: $work/one/user256.dbb"

# Carved: the damaged records are passed over and told.
rc=0
"$VPROBE" dbb-carve "image:$work/whole.img" --case "$work/whole-carved.oxsdb" >/dev/null 2>"$work/whole-carved.err" || rc=$?
[ "$rc" = 0 ] || fail "carving the undamaged records: exit $rc: $(tail -2 "$work/whole-carved.err")"
# Records of kinds the carver does not read (call members) are no damage.
python3 "$gen/gen_dbb.py" --spec "$src_dir/tests/acquisition/data/dbb_folder.json" --out "$work/kinds" >/dev/null
cat "$work/kinds/"*.dbb >"$work/kinds.img"
rc=0
"$VPROBE" dbb-carve "image:$work/kinds.img" --case "$work/kinds.oxsdb" >/dev/null 2>"$work/kinds.err" || rc=$?
[ "$rc" = 0 ] || fail "carving records of every kind: exit $rc: $(tail -2 "$work/kinds.err")"
rc=0
"$VPROBE" dbb-carve "image:$work/zeroed.img" --case "$work/carved.oxsdb" >/dev/null 2>"$work/carved.err" || rc=$?
told carved "$work/carved.oxsdb" "$work/carved.err" "5 carved records passed over as damaged"

# Records of one field whose length ends with it: read whole, nothing said.
rc=0
"$VPROBE" dbb-import "$work/single" --case "$work/single.oxsdb" >/dev/null 2>"$work/single.err" || rc=$?
[ "$rc" = 0 ] || fail "records of one field: exit $rc: $(tail -3 "$work/single.err")"
while IFS='|' read -r kind name table fields; do
  [ "$(sqlite3 -readonly "$work/single.oxsdb" "select count(*) from \"$table\"")" = 2 ] ||
    fail "$kind: the records of one field are not read"
done <<<"$cases"
exit $failed
