#!/usr/bin/env bash
# The unattended job as a user starts it from a shell with no display:
# "vantrelle /a SOURCE CASE REPORT" on a Skype main.db with a hot journal and
# on a folder of .dbb files, then the failures (missing source, report that cannot be created, case path
# naming a file of another kind), each with exit 1, a reason on standard
# error and no file changed.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3

# Every file the failures must leave alone (the cases they make are new files).
digests() {
  find "$work/evidence" "$work/out" -type f -print0 | sort -z | xargs -0 -r md5sum |
    grep -v -e '/out/c[0-9]\.oxsdb$' -e '_files/' || true
}
# Runs the program; its output, error text and exit code land in out, err, rc.
job() {
  rc=0
  timeout 300 "$exe" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}

mkdir -p "$work/evidence" "$work/out"
db="$work/evidence/main.db"
python3 "$src_dir/tools/fixtures/make_skype_maindb.py" --out "$db" --messages 300 --delete-messages 4 \
  --hot-journal >/dev/null
[ -f "$db-journal" ] || fail "the fixture has no hot journal"
evidence_before=$(md5sum "$db" "$db-journal")

# ---- a main.db source ----
job /a "$db" "$work/out/case.oxsdb" "$work/out/report.htm"
[ "$rc" = 0 ] || fail "main.db job exit $rc: $err"
[ "$out" = 1 ] || fail "main.db job printed '$out'"
[ -z "$err" ] || fail "main.db job wrote to standard error: $err"
[ -s "$work/out/report.htm" ] || fail "no report"
grep -q '<h1>Messages</h1>The instant' "$work/out/report.htm" || fail "the report has no messages section"
[ "$(md5sum "$db" "$db-journal")" = "$evidence_before" ] || fail "the evidence changed"
[ "$(ls "$work/evidence")" = "$(printf 'main.db\nmain.db-journal')" ] || fail "files beside the evidence: $(ls "$work/evidence")"

# The case holds the source's committed rows: what sqlite3 reads from a copy
# of the file and its journal (which it rolls back).
mkdir "$work/truth"
cp "$db" "$db-journal" "$work/truth/"
compare() {  # case-query source-query
  local got want
  got=$(sqlite3 -readonly "$work/out/case.oxsdb" "$1")
  want=$(sqlite3 "$work/truth/main.db" "$2")
  [ "$got" = "$want" ] || fail "case and source differ for: $1"$'\n'"$(diff <(echo "$want") <(echo "$got") | head)"
}
compare "select id, author, time from Messages order by id" "select id, author, timestamp from Messages order by id"
compare "select id, SkypeName from Contacts order by id" "select id, skypename from Contacts order by id"
for pair in Accounts:Accounts Chats:Chats CallHistory:CallMembers Transfer:Transfers Sms:SMSes voicemail:Voicemails; do
  compare "select count(*) from ${pair%%:*}" "select count(*) from ${pair##*:}"
done
[ "$(sqlite3 -readonly "$work/out/case.oxsdb" "select count(*) from Messages")" -gt 0 ] || fail "no messages"

# ---- a folder of .dbb files ----
spec="$src_dir/tests/acquisition/data/dbb_folder.json"
python3 "$src_dir/tools/fixtures/gen_dbb.py" --spec "$spec" --out "$work/evidence/dbbs"
dbb_before=$(find "$work/evidence/dbbs" -type f -print0 | sort -z | xargs -0 md5sum)
job /a "$work/evidence/dbbs" "$work/out/dbb.oxsdb" "$work/out/dbb/report.htm"
[ "$rc" = 0 ] || fail ".dbb job exit $rc: $err"
[ "$out" = 1 ] || fail ".dbb job printed '$out'"
[ -s "$work/out/dbb/report.htm" ] || fail "no .dbb report"
[ "$(find "$work/evidence/dbbs" -type f -print0 | sort -z | xargs -0 md5sum)" = "$dbb_before" ] ||
  fail "the .dbb evidence changed"
# The rows the folder's description expects, table by table.
python3 - "$spec" "$work/out/dbb.oxsdb" <<'PY' || fail ".dbb case differs from the folder's description"
import json, sqlite3, sys
expect = json.load(open(sys.argv[1]))["expect"]
con = sqlite3.connect("file:%s?mode=ro" % sys.argv[2], uri=True)
bad = 0
for table, rows in expect.items():
    n = con.execute('select count(*) from "%s"' % table).fetchone()[0]
    if n != len(rows):
        print("%s: %d rows, expected %d" % (table, n, len(rows))); bad += 1; continue
    for i, exp in enumerate(rows):
        for col, want in exp.items():  # a column or an expression over the row
            if col == "source":
                continue
            have = con.execute('select %s from "%s" order by rowid limit 1 offset ?' % (col, table), (i,)).fetchone()[0]
            if have != want:
                print("%s row %d %s: %r, expected %r" % (table, i, col, have, want)); bad += 1
sys.exit(1 if bad else 0)
PY

# ---- failures: exit 1, a reason on standard error, nothing printed, no file changed ----
printf 'notes of the examiner\n' >"$work/out/notes.txt"
printf 'x' >"$work/out/blocker"
before=$(digests)
expect_failure() {  # what, reason pattern, arguments...
  local what="$1" pattern="$2"; shift 2
  job "$@"
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  [ -z "$out" ] || fail "$what: printed '$out'"
  grep -q -- "$pattern" <<<"$err" || fail "$what: standard error was '$err'"
  local now; now=$(digests)
  [ "$now" = "$before" ] || fail "$what: a file changed"$'\n'"$(diff <(echo "$before") <(echo "$now"))"
}
expect_failure "missing source" "Source not found: $work/evidence/none.db" \
  /a "$work/evidence/none.db" "$work/out/c1.oxsdb" "$work/out/r1.htm"
[ ! -e "$work/out/c1.oxsdb" ] || fail "missing source: a case was made"
expect_failure "report cannot be created" "The report file cannot be written: $work/out/blocker is not a folder" \
  /a "$db" "$work/out/c2.oxsdb" "$work/out/blocker/r.htm"
expect_failure "case path is another kind of file" \
  "The case file cannot be written: $work/out/notes.txt exists and is not a case" \
  /a "$db" "$work/out/notes.txt" "$work/out/r3.htm"
[ ! -e "$work/out/r3.htm" ] || fail "a report without a case"
expect_failure "report over the evidence" "must not be written over or into the evidence" \
  /a "$db" "$work/out/c4.oxsdb" "$db"
[ "$(md5sum "$db" "$db-journal")" = "$evidence_before" ] || fail "the evidence changed"

# The job's last history line ("Command line job completed: ...") is part of
# the job: when the case cannot take it (a full disk at its journal, injected
# by strace), the job fails with the line named, and prints no "1".
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  mkdir -p "$work/last"
  c="$work/last/c.oxsdb"
  strace -f --seccomp-bpf -qq -y -o "$work/last/calls" -e trace=pwrite64 -P "$c-journal" \
    "$exe" /a "$db" "$c" "$work/last/r.htm" >/dev/null 2>&1 </dev/null || fail "the job under strace failed"
  n=$(grep -c "pwrite64(" "$work/last/calls")
  rm -rf "$work/last/"*
  rc=0
  strace -f --seccomp-bpf -qq -o /dev/null -e trace=pwrite64 -P "$c-journal" -e inject="pwrite64:error=ENOSPC:when=$n" \
    "$exe" /a "$db" "$c" "$work/last/r.htm" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "last history line lost: exit $rc"
  [ -z "$(cat "$work/stdout")" ] || fail "last history line lost: printed '$(cat "$work/stdout")'"
  grep -qF 'the history line "Command line job completed: '"$work/last/r.htm"'" could not be written to the case' \
    "$work/stderr" || fail "last history line lost: standard error was '$(cat "$work/stderr")'"
else
  echo "note: strace cannot trace here; the lost last history line is not tried"
fi
echo ok
