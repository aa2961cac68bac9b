#!/usr/bin/env bash
# A "vantrelle /a" job killed at each step of the first write into the case
# it builds ("<case>.incomplete", marked as a working database through
# SQLite, with SQLite's journal beside it): strace kills it at an exact
# system call on that journal or that file, and the next job clears what it
# left and succeeds, also after a job in between failed for another reason.
# The steps: the journal's header written, not synced; its header synced
# while the case file is still empty (SQLite syncs the journal before it
# writes the database); the database's first page written, the journal hot.
# A journal no lock recorded (a copy put in place of the killed job's) is
# still refused and kept.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 strace xxd
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
mkdir -p "$work/ev"
db="$work/ev/main.db"
python3 "$gen/make_skype_maindb.py" --out "$db" --messages 5 >/dev/null
# The case each killed job would replace, made once.
mkdir -p "$work/base"
"$exe" /a "$db" "$work/base/case.oxsdb" "$work/base/first.htm" >/dev/null 2>&1 </dev/null || fail "the first job failed"

# Kills a job on a fresh folder with a case in it at the n-th call of syscall
# on file ("journal" or "case": the case it builds, or its journal).
# Leaves $out (the folder), $case and $journal.
killed_at() {  # syscall file n
  out="$work/out-$1-$2-$3"
  mkdir -p "$out"
  case="$out/case.oxsdb"
  journal="$case.incomplete-journal"
  cp "$work/base/case.oxsdb" "$case"
  local path="$case.incomplete"
  [ "$2" = journal ] && path=$journal
  local rc=0
  # (Under a shell of its own, whose word of the kill goes nowhere.)
  sh -c 'strace "$@"; exit $?' sh -f -o /dev/null -e trace=pwrite64,fdatasync -P "$path" \
    -e inject="$1:signal=KILL:when=$3" "$exe" /a "$db" "$case" "$out/killed.htm" >/dev/null 2>&1 </dev/null || rc=$?
  [ "$rc" = 137 ] || fail "$1 #$3 on the $2: the job was not killed there (exit $rc)"
  [ -e "$journal" ] || fail "$1 #$3 on the $2: no journal left by the killed job"
}

next_job() {  # expected-exit
  local rc=0
  timeout 120 "$exe" /a "$db" "$case" "$out/next.htm" >/dev/null 2>"$out/next.err" </dev/null || rc=$?
  [ "$rc" = "$1" ] || fail "$out: next job exit $rc, not $1: $(cat "$out/next.err")"
}

# ---- each step: the next job clears the killed job's leftovers ----
while read -r syscall file n; do
  killed_at "$syscall" "$file" "$n"
  if [ "$syscall $file $n" = "fdatasync journal 2" ]; then
    # The window itself: nothing in the case file, a synced journal header.
    [ "$(stat -c %s "$case.incomplete")" = 0 ] || fail "the case file is not empty at the synced journal"
    [ "$(head -c 8 "$journal" | xxd -p)" = d9d505f920a163d7 ] || fail "the journal's header was not synced"
    # A job that fails before it clears the journal (a file beside the case
    # in its way) leaves the record of it for the job after.
    echo foreign >"$case-wal"
    next_job 1
    grep -q "$case-wal exists" "$out/next.err" || fail "the file beside the case was not refused: $(cat "$out/next.err")"
    rm "$case-wal"
  fi
  next_job 0
  [ "$(sqlite3 -readonly "$case" 'select count(*) from Messages')" = 5 ] || fail "$out: the next job's case is not whole"
  left=$(ls "$out" | grep incomplete || true)
  [ -z "$left" ] || fail "$syscall #$n on the $file: left after the next job: $left"
done <<'EOF'
fdatasync journal 1
fdatasync journal 2
fdatasync case 1
EOF

# ---- a journal no lock recorded stays, and so does the case ----
killed_at fdatasync journal 2
cp "$journal" "$work/copy" && mv "$work/copy" "$journal"
good=$(md5sum <"$case")
next_job 1
grep -q "$journal exists and is not a working file of this program" "$out/next.err" ||
  fail "a journal no lock recorded was not refused: $(cat "$out/next.err")"
[ -e "$journal" ] || fail "a journal no lock recorded was removed"
[ "$(md5sum <"$case")" = "$good" ] || fail "the case was changed beside a journal no lock recorded"
echo ok
