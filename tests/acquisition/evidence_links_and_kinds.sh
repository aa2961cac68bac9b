#!/usr/bin/env bash
# Evidence folders and sources as an examiner's machine holds them: links
# inside a chatsync or .dbb folder that lead out of it are passed over (and
# said), a FIFO given as the source is refused at once by every command, a
# file of the evidence that shares the working database's name is never
# written over (a case beside the evidence recovers into a private folder
# of its own), and reporting on a case whose time-zone key is unknown here
# leaves the case's zone as it was.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

# ---- chatsync: "root" links to a chatsync folder outside the chosen one ----
python3 "$gen/make_chatsync.py" --example >"$work/desc.json"
python3 "$gen/make_chatsync.py" "$work/desc.json" "$work/chatsync" --oracle "$work/oracle.json" >/dev/null
cp -a "$work/chatsync" "$work/elsewhere"
ln -s "$work/elsewhere" "$work/chatsync/root"
"$VPROBE" mkcase "$work/cs.oxsdb" >/dev/null
out=$(timeout 60 "$VPROBE" chatsync "$work/chatsync" --case "$work/cs.oxsdb" 2>"$work/cs.err")
want=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['rows']))" "$work/oracle.json")
[ "$out" = "decodedchatsync=$want" ] || fail "chatsync through an outside link: '$out', the folder holds $want rows"
grep -q "passes over the link $work/chatsync/root" "$work/cs.err" || fail "chatsync outside link not reported"

# ---- .dbb folder: an absolute link named like a chat-message file ----
python3 "$gen/gen_dbb.py" --spec "$VT_SOURCE_DIR/tests/acquisition/data/dbb_folder.json" --out "$work/dbb" >/dev/null
"$VPROBE" dbb-import "$work/dbb" --case "$work/plain.oxsdb" >"$work/plain.out" 2>/dev/null || fail "plain .dbb import"
mkdir "$work/outside"
msgfile=$(cd "$work/dbb" && ls chatmsg*.dbb | head -1)
cp "$work/dbb/$msgfile" "$work/outside/secret.dbb"
ln -s "$work/outside/secret.dbb" "$work/dbb/chatmsg999.dbb"
# The linked file is not read: the import is in part (exit 1), saying so.
rc=0
"$VPROBE" dbb-import "$work/dbb" --case "$work/linked.oxsdb" >"$work/linked.out" 2>"$work/linked.err" || rc=$?
[ "$rc" = 1 ] && grep -q "was imported in part" "$work/linked.err" ||
  fail "the .dbb import with a link: exit $rc: $(cat "$work/linked.err")"
cmp -s "$work/plain.out" "$work/linked.out" || fail "outside .dbb file imported: $(cat "$work/linked.out")"
grep -q "passes over the link $work/dbb/chatmsg999.dbb" "$work/linked.err" || fail ".dbb outside link not reported"

# ---- a FIFO as the source: refused at once, never waited on ----
mkfifo "$work/pipe"
for cmd in "cat image:$work/pipe" "carve image:$work/pipe --case $work/c1.oxsdb" \
           "dbb-carve image:$work/pipe --case $work/c2.oxsdb"; do
  "$VPROBE" mkcase "$work/c1.oxsdb" >/dev/null 2>&1 || true
  rc=0
  # shellcheck disable=SC2086
  timeout 20 "$VPROBE" $cmd >/dev/null 2>"$work/fifo.err" || rc=$?
  [ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "vprobe $cmd: exit $rc (124: it waited on the FIFO)"
  grep -q "FIFO" "$work/fifo.err" || fail "vprobe $cmd: the refusal does not name the FIFO: $(cat "$work/fifo.err")"
  rm -f "$work/c1.oxsdb" "$work/c2.oxsdb"
done
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  rc=0
  (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; timeout 60 "$exe" /a "$work/pipe" "$work/job.oxsdb" "$work/job.htm") \
    >/dev/null 2>"$work/job.err" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "/a on a FIFO: exit $rc"
  grep -q "FIFO" "$work/job.err" || fail "/a on a FIFO: $(cat "$work/job.err")"
  [ ! -e "$work/job.oxsdb" ] || fail "/a on a FIFO made a case"
fi

# ---- the working database never replaces a file the program did not make:
# with the case in the evidence's folder the recovery makes its private
# working folder beside the case, as every road does, imports, and leaves
# nothing there but the case; the evidence and a file of the evidence at the
# working database's name keep their bytes ----
mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 40 --hot-journal >/dev/null
printf 'evidence, not a working database\n' >"$work/ev/main.db.temp"
evidence=$(cd "$work/ev" && md5sum main.db main.db-journal main.db.temp)
"$VPROBE" mkcase "$work/ev/case.oxsdb" >/dev/null
listed=$(ls -A "$work/ev")
rc=0
"$VPROBE" open-maindb "$work/ev/main.db" --case "$work/ev/case.oxsdb" >/dev/null 2>"$work/temp.err" || rc=$?
[ "$rc" = 0 ] || fail "open-maindb with its case beside the evidence: exit $rc: $(cat "$work/temp.err")"
[ "$(sqlite3 -readonly "$work/ev/case.oxsdb" 'select count(*) from Messages')" -gt 0 ] ||
  fail "open-maindb with its case beside the evidence imported no message"
[ "$(cd "$work/ev" && md5sum main.db main.db-journal main.db.temp)" = "$evidence" ] ||
  fail "the evidence (or its file main.db.temp) changed"
[ "$(ls -A "$work/ev")" = "$listed" ] || fail "the run left files beside the evidence: $(ls -A "$work/ev")"
# Its own working database of an earlier run is rebuilt as before.
mkdir "$work/cases"
for run in 1 2; do
  "$VPROBE" mkcase "$work/cases/r$run.oxsdb" >/dev/null
  "$VPROBE" open-maindb "$work/ev/main.db" --case "$work/cases/r$run.oxsdb" >/dev/null 2>&1 ||
    fail "open-maindb run $run beside its own working database"
done

# ---- a report leaves the case's time zone alone ----
"$VPROBE" mkcase "$work/tz.oxsdb" >/dev/null
sqlite3 "$work/tz.oxsdb" "update vantrelle set tz = 'Mars/Olympus_Mons', dst = 1"
"$VPROBE" report "$work/tz.oxsdb" "$work/tz.htm" >/dev/null 2>&1 || fail "report on a case with an unknown zone"
zone=$(sqlite3 "$work/tz.oxsdb" "select tz || '|' || dst from vantrelle")
[ "$zone" = "Mars/Olympus_Mons|1" ] || fail "the report rewrote the case's time zone: $zone"

exit $failed
