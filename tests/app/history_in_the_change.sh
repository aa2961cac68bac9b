#!/usr/bin/env bash
# A change and its history line are one: a case whose history refuses the
# line of a command (a trigger on Logs, made with the sqlite3 CLI), its own
# or one it writes before its change (the program's banner, the opening of
# the case, its time zone, a source's line), fails that command with exit 1
# and the reason on standard error, and every table but the history stays
# as it was. A new case over an existing one is built
# beside it: stopped by a file-size limit, the existing case stays byte for
# byte. The job's case has lost its working mark before it takes the case's
# name. A timeline whose page cannot be written keeps nothing in the case.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

python3 "$gen/make_skype_maindb.py" --out "$work/main.db" --messages 40 >/dev/null
python3 "$gen/make_skype_maindb.py" --out "$work/second.db" --messages 30 >/dev/null
mkdir -p "$work/sync/g1"
python3 - "$work/sync.json" <<'PY'
import json, sys
json.dump({"files": [{"path": "g1/f1.dat", "mtime": 1400000000,
                      "records": [{"type": 2, "entries": [{"name": "user%d" % i, "lan": "10.0.0.%d" % i,
                                                           "wan": "81.2.0.%d" % i} for i in range(5)]}]}]},
          open(sys.argv[1], "w"))
PY
python3 "$gen/make_chatsync.py" "$work/sync.json" "$work/sync" >/dev/null
base="$work/base.oxsdb"
"$VPROBE" mkcase "$base" >/dev/null || fail "no case"
"$VPROBE" import "$work/main.db" --case "$base" >/dev/null || fail "no import"
sqlite3 "$base" "update Messages set tag = 1 where recid in (4, 5); update Contacts set colour = 4242 where rowid = 1;"

# ---- a refused history line fails its command and keeps nothing ----
# name | the refusing trigger's WHEN (new.Data) | the command (@C the case)
while IFS='|' read -r name when cmd; do
  [ -n "$name" ] || continue
  c="$work/$name.oxsdb"
  cp "$base" "$c"
  sqlite3 "$c" "create trigger refuse before insert on Logs when $when begin select raise(abort, 'the history is full'); end;"
  case_tables "$c" >"$work/before"
  rc=0
  eval "${cmd//@C/\"\$c\"}" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "$name: exit $rc: $(tail -2 "$work/err")"
  grep -q "the history is full" "$work/err" || fail "$name: the reason is not on standard error: $(tail -2 "$work/err")"
  case_tables "$c" >"$work/after"
  cmp -s "$work/before" "$work/after" || fail "$name: the case changed: $(diff "$work/before" "$work/after" | head -4)"
  [ ! -e "$c-journal" ] || fail "$name: a journal stays beside the case"
done <<EOF
tag-selected|new.Data like 'Tagged%'|"\$VPROBE" tag @C Messages 1,2,3
tag-all|new.Data like 'Tagged%'|"\$VPROBE" tag @C Messages all
untag|new.Data like 'Untagged%'|"\$VPROBE" tag @C Messages 4,5 --untag
every-line|1|"\$VPROBE" tag @C Messages 1,2,3
colours|new.Data like 'Updated colours%'|"\$VPROBE" colours @C
timeline|new.Data like 'Timeline events%'|"\$VPROBE" timeline @C "$work/t.htm"
import|new.Data like 'Completed Processing%'|"\$VPROBE" import "$work/second.db" --case @C
chatsync|new.Data like 'Extracted%'|"\$VPROBE" chatsync "$work/sync" --case @C
banner|new.Data like 'Vantrelle %'|"\$VPROBE" import "$work/second.db" --case @C
opened|new.Data like 'Opened existing case file%'|"\$VPROBE" tag @C Messages 1,2,3
zone|new.Data like 'Opened case : Timezone%'|"\$VPROBE" colours @C
source|new.Data like 'Source: %'|"\$VPROBE" import "$work/second.db" --case @C
source-chatsync|new.Data like 'Source: %'|"\$VPROBE" chatsync "$work/sync" --case @C
EOF
# A trigger that drops the line without a word is no better.
c="$work/ignore.oxsdb"
cp "$base" "$c"
sqlite3 "$c" "create trigger drop_it before insert on Logs when new.Data like 'Tagged%' begin select raise(ignore); end;"
rc=0
"$VPROBE" tag "$c" Messages 1,2,3 >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "a dropped history line: exit $rc"
[ "$(sqlite3 -readonly "$c" 'select count(*) from Messages where tag = 1')" = 2 ] || fail "a dropped history line: the tags were kept"
# Without a refusal the line is there, with the change.
c="$work/ok.oxsdb"
cp "$base" "$c"
"$VPROBE" tag "$c" Messages 1,2,3 >/dev/null 2>"$work/err" || fail "tag: $(tail -2 "$work/err")"
[ "$(sqlite3 -readonly "$c" "select count(*) from Logs where Data = 'Tagged 3 selected rows of messages'")" = 1 ] ||
  fail "tag: no history line: $(sqlite3 -readonly "$c" 'select Data from Logs order by rowid desc limit 2')"

# ---- "Create new case file" over an existing case: built beside it ----
c="$work/over.oxsdb"
cp "$base" "$c"
sum=$(md5sum <"$c")
rc=0
(ulimit -f 4 && exec "$VPROBE" mkcase "$c") >/dev/null 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "mkcase over a case under a 4 KiB limit: exit $rc"
[ "$(md5sum <"$c" 2>/dev/null)" = "$sum" ] || fail "mkcase under a 4 KiB limit: the existing case was lost or changed"
grep -q "File too large" "$work/err" || fail "mkcase under a limit: the reason is not said: $(tail -2 "$work/err")"
left=$(cd "$work" && ls -A | grep '^over\.oxsdb.' || true)
[ -z "$left" ] || fail "mkcase under a limit left: $left"
"$VPROBE" mkcase "$c" >/dev/null 2>"$work/err" || fail "mkcase over a case: $(tail -2 "$work/err")"
[ "$(sqlite3 -readonly "$c" 'select count(*) from Messages')" = 0 ] || fail "mkcase over a case: the old rows stay"
[ "$(sqlite3 -readonly "$c" 'pragma application_id')" = 0 ] || fail "mkcase over a case: the new case keeps the working mark"
sqlite3 -readonly "$c" "select Data from Logs" | grep -qF "put in place as $c" || fail "mkcase over a case: the history does not say so"

# ---- the job's case is unmarked before it takes the case's name ----
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  mkdir -p "$work/job"
  mkfifo "$work/reached" "$work/go"
  VT_PAUSE_AT=job-case-renamed VT_PAUSE_DIR="$work" "$exe" /a "$work/main.db" "$work/job/c.oxsdb" "$work/job/r.htm" \
    >/dev/null 2>&1 </dev/null &
  held=$!
  if timeout 300 head -n1 "$work/reached" >/dev/null; then
    [ "$(sqlite3 -readonly "$work/job/c.oxsdb" 'pragma application_id')" = 0 ] ||
      fail "the job's case took the case's name with its working mark"
    sqlite3 -readonly "$work/job/c.oxsdb" "select Data from Logs" | grep -qF "put in place as $work/job/c.oxsdb" ||
      fail "the job's case took the case's name without its history line"
    echo >"$work/go"
  else
    fail "the job never reached its case's move"
  fi
  wait "$held" || fail "the held job: exit $?"
  # A job that fails on a case it builds says nothing of a case as it was.
  rc=0
  "$exe" /a "$work/sync/g1/f1.dat" "$work/job/none.oxsdb" "$work/job/n.htm" >/dev/null 2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "the job on no Skype database: exit $rc"
  ! grep -q "as it was before" "$work/err" || fail "the job says a case that never was is as it was: $(cat "$work/err")"
  [ ! -e "$work/job/none.oxsdb" ] || fail "the failed job left a case"
fi

# ---- a timeline whose page cannot be written keeps nothing ----
c="$work/tl.oxsdb"
cp "$base" "$c"
: >"$work/not-a-folder"
case_tables "$c" >"$work/before"
rc=0
"$VPROBE" timeline "$c" "$work/not-a-folder/t.htm" >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "timeline to a page that cannot be made: exit $rc"
case_tables "$c" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "a failed timeline changed the case: $(diff "$work/before" "$work/after" | head -4)"
grep -q "nothing of it was kept" "$work/err" || fail "the failed timeline does not say so: $(tail -2 "$work/err")"
"$VPROBE" timeline "$c" "$work/t.htm" >/dev/null 2>"$work/err" || fail "timeline: $(tail -2 "$work/err")"
[ "$(sqlite3 -readonly "$c" 'select count(*) > 0 from Compound')" = 1 ] || fail "the timeline kept no Compound"
exit $failed
