#!/usr/bin/env bash
# A case on a read-only medium (a small tmpfs remounted read-only) can be
# reported, timelined and exported, also when a killed holder left its
# marked lock file there (a lock that cannot be taken over for writing
# takes the read-only road); the timeline is built in memory, the case is
# not written; every command that would write the case (the imports,
# carving, .dbb, chatsync, tags, colours) fails with exit 1. Needs mount
# (skipped where it is not allowed).
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need sqlite3 python3
ro="$work/ro"
cleanup() {
  umount "$ro" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ev" "$ro" "$work/outs"
db="$work/ev/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 120 >/dev/null
python3 "$gen/make_carve_image.py" "$work/ev/c.raw" --size 1048576 >/dev/null
python3 - "$work/dbb.json" "$work/cs.json" <<'PY'
import json, sys
users = [{"kind": "user", "fields": {"SkypeName": "user%d" % i}} for i in range(5)]
json.dump({"files": [{"name": "user256.dbb", "n": 256, "slots": users}]}, open(sys.argv[1], "w"))
json.dump({"files": [{"path": "g/f.dat", "mtime": 1400000000, "records": [
    {"type": 2, "entries": [{"name": "u%d" % i, "lan": "10.0.0.%d" % i, "wan": "81.2.3.%d" % i} for i in range(3)]}]}]},
          open(sys.argv[2], "w"))
PY
python3 "$gen/gen_dbb.py" --spec "$work/dbb.json" --out "$work/ev/dbb" >/dev/null
python3 "$gen/make_chatsync.py" "$work/cs.json" "$work/ev/cs" >/dev/null
before=$(find "$work/ev" -type f -print0 | sort -z | xargs -0 md5sum)
"$VPROBE" mkcase "$work/case.oxsdb" >/dev/null
"$VPROBE" import "$db" --case "$work/case.oxsdb" >/dev/null
# What a writable copy gives, to compare with.
cp "$work/case.oxsdb" "$work/rw.oxsdb"
events=$("$VPROBE" timeline "$work/rw.oxsdb" "$work/rw-timeline.htm" 2>/dev/null)
[ "${events#Compound=}" -gt 0 ] || fail "no events in the writable case: $events"
mount -t tmpfs -o size=8m tmpfs "$ro" 2>/dev/null || { echo "no mount allowed"; exit 77; }

for lock in none marked; do
  rm -rf "${ro:?}/"* "$work/outs/"*
  cp "$work/case.oxsdb" "$ro/case.oxsdb"
  [ $lock = marked ] && printf 'Vantrelle working file\n999999\n' >"$ro/case.oxsdb.lock"
  sum=$(md5sum "$ro/case.oxsdb")
  mount -o remount,ro "$ro"
  c="$ro/case.oxsdb" o="$work/outs"
  rc=0; "$VPROBE" report "$c" "$o/r.htm" >"$work/log" 2>&1 || rc=$?
  [ "$rc" = 0 ] && [ -s "$o/r.htm" ] || fail "report ($lock lock): exit $rc: $(cat "$work/log")"
  grep -q "read-only" "$work/log" || fail "report ($lock lock): no read-only warning: $(cat "$work/log")"
  rc=0; got=$("$VPROBE" timeline "$c" "$o/t.htm" 2>"$work/log") || rc=$?
  [ "$rc" = 0 ] || fail "timeline ($lock lock): exit $rc: $(cat "$work/log")"
  [ "$got" = "$events" ] || fail "timeline ($lock lock): '$got', the writable case gives '$events'"
  [ "$(grep -o '<tr' "$o/t.htm" | wc -l)" = "$(grep -o '<tr' "$work/rw-timeline.htm" | wc -l)" ] ||
    fail "timeline ($lock lock): the page's rows differ from the writable case's"
  rc=0; "$VPROBE" export "$c" "$o/csv" --csv >"$work/log" 2>&1 || rc=$?
  [ "$rc" = 0 ] && [ -s "$o/csv/Messages.csv" ] || fail "export ($lock lock): exit $rc: $(cat "$work/log"; ls "$o/csv" 2>&1)"
  # Every road that writes the case fails, with the reason.
  for road in "import $db" "open-maindb $db" "carve image:$work/ev/c.raw" "dbb-carve image:$work/ev/dbb/user256.dbb" \
              "dbb-import $work/ev/dbb" "chatsync $work/ev/cs"; do
    read -r cmd src <<<"$road"
    rc=0; "$VPROBE" "$cmd" "$src" --case "$c" >"$work/log" 2>&1 || rc=$?
    [ "$rc" = 1 ] || fail "$cmd into the read-only case ($lock lock): exit $rc: $(tail -2 "$work/log")"
  done
  for road in "tag $c Messages 1,2" "colours $c"; do
    rc=0; "$VPROBE" $road >"$work/log" 2>&1 || rc=$?
    [ "$rc" = 1 ] || fail "${road%% *} on the read-only case ($lock lock): exit $rc: $(tail -2 "$work/log")"
  done
  [ "$(md5sum "$ro/case.oxsdb")" = "$sum" ] || fail "the read-only case ($lock lock) changed"
  mount -o remount,rw "$ro"
done
[ "$(find "$work/ev" -type f -print0 | sort -z | xargs -0 md5sum)" = "$before" ] || fail "the evidence changed"
echo ok
