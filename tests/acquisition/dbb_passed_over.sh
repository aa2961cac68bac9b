#!/usr/bin/env bash
# .dbb files passed over whole are told: a file that is empty, whose record
# size neither its content nor its name gives, or none of whose slots holds
# a record (random bytes under a .dbb name) is named on standard error and
# in the case history, and "vprobe dbb-import" and "vantrelle /a" exit 1
# (imported in part) once case and report stand; a folder in which no file
# could be read fails as a whole (no "1"). A file whose first slots are
# empty takes its record size from its name and all its records are read.
# A file whose name gives another record size than its records have (a
# renamed file) is read at the size where its records' signatures sit, and
# told; a signed record that lies off every record size is told as unread
# (imported in part).
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
exe="${VT_BUILD_DIR:?}/vantrelle"

cat >"$work/spec.json" <<'JSON'
{"files": [
  {"name": "user2048.dbb", "n": 2048, "slots": [{"empty": true}, {"empty": true},
    {"kind": "user", "fields": {"SkypeName": "u1", "city": "Vigo"}},
    {"kind": "user", "fields": {"SkypeName": "u2", "city": "Lugo"}},
    {"kind": "user", "fields": {"SkypeName": "u3", "city": "Ourense"}},
    {"kind": "user", "fields": {"SkypeName": "u4", "city": "Ferrol"}}]},
  {"name": "chat256.dbb", "n": 256, "slots": [
    {"kind": "chat", "fields": {"FriendlyName": "one", "DialogPartner": "u1", "Time": 1300000000}}]},
  {"name": "user_odd.dbb", "n": 256, "slots": [{"empty": true}], "tail": 48},
  {"name": "sms_empty.dbb", "n": 256, "slots": [{"empty": true}], "tail": 0},
  {"name": "chatmsg1024.dbb", "n": 1024, "slots": [{"empty": true},
    {"kind": "chatmsg", "fields": {"author": "u1", "message": "hello", "time": 1300000000}},
    {"kind": "chatmsg", "fields": {"author": "u2", "message": "again", "time": 1300000100}},
    {"kind": "chatmsg", "fields": {"author": "u1", "message": "last", "time": 1300000200}}]},
  {"name": "user512.dbb", "n": 512, "slots": [
    {"kind": "user", "fields": {"SkypeName": "w1"}, "raw": [[256, "6c33336c10000000"]]},
    {"kind": "user", "fields": {"SkypeName": "w2"}}]}
]}
JSON
python3 "$gen/gen_dbb.py" --spec "$work/spec.json" --out "$work/gen" >/dev/null || { echo "FAIL gen_dbb"; exit 1; }
random_file() { python3 -c "import random,sys; sys.stdout.buffer.write(random.Random($2).randbytes($3))" >"$1"; }

# run NAME EXIT PRINTED-LINES-OK: dbb-import and the job over $work/NAME;
# the exit both must give; the remaining arguments must be on standard error
# and in the case history of both.
run() {
  local name=$1 want=$2 rc out log said
  shift 2
  local dir="$work/$name"
  rc=0
  out=$("$VPROBE" dbb-import "$dir" --case "$work/$name.oxsdb" 2>"$work/$name.err") || rc=$?
  [ "$rc" = "$want" ] || fail "$name: dbb-import exit $rc, not $want: $(cat "$work/$name.err")"
  log=$(sqlite3 "$work/$name.oxsdb" "select Data from Logs" 2>/dev/null)
  for said in "$@"; do
    grep -qF -- "$said" "$work/$name.err" || fail "$name: not on standard error: $said"
    grep -qF -- "$said" <<<"$log" || fail "$name: not in the case history: $said"
  done
  [ -x "$exe" ] || return
  rc=0
  out=$(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
        timeout 120 "$exe" /a "$dir" "$work/$name.job.oxsdb" "$work/$name.job.htm" 2>"$work/$name.job.err" </dev/null) ||
    rc=$?
  [ "$rc" = "$want" ] || fail "$name: /a exit $rc, not $want: $(cat "$work/$name.job.err")"
  if [ "$want" = 0 ]; then [ "$out" = 1 ] || fail "$name: /a printed '$out'"; else [ -z "$out" ] || fail "$name: /a printed '$out'"; fi
  for said in "$@"; do grep -qF -- "$said" "$work/$name.job.err" || fail "$name: /a does not say: $said"; done
}

# The first slots empty: no second record where the content probe looks;
# the name gives 2056 bytes a record.
mkdir "$work/firstempty"
cp "$work/gen/user2048.dbb" "$work/gen/chat256.dbb" "$work/firstempty/"
run firstempty 0
[ "$(sqlite3 "$work/firstempty.oxsdb" "select group_concat(SkypeName || '@' || ofs) from Contacts")" = \
  "u1@4112,u2@6168,u3@8224,u4@10280" ] || fail "firstempty: contacts $(sqlite3 "$work/firstempty.oxsdb" "select group_concat(SkypeName) from Contacts")"

# Renamed: user2048.dbb as user4096.dbb, chatmsg1024.dbb as chatmsg256.dbb.
mkdir "$work/renamed"
cp "$work/gen/user2048.dbb" "$work/renamed/user4096.dbb"
cp "$work/gen/chatmsg1024.dbb" "$work/renamed/chatmsg256.dbb"
run renamed 0 \
  "$work/renamed/user4096.dbb holds its records every 2,056 bytes, not every 4,104 as its name gives" \
  "$work/renamed/chatmsg256.dbb holds its records every 1,032 bytes, not every 264 as its name gives"
[ "$(sqlite3 "$work/renamed.oxsdb" "select group_concat(SkypeName || '@' || ofs) from Contacts")" = \
  "u1@4112,u2@6168,u3@8224,u4@10280" ] || fail "renamed: contacts $(sqlite3 "$work/renamed.oxsdb" "select group_concat(SkypeName) from Contacts")"
[ "$(sqlite3 "$work/renamed.oxsdb" "select group_concat(Message, ',') from Messages")" = "hello,again,last" ] ||
  fail "renamed: messages $(sqlite3 "$work/renamed.oxsdb" "select group_concat(Message, ',') from Messages")"

# A signed record inside another, off every record size: told as not read.
mkdir "$work/offstride"
cp "$work/gen/user512.dbb" "$work/offstride/"
run offstride 1 "$work/offstride/user512.dbb (1 signed records lie off its slots of 520 bytes and are not read)"
[ "$(sqlite3 "$work/offstride.oxsdb" "select group_concat(SkypeName) from Contacts")" = "w1,w2" ] ||
  fail "offstride: contacts $(sqlite3 "$work/offstride.oxsdb" "select group_concat(SkypeName) from Contacts")"

# Files passed over beside files read: imported in part, every one named.
mkdir "$work/mixed"
cp "$work/gen/"{user2048,chat256,user_odd,sms_empty}.dbb "$work/mixed/"
random_file "$work/mixed/chatmsg512.dbb" 7 5200
run mixed 1 \
  "$work/mixed/user_odd.dbb (its record size is unknown" \
  "$work/mixed/sms_empty.dbb (the file is empty)" \
  "$work/mixed/chatmsg512.dbb (no slot of 520 bytes holds a .dbb record)" \
  "3 files were passed over whole"
[ "$(sqlite3 "$work/mixed.oxsdb" "select count(*) from Contacts")" = 4 ] || fail "mixed: the readable contacts are missing"
[ -s "$work/mixed.job.htm" ] || fail "mixed: /a left no report"

# A folder whose only file is random bytes: nothing could be read, the import fails.
mkdir "$work/random"
random_file "$work/random/chatmsg256.dbb" 9 4096
run random 1 "$work/random/chatmsg256.dbb (no slot of 264 bytes holds a .dbb record)"
grep -q "none of its .dbb files could be read" "$work/random.job.err" 2>/dev/null || [ ! -x "$exe" ] ||
  fail "random: /a does not fail as a whole: $(cat "$work/random.job.err")"

# A kind of .dbb file no reader takes (voicemail, call) is named, though the
# import of the others is whole.
mkdir "$work/otherkinds"
cp "$work/gen/user2048.dbb" "$work/otherkinds/"
random_file "$work/otherkinds/voicemail256.dbb" 11 3000
: >"$work/otherkinds/call256.dbb"
run otherkinds 0 \
  "$work/otherkinds/voicemail256.dbb (a kind of .dbb file this program does not read)" \
  "$work/otherkinds/call256.dbb (a kind of .dbb file this program does not read)"
exit $failed
