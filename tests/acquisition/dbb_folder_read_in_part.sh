#!/usr/bin/env bash
# A .dbb folder read in part is told in full: files that cannot be read (no
# permission for the user running the program, a folder in a file's place)
# are named on standard error and in the case history, and "vprobe
# dbb-import" and "vantrelle /a" exit 1 once the case (and the job's report)
# are complete. A file reached under a second name (a symbolic link to
# another file of the folder, a hard link) is read once.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
chmod 755 "$work"

python3 "$gen/gen_dbb.py" --spec "$src_dir/tests/acquisition/data/dbb_folder.json" --out "$work/plain" >/dev/null
plain=$("$VPROBE" dbb-import "$work/plain" --case "$work/plain.oxsdb" 2>/dev/null) || fail "plain .dbb import"

# ---- a second name for a file of the folder ----
cp -a "$work/plain" "$work/linked"
ln -s chat256.dbb "$work/linked/chat1024.dbb"
ln "$work/linked/sms256.dbb" "$work/linked/sms512.dbb"
out=$("$VPROBE" dbb-import "$work/linked" --case "$work/linked.oxsdb" 2>"$work/linked.err") ||
  fail "the import of a folder with links failed: $(cat "$work/linked.err")"
[ "$out" = "$plain" ] || fail "a file read under two names: '$out', once: '$plain'"
sources=$(sqlite3 "$work/linked.oxsdb" "select distinct source from Chats union all select distinct source from Sms")
[ "$sources" = "$work/linked/chat256.dbb"$'\n'"$work/linked/sms256.dbb" ] || fail "read under the wrong name: $sources"
log=$(sqlite3 "$work/linked.oxsdb" "select Data from Logs")
for name in chat1024.dbb sms512.dbb; do
  grep -q "passes over $work/linked/$name" <<<"$log" || fail "no log line for the second name $name"
done

# ---- files that cannot be read ----
# Each case: how the folder is spoilt, the user running the program, the
# files it cannot read.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${nobody[@]}" true 2>/dev/null || nobody=()
cases=("permission|user2048.dbb chatmsg256.dbb" "folder|sms256.dbb")
for c in "${cases[@]}"; do
  how=${c%%|*} names=${c#*|}
  run=()
  dir="$work/$how"
  mkdir -m 777 "$dir"
  cp -a "$work/plain" "$dir/dbb"
  for n in $names; do
    if [ "$how" = permission ]; then chmod 000 "$dir/dbb/$n"; else rm "$dir/dbb/$n"; mkdir "$dir/dbb/$n"; fi
  done
  if [ "$how" = permission ]; then
    [ ${#nobody[@]} -gt 0 ] || { echo "no way to run as another user: the permission case is not run"; continue; }
    run=("${nobody[@]}" env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" XDG_DOCUMENTS_DIR="$dir/home/Documents" \
         XDG_DATA_HOME="$dir/home/data" XDG_RUNTIME_DIR="$dir/home")
    mkdir -m 777 "$dir/home"
  fi
  rc=0
  out=$("${run[@]}" "$VPROBE" dbb-import "$dir/dbb" --case "$dir/case.oxsdb" 2>"$dir/err") || rc=$?
  [ "$rc" = 1 ] || fail "$how: dbb-import exit $rc"
  [ "$out" != "no rows" ] && [ "$out" != "$plain" ] || fail "$how: summary '$out'"
  count=$(wc -w <<<"$names")
  grep -q "incomplete: $count files\? could not be read: " "$dir/err" || fail "$how: stderr: $(cat "$dir/err")"
  log=$(sqlite3 "$dir/case.oxsdb" "select Data from Logs")
  for n in $names; do
    grep -q "$dir/dbb/$n" "$dir/err" || fail "$how: $n not named on standard error"
    grep -q "could not be read: .*$dir/dbb/$n" <<<"$log" || fail "$how: $n not named in the case history"
  done

  exe="${VT_BUILD_DIR:?}/vantrelle"
  [ -x "$exe" ] || continue
  rc=0
  out=$(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
        timeout 120 "${run[@]}" "$exe" /a "$dir/dbb" "$dir/job.oxsdb" "$dir/job.htm" 2>"$dir/job.err" </dev/null) || rc=$?
  [ "$rc" = 1 ] || fail "$how: /a exit $rc"
  [ "$out" = "" ] || fail "$how: /a printed '$out' over an incomplete import"
  grep -q "was imported in part (incomplete: $count files\? could not be read: " "$dir/job.err" ||
    fail "$how: /a stderr: $(cat "$dir/job.err")"
  for n in $names; do grep -q "$dir/dbb/$n" "$dir/job.err" || fail "$how: /a does not name $n"; done
  [ -s "$dir/job.htm" ] && [ -s "$dir/job.oxsdb" ] || fail "$how: /a left no complete case and report"
  [ "$(sqlite3 "$dir/job.oxsdb" "select count(*) from Chats")" = 2 ] || fail "$how: /a case without its chats"
done
exit $failed
