#!/usr/bin/env bash
# A case or working database that cannot be written (here: the file-size
# limit of the process, with SIGXFSZ ignored so that a write past it fails
# with "File too large", as on a full disk) fails the command with the
# reason and exit 1; nothing is called a success, and what was committed
# before stays readable.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
# Runs a command with no file allowed past KB kibibytes; rc, err are set.
limited() {
  local kb=$1
  shift
  rc=0
  (trap '' XFSZ; ulimit -f "$kb" && exec timeout 300 "$@") >"$work/out" 2>"$work/err" </dev/null || rc=$?
  err=$(cat "$work/err")
}

mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 3000 >/dev/null
python3 "$gen/gen_dbb.py" --spec "$VT_SOURCE_DIR/tests/acquisition/data/dbb_folder.json" --out "$work/dbb" >/dev/null
"$VPROBE" mkcase "$work/empty.oxsdb" >/dev/null
empty_kb=$(( $(stat -c %s "$work/empty.oxsdb") / 1024 ))

# ---- "Open Skype main.DB": the working database and the case stop growing ----
cp "$work/empty.oxsdb" "$work/m.oxsdb"
limited $((empty_kb + 64)) "$VPROBE" open-maindb "$work/ev/main.db" --case "$work/m.oxsdb"
[ "$rc" = 1 ] || fail "open-maindb on a full disk: exit $rc ($(cat "$work/out"))"
grep -qi "could not be written" <<<"$err" || fail "open-maindb gives no reason: $err"
[ "$(sqlite3 "$work/m.oxsdb" "pragma quick_check")" = ok ] || fail "the case is damaged"

# ---- the .dbb import into a case that cannot grow past its first pages ----
cp "$work/empty.oxsdb" "$work/d.oxsdb"
limited 8 "$VPROBE" dbb-import "$work/dbb" --case "$work/d.oxsdb"
[ "$rc" = 1 ] || fail "dbb-import on a full disk: exit $rc ($(cat "$work/out"))"
grep -qi "could not be written" <<<"$err" || fail "dbb-import gives no reason: $err"

# ---- SQLite carving into a case that cannot grow: the run fails ----
python3 "$gen/make_carve_image.py" "$work/carve.raw" --size 4194304 --copies 10 >/dev/null
for kb in 4 12; do  # full while inserting; full in the clean-up at the end
  cp "$work/empty.oxsdb" "$work/c.oxsdb"
  limited $((empty_kb + kb)) "$VPROBE" carve "image:$work/carve.raw" --case "$work/c.oxsdb"
  [ "$rc" = 1 ] || fail "carve on a full disk (+$kb KiB): exit $rc ($(cat "$work/out"))"
  grep -qi "could not be written\|disk\|I/O" <<<"$err" || fail "carve gives no reason: $err"
done
[ "$(sqlite3 "$work/c.oxsdb" "pragma quick_check")" = ok ] || fail "the carved case is damaged"

# ---- the unattended job ----
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  # (The .dbb fixture is too small to need a new page; dbb-import above
  # runs the same folder import.)
  for source in "$work/ev/main.db"; do
    rm -f "$work/job.oxsdb" "$work/job.htm"
    limited $((empty_kb + 16)) "$exe" /a "$source" "$work/job.oxsdb" "$work/job.htm"
    [ "$rc" = 1 ] || fail "/a $source on a full disk: exit $rc"
    [ "$(cat "$work/out")" != 1 ] || fail "/a $source printed 1"
    grep -qi "could not be written" <<<"$err" || fail "/a $source gives no reason: $err"
  done
fi

exit $failed
