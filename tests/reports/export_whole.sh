#!/usr/bin/env bash
# An export is whole or absent: under a file-size limit (ulimit -f) and on a
# nearly full disk (a small tmpfs, when the test may mount one) the export
# fails with exit 1 and the reason, puts no file in place, and leaves an
# earlier export's files as they were; every workbook found in the folder
# reads back (openpyxl) with as many rows as its table has in the case.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 md5sum
py=""
for p in /usr/bin/python3 python3; do "$p" -c "import openpyxl" 2>/dev/null && { py=$p; break; }; done
[ -n "$py" ] || { echo "no openpyxl"; exit 77; }
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 2000 >/dev/null
"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null && "$VPROBE" import "$work/ev/main.db" --case "$work/c.oxsdb" >/dev/null \
  || fail "the case was not made"
ev_md5=$(md5sum <"$work/ev/main.db")
# The case itself is written when it is opened (its history): the limits
# leave it room, and the rows of a sheet come to far more than that.
case_kb=$(( $(stat -c %s "$work/c.oxsdb") / 1024 ))

# Every workbook in the folder against the case: "" when all are whole.
cat >"$work/whole.py" <<'PY'
import glob, os, sqlite3, sys
import openpyxl
case, folder = sys.argv[1], sys.argv[2]
tables = {"Accounts": "Accounts", "Contacts": "Contacts", "Chats": "Chats", "Messages": "Messages",
          "SMS": "Sms", "Transfers": "Transfer", "CallHistory": "CallHistory", "Voicemail": "voicemail",
          "ChatsyncIPs": "decodedchatsync", "Compound": "Compound"}
db = sqlite3.connect(f"file:{case}?mode=ro", uri=True)
for path in sorted(glob.glob(os.path.join(folder, "*.xlsx"))):
    name = os.path.basename(path)[:-5]
    have = db.execute("select count(*) from sqlite_master where type='table' and lower(name)=lower(?)",
                      (tables[name],)).fetchone()[0]
    want = db.execute(f'select count(*) from "{tables[name]}"').fetchone()[0] if have else 0
    try:
        wb = openpyxl.load_workbook(path, read_only=True)
        got = sum(1 for ws in wb.worksheets if ws.title != "Long values" for _ in ws.iter_rows()) - len(
            [ws for ws in wb.worksheets if ws.title != "Long values"])
    except Exception as e:
        print(f"{name}.xlsx cannot be read: {e}")
        continue
    if got != want:
        print(f"{name}.xlsx holds {got} of {want} rows")
PY
check_folder() {  # what, folder
  local bad
  cp "$work/c.oxsdb" "$work/copy.oxsdb"
  bad=$("$py" "$work/whole.py" "$work/copy.oxsdb" "$2" 2>&1) || bad="the check failed: $bad"
  [ -z "$bad" ] || fail "$1: a workbook in place is not whole: $bad"
  ! find "$2" -name '*.part-*' | grep -q . || fail "$1: a temporary was left"
}

# An earlier, whole export in the folder.
"$VPROBE" export "$work/c.oxsdb" "$work/x" --xlsx >/dev/null || fail "the first export failed"
check_folder "the first export" "$work/x"
earlier=$(cd "$work/x" && md5sum *.xlsx)

# ---- a file-size limit ----
for kb in $((case_kb + 16)) $((case_kb + 400)); do
  rc=0
  (ulimit -f "$kb" && exec "$VPROBE" export "$work/c.oxsdb" "$work/x" --xlsx) >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "limit ${kb} KiB: exit $rc"
  grep -q "File too large\|not written whole" "$work/err" || fail "limit ${kb} KiB: no reason: $(cat "$work/err")"
  [ "$(cd "$work/x" && md5sum *.xlsx)" = "$earlier" ] || fail "limit ${kb} KiB: the earlier export's files were replaced"
  check_folder "limit ${kb} KiB" "$work/x"
  rc=0
  (ulimit -f "$kb" && exec "$VPROBE" export "$work/c.oxsdb" "$work/y$kb" --xlsx) >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "limit ${kb} KiB, new folder: exit $rc"
  [ -z "$(ls "$work/y$kb")" ] || fail "limit ${kb} KiB: files were put in place: $(ls "$work/y$kb")"
done

# ---- a nearly full disk ----
small="$work/small"
mkdir "$small"
if mount -t tmpfs -o size=2m tmpfs "$small" 2>/dev/null; then
  mounts+=("$small")
  for free_kb in 64 400 1000 1400; do
    rm -rf "${small:?}"/*
    dd if=/dev/zero of="$small/fill" bs=1k count=$((2048 - free_kb)) status=none 2>/dev/null || true
    rc=0
    "$VPROBE" export "$work/c.oxsdb" "$small/out" --xlsx >/dev/null 2>"$work/err" || rc=$?
    if [ "$rc" = 0 ]; then
      [ "$(ls "$small/out" | wc -l)" = 10 ] || fail "${free_kb} KiB free: exit 0 without ten files"
    else
      [ "$rc" = 1 ] || fail "${free_kb} KiB free: exit $rc"
      grep -q "No space left\|not written whole\|cannot be made" "$work/err" || fail "${free_kb} KiB free: no reason: $(cat "$work/err")"
      [ -z "$(ls "$small/out" 2>/dev/null | grep xlsx)" ] || fail "${free_kb} KiB free: files were put in place: $(ls "$small/out")"
    fi
    [ -d "$small/out" ] && check_folder "${free_kb} KiB free" "$small/out"
  done
else
  echo "no tmpfs could be mounted: the full disk is not tried"
fi
[ "$(md5sum <"$work/ev/main.db")" = "$ev_md5" ] || fail "the evidence changed"
exit $failed
