#!/usr/bin/env bash
# SQLite's journal of the case is made, recorded and opened again before
# SQLite writes into it; each of these steps can fail, and each failure ends
# the command whole (exit 1, every table as it was), says what failed, and
# leaves nothing beside the case: no journal the next run would have to
# refuse, no lock file.
#  - the case lock cannot record the journal (its writes fail: a full disk);
#  - the journal just made cannot be opened again (a read-only file system,
#    no right to it): the reason is the open's error, never "changed".
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 strace
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

python3 "$gen/make_skype_maindb.py" --out "$work/main.db" --messages 40 >/dev/null
python3 "$gen/make_skype_maindb.py" --out "$work/second.db" --messages 30 >/dev/null
python3 "$gen/make_iphone_backup.py" "$work/backup" --ios10 --manifest --messages 30 >/dev/null
base="$work/base.oxsdb"
"$VPROBE" mkcase "$base" >/dev/null || fail "no case"
"$VPROBE" import "$work/main.db" --case "$base" >/dev/null || fail "no import"
case_tables "$base" >"$work/before"

# A traced run of a command (@C the case) with the given injections; then
# the checks of a failed run with reason $reason.
# name | what strace injects (at paths of the case's folder) | reason on standard error | the command
while IFS='|' read -r name spec reason cmd; do
  [ -n "$name" ] || continue
  c="$work/$name.oxsdb"
  rm -f "$c" "$c-journal" "$c.lock"
  cp "$base" "$c"
  lock="$(realpath "$c").lock"
  paths=(-P "$c-journal" -P "$(basename "$c")-journal")
  [ "${spec#pwrite64}" = "$spec" ] || paths=(-P "$lock")
  rc=0
  eval "set -- ${cmd//@C/\"\$c\"}"
  strace -f --seccomp-bpf -qq -o /dev/null -e trace="${spec%%:*}" "${paths[@]}" -e inject="$spec" "$@" \
    >"$work/out" 2>"$work/err" </dev/null || rc=$?
  at="$name ($spec)"
  [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -3 "$work/err")"
  grep -q "$reason" "$work/err" || fail "$at: the reason is not said: $(tail -3 "$work/err")"
  ! grep -q "changed while" "$work/err" || fail "$at: a failed open is called a changed file: $(grep "changed while" "$work/err" | head -1)"
  [ ! -e "$c-journal" ] || fail "$at: a journal stays beside the case ($(stat -c %s "$c-journal") bytes)"
  [ ! -e "$c.lock" ] || fail "$at: the lock file stays beside the case"
  case_tables "$c" >"$work/after"
  cmp -s "$work/before" "$work/after" || fail "$at: the case changed: $(diff "$work/before" "$work/after" | head -4)"
  # The next run opens the case.
  "$VPROBE" tag "$c" Messages 1 >/dev/null 2>"$work/err" || fail "$at: the next run does not open the case: $(tail -2 "$work/err")"
done <<EOF
lock-import|pwrite64:error=ENOSPC|cannot record SQLite's journal of the case: No space left on device|"\$VPROBE" import "$work/second.db" --case @C
lock-second-write|pwrite64:error=ENOSPC:when=3|cannot record SQLite's journal of the case: No space left on device|"\$VPROBE" import "$work/second.db" --case @C
lock-tag|pwrite64:error=ENOSPC|cannot record SQLite's journal of the case: No space left on device|"\$VPROBE" tag @C Messages 1,2,3
reopen-import|openat:error=EROFS|Read-only file system|"\$VPROBE" import "$work/second.db" --case @C
reopen-ibackup|openat:error=EROFS|Read-only file system|"\$VPROBE" ibackup "$work/backup" --case @C
reopen-tag|openat:error=EACCES|Permission denied|"\$VPROBE" tag @C Messages 1,2,3
EOF

# "Create new case file" over a case whose new journal cannot be opened
# again: the case that was there stays byte for byte, nothing is left.
mkdir -p "$work/mk"
c="$work/mk/c.oxsdb"
cp "$base" "$c"
sum=$(md5sum <"$c")
rc=0
strace -f --seccomp-bpf -qq -o /dev/null -e trace=openat -e inject=openat:error=EROFS \
  -P "$(realpath "$work/mk")/c.oxsdb.incomplete-journal" -P c.oxsdb.incomplete-journal \
  "$VPROBE" mkcase "$c" >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "mkcase with the new journal's re-open failing: exit $rc: $(tail -3 "$work/err")"
grep -q "Read-only file system" "$work/err" || fail "mkcase: the reason is not said: $(tail -3 "$work/err")"
[ "$(md5sum <"$c")" = "$sum" ] || fail "mkcase: the case that was there changed"
left=$(cd "$work/mk" && ls -A | grep -v '^c\.oxsdb$' || true)
[ -z "$left" ] || fail "mkcase with the journal's re-open failing left: $left"
exit $failed
