#!/bin/bash
# Keys, columns added later, emoji texts, long texts and copies of live rows,
# recovered through vprobe and checked against sqlite3 and every row written
# (tools/fixtures/record_keys_truth.py): live rows as sqlite3 reads them, no
# wrong row, the deleted rows back, no row without a known field, copies of
# live rows labelled. Then a Skype main.db from which nothing was deleted,
# opened into a case by the recovery road: no chat and no message in the case
# may be a recovered (not live) one.
set -u
command -v python3 >/dev/null || exit 77
command -v sqlite3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for set in keys alter emoji long copies; do
  mkdir -p "$work/$set"
  out=$(python3 "$VT_SOURCE_DIR/tools/fixtures/record_keys_truth.py" "$set" --vprobe "$VPROBE" --work "$work/$set" 2>&1)
  status=$?
  echo "== $set"
  echo "$out"
  [ $status -eq 0 ] || { echo "FAIL: record keys truth set: $set" >&2; failed=1; }
done

mkdir -p "$work/case" "$work/cases"  # the case never beside the evidence
python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/case/main.db" --messages 20000 --seed 3 >/dev/null ||
  { echo "FAIL: generator" >&2; exit 1; }
md5=$(md5sum < "$work/case/main.db")
"$VPROBE" mkcase "$work/cases/case.oxsdb" >/dev/null || { echo "FAIL: mkcase" >&2; exit 1; }
"$VPROBE" open-maindb "$work/case/main.db" --case "$work/cases/case.oxsdb" >/dev/null 2>"$work/case/err" ||
  { echo "FAIL: open-maindb" >&2; cat "$work/case/err" >&2; exit 1; }
[ "$(md5sum < "$work/case/main.db")" = "$md5" ] || { echo "FAIL: the evidence changed" >&2; failed=1; }
for t in Chats Messages; do
  n=$(sqlite3 "$work/cases/case.oxsdb" "SELECT count(*) FROM $t WHERE source LIKE '%Not Live%'")
  echo "case $t not live: $n"
  [ "$n" = 0 ] || { echo "FAIL: $n $t in the case are copies of live rows shown as deleted" >&2; failed=1; }
done
exit $failed
