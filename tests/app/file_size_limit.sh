#!/usr/bin/env bash
# Under a file-size limit (ulimit -f) a write past it fails with "File too
# large" and the command fails with that reason and exit 1, as on a full
# disk: the program is not ended by the signal (exit 153, nothing said), and
# no temporary of a report or an export is left behind.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3
# Runs a command with no file allowed past KB kibibytes, the signal as the
# shell leaves it (its default); rc, err are set.
limited() {
  local kb=$1
  shift
  rc=0
  (ulimit -f "$kb" && exec timeout 300 "$@") >"$work/out" 2>"$work/err" </dev/null || rc=$?
  err=$(cat "$work/err")
}
# No temporary of a report or export anywhere under the scratch folder.
no_part_left() {
  local left
  left=$(find "$work" -name '*.part*' | grep -v "^$work/home" || true)
  [ -z "$left" ] || fail "$1 left its temporary: $left"
}

mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 3000 >/dev/null
"$VPROBE" mkcase "$work/empty.oxsdb" >/dev/null
empty_kb=$(( $(stat -c %s "$work/empty.oxsdb") / 1024 ))
cp "$work/empty.oxsdb" "$work/full.oxsdb"
"$VPROBE" import "$work/ev/main.db" --case "$work/full.oxsdb" >/dev/null || fail "the case was not made"
full_kb=$(( $(stat -c %s "$work/full.oxsdb") / 1024 ))

# ---- a case that cannot grow ----
cp "$work/empty.oxsdb" "$work/m.oxsdb"
limited $((empty_kb + 64)) "$VPROBE" open-maindb "$work/ev/main.db" --case "$work/m.oxsdb"
[ "$rc" = 1 ] || fail "open-maindb past the size limit: exit $rc"
grep -q "File too large" <<<"$err" || fail "open-maindb does not say why: $err"

# ---- a report and an export larger than the limit (the case is only read) ----
mkdir "$work/rep" "$work/xlsx"
limited $((full_kb + 16)) "$VPROBE" report "$work/full.oxsdb" "$work/rep/r.htm"
[ "$rc" = 1 ] || fail "report past the size limit: exit $rc"
grep -q "File too large" <<<"$err" || fail "report does not say why: $err"
[ ! -e "$work/rep/r.htm" ] || fail "a report that did not fit was put in place"
limited 4 "$VPROBE" export "$work/full.oxsdb" "$work/xlsx" --xlsx
[ "$rc" = 1 ] || fail "export --xlsx past the size limit: exit $rc"
grep -q "File too large" <<<"$err" || fail "export --xlsx does not say why: $err"
no_part_left "report or export"

# ---- the unattended job ----
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  mkdir "$work/job"
  limited $((empty_kb + 16)) "$exe" /a "$work/ev/main.db" "$work/job/job.oxsdb" "$work/job/job.htm"
  [ "$rc" = 1 ] || fail "/a past the size limit: exit $rc"
  [ "$(cat "$work/out")" != 1 ] || fail "/a printed 1"
  grep -q "File too large" <<<"$err" || fail "/a does not say why: $err"
  no_part_left "/a"
fi

exit $failed
