#!/usr/bin/env bash
# Whole or nothing: every command that writes into a case, stopped at points
# spread over its writes by a file-size limit (ulimit -f: between the case's
# size and its size after the same command went through), fails with exit 1
# and leaves every table of the case as it was (every table but the history
# compared row for row with the sqlite3 CLI, the schema too), no journal
# beside it, the evidence's bytes as they were, and the case history one
# line longer at least: the failed attempt, with what the check found.
# Where strace can trace, the same with I/O errors injected at writes and
# syncs of the command's transaction, and a kill in its middle (the next
# run of the program finds the case as it was). The unattended job builds its case under another name: an existing case
# at its name stays byte for byte.
# The roads are swept in five parts (whole_part, set by the tests/app/
# whole_or_nothing_*.sh that source this), so that they run side by side.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

in_part() { [ "${whole_part:?}" = "$1" ]; }
tables() { case_tables "$1"; }
history_lines() { sqlite3 -readonly "$1" "select count(*) from Logs"; }
kib() { echo $(( ($(stat -c %s "$1") + 1023) / 1024 )); }
# Fingerprint of the evidence: every file under the given paths.
evidence() { find "$@" -type f -print0 | sort -z | xargs -0 md5sum; }

failures=0 changed=0 points=0 untold=0 lost=0
# Limits per road: a few in CI, more with VT_SWEEP_POINTS.
per_road=${VT_SWEEP_POINTS:-3}
as_it_was="The case is as it was before (compared: the schema, and the case file's change counter and size, which SQLite's rollback restores with every page the command wrote; no journal is left)."
# After a failed run AT on case C (folder $work/NAME, its tables before in
# NAME/before): below the case's own size even SQLite's rollback cannot write
# its pages back, so a journal may stay, and the next run of the program
# (here a report) rolls it back before anything reads the case; then every
# table is as it was.
as_it_was_after() {  # AT NAME C
  local at=$1 name=$2 c=$3
  if [ -e "$c-journal" ]; then
    "$VPROBE" report "$c" "$work/$name/r.htm" >/dev/null 2>&1 || fail "$at: the case does not open after the failure"
    [ ! -e "$c-journal" ] || fail "$at: a journal stays beside the case after it was opened again"
  fi
  tables "$c" >"$work/$name/after"
  cmp -s "$work/$name/before" "$work/$name/after" ||
    { changed=$((changed + 1)); fail "$at: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"; }
}

# sweep NAME BASE N EVIDENCE... -- COMMAND... : COMMAND (with @CASE for the
# case) runs once on a copy of BASE unhindered, then at N limits between
# BASE's size and the size it grew to, each on a fresh copy.
sweep() {
  local name=$1 base=$2 n=$3
  shift 3
  local ev=()
  while [ "$1" != -- ]; do ev+=("$1"); shift; done
  shift
  local cmd=("$@") run i limit rc
  local ev_before
  ev_before=$(evidence "${ev[@]}")
  mkdir -p "$work/$name"
  cp "$base" "$work/$name/ok.oxsdb"
  run=("${cmd[@]//@CASE/$work/$name/ok.oxsdb}")
  "${run[@]}" >"$work/$name/ok.out" 2>"$work/$name/ok.err" || { fail "$name without a limit: $(cat "$work/$name/ok.err")"; return; }
  local from to
  from=$(kib "$base")
  to=$(kib "$work/$name/ok.oxsdb")
  [ "$to" -gt "$((from + 8))" ] || { fail "$name: the case grew too little to sweep ($from -> $to KiB)"; return; }
  tables "$base" >"$work/$name/before"
  local lines_before
  lines_before=$(history_lines "$base")
  for i in $(seq 1 "$n"); do
    # From one page past the case's size to just short of its size after.
    limit=$((from + 4 + (to - from - 8) * (i - 1) / (n > 1 ? n - 1 : 1)))
    cp "$base" "$work/$name/try.oxsdb"
    run=("${cmd[@]//@CASE/$work/$name/try.oxsdb}")
    rc=0
    (ulimit -f "$limit" && exec timeout 300 "${run[@]}") >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
    points=$((points + 1))
    local at="$name at $limit KiB ($from -> $to)"
    if [ "$rc" = 0 ]; then
      untold=$((untold + 1))
      fail "$at: exit 0 under the limit"
      continue
    fi
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    [ ! -e "$work/$name/try.oxsdb-journal" ] || fail "$at: a journal stays beside the case"
    tables "$work/$name/try.oxsdb" >"$work/$name/after"
    if ! cmp -s "$work/$name/before" "$work/$name/after"; then
      changed=$((changed + 1))
      fail "$at: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"
    fi
    [ "$(history_lines "$work/$name/try.oxsdb")" -gt "$lines_before" ] || fail "$at: the history does not tell the attempt"
    sqlite3 -readonly "$work/$name/try.oxsdb" "select Data from Logs" | grep -qF "nothing of it was kept. $as_it_was" ||
      fail "$at: no history line of the failed attempt: $(sqlite3 -readonly "$work/$name/try.oxsdb" 'select Data from Logs order by rowid desc limit 3')"
    grep -q "File too large" "$work/$name/err" || fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
  done
  [ "$traced" = 1 ] && faults "$name" "$base" "$lines_before"
  opening_lines "$name" "$base"
  [ "$(evidence "${ev[@]}")" = "$ev_before" ] || fail "$name changed the evidence"
  echo "$name: $n limits between $from and $to KiB$([ "$traced" = 1 ] && echo ", 5 injected I/O errors, 1 full disk, 3 journals that cannot be made, 1 kill, a lock that cannot record the journal"), 4 opening history lines refused (${SECONDS}s)"
}

# The same command with an I/O error injected by strace at chosen writes and
# syncs of the case and its journal, in the transaction that holds the
# command's writes (the largest one of an unhindered run): its first write,
# the middle one, the last one, the journal's sync and the case's last sync;
# then killed at its middle write, the case opened again by the program.
traced=0
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  traced=1
else
  echo "note: strace cannot trace here, no injected I/O errors or kills"
fi
# A journal that cannot be made (no room for it, a read-only folder, no
# right to make it), injected by strace at the journal's opening: nothing
# can be written, the history line of the attempt neither; the command
# fails with the reason and the case is as it was. Uses $run, and the
# tables in "$work/NAME/before".
journal_faults() {
  local name=$1 base=$2 spec rc at c="$work/$1/j.oxsdb"
  run=("${cmd[@]//@CASE/$c}")
  # The journal is made by its folder's descriptor and its bare name.
  for spec in "openat,linkat:error=ENOSPC" "openat,linkat:error=EROFS" "openat,linkat:error=EACCES"; do
    cp "$base" "$c"
    rc=0
    strace -f --seccomp-bpf -qq -o /dev/null -e trace=openat,linkat -P "$c-journal" -P "$(basename "$c")-journal" \
      -e inject="$spec" "${run[@]}" \
      >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
    points=$((points + 1))
    at="$name with the journal's $spec"
    [ "$rc" != 0 ] || { untold=$((untold + 1)); fail "$at: exit 0"; continue; }
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    [ ! -e "$c-journal" ] || fail "$at: a journal stays beside the case"
    tables "$c" >"$work/$name/after"
    cmp -s "$work/$name/before" "$work/$name/after" ||
      { changed=$((changed + 1)); fail "$at: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"; }
    grep -q "No space left on device\|Read-only file system\|Permission denied\|unable to open" "$work/$name/err" ||
      fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
  done
  run=("${cmd[@]//@CASE/$work/$name/t.oxsdb}")
}
# A command that writes the case too little to sweep by size: only the
# journal that cannot be made.
small_road() {
  local name=$1 base=$2
  shift 2
  cmd=("$@")
  mkdir -p "$work/$name"
  tables "$base" >"$work/$name/before"
  cp "$base" "$work/$name/ok.oxsdb"
  run=("${cmd[@]//@CASE/$work/$name/ok.oxsdb}")
  "${run[@]}" >"$work/$name/ok.out" 2>"$work/$name/ok.err" || { fail "$name without a failure: $(tail -2 "$work/$name/ok.err")"; return; }
  [ "$traced" = 1 ] && { journal_faults "$name" "$base"; lock_faults "$name" "$base"; }
  opening_lines "$name" "$base"
  echo "$name: 3 journals that cannot be made, a lock that cannot record the journal, 4 opening history lines refused (${SECONDS}s)"
}

# The case lock that cannot record the case's journal (its writes fail with
# a full disk): the command fails before SQLite makes a journal, so nothing
# is left that the next run must refuse, and the next run opens the case.
# Uses $cmd and the tables in "$work/NAME/before".
lock_faults() {
  local name=$1 base=$2 rc at c="$work/$1/l.oxsdb" lock
  run=("${cmd[@]//@CASE/$c}")
  cp "$base" "$c"
  lock="$(realpath "$c").lock"
  rc=0
  strace -f --seccomp-bpf -qq -o /dev/null -e trace=pwrite64 -P "$lock" -e inject=pwrite64:error=ENOSPC \
    "${run[@]}" >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
  points=$((points + 1))
  at="$name with the lock's writes failing"
  if [ "$rc" = 0 ]; then
    untold=$((untold + 1)); fail "$at: exit 0"
  else
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    [ ! -e "$c-journal" ] || fail "$at: a journal stays beside the case"
    grep -q "cannot record SQLite's journal" "$work/$name/err" || fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
    tables "$c" >"$work/$name/after"
    cmp -s "$work/$name/before" "$work/$name/after" ||
      { changed=$((changed + 1)); fail "$at: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"; }
  fi
  "$VPROBE" colours "$c" >/dev/null 2>"$work/$name/err" || fail "$at: the next run does not open the case: $(tail -2 "$work/$name/err")"
  run=("${cmd[@]//@CASE/$work/$name/t.oxsdb}")
}

# Each history line the command writes before its own write (the program's
# banner, the opening of the case, its time zone, a source's line) refused by
# the case (a trigger made with the sqlite3 CLI): the command fails, every
# table as it was. A run that exits 0 has lost a line without a word.
opening_lines() {
  local name=$1 base=$2 rc at c="$work/$1/o.oxsdb" when
  run=("${cmd[@]//@CASE/$c}")
  for when in "Vantrelle %" "Opened existing case file%" "Opened case : Timezone%" "Source: %"; do
    cp "$base" "$c"
    sqlite3 "$c" "create trigger refuse before insert on Logs when new.Data like '$when' begin select raise(abort, 'the history refuses it'); end;"
    rc=0
    timeout 300 "${run[@]}" >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
    points=$((points + 1))
    at="$name with the line '$when' refused"
    if [ "$rc" = 0 ]; then
      # No such line on this road: nothing was lost.
      ! grep -q "the history refuses it" "$work/$name/err" || { lost=$((lost + 1)); untold=$((untold + 1)); fail "$at: exit 0"; }
      continue
    fi
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    grep -q "the history refuses it" "$work/$name/err" || fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
    sqlite3 "$c" "drop trigger refuse"
    tables "$c" >"$work/$name/after"
    cmp -s "$work/$name/before" "$work/$name/after" ||
      { changed=$((changed + 1)); fail "$at: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"; }
  done
  run=("${cmd[@]//@CASE/$work/$name/t.oxsdb}")
}

faults() {
  local name=$1 base=$2 lines_before=$3 spec rc at c reason
  c="$work/$name/t.oxsdb"
  cp "$base" "$c"
  run=("${cmd[@]//@CASE/$c}")
  strace -f --seccomp-bpf -qq -y -o "$work/$name/calls" -e trace=pwrite64,fdatasync -P "$c" -P "$c-journal" "${run[@]}" >/dev/null 2>&1 ||
    { fail "$name under strace: exit $?"; return; }
  # write numbers: first middle last; sync numbers: the journal's last, the case's last
  local picks
  picks=$(python3 - "$work/$name/calls" "$c" <<'PY'
import re, sys
writes = syncs = 0
txns, cur = [], {"writes": [], "jsync": None, "dsync": None}
for line in open(sys.argv[1]):
    m = re.search(r'(pwrite64|fdatasync)\(\d+<([^>]*)>', line)
    if not m:
        continue
    if m.group(1) == "pwrite64":
        writes += 1
        cur["writes"].append(writes)
    else:
        syncs += 1
        if m.group(2) == sys.argv[2]:
            cur["dsync"] = syncs
            txns.append(cur)
            cur = {"writes": [], "jsync": None, "dsync": None}
        else:
            cur["jsync"] = syncs
big = max(txns, key=lambda t: len(t["writes"]))
w = big["writes"]
print(w[0], w[len(w) // 2], w[-1], big["jsync"], big["dsync"])
PY
)
  set -- $picks
  # An I/O error at the first, middle and last write and at both syncs, and a
  # full disk at the middle write.
  for spec in "pwrite64:error=EIO:when=$1" "pwrite64:error=EIO:when=$2" "pwrite64:error=EIO:when=$3" \
              "fdatasync:error=EIO:when=$4" "fdatasync:error=EIO:when=$5" "pwrite64:error=ENOSPC:when=$2"; do
    cp "$base" "$c"
    rc=0
    strace -f --seccomp-bpf -qq -o /dev/null -e trace=pwrite64,fdatasync -P "$c" -P "$c-journal" -e inject="$spec" "${run[@]}" \
      >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
    points=$((points + 1))
    at="$name with $spec"
    [ "$rc" != 0 ] || { untold=$((untold + 1)); fail "$at: exit 0"; continue; }
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    as_it_was_after "$at" "$name" "$c"
    sqlite3 -readonly "$c" "select Data from Logs" | grep -qF "nothing of it was kept. $as_it_was" ||
      fail "$at: no history line of the failed attempt"
    reason="I/O error"
    [ "${spec#*ENOSPC}" = "$spec" ] || reason="disk is full"
    grep -q "$reason" "$work/$name/err" || fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
  done
  journal_faults "$name" "$base"
  lock_faults "$name" "$base"
  # Killed half way: the next run of the program finds the case as it was.
  cp "$base" "$c"
  rc=0
  sh -c 'strace "$@"; exit $?' sh -f -qq -o /dev/null -e trace=pwrite64 -P "$c" -P "$c-journal" \
    -e inject="pwrite64:signal=KILL:when=$2" "${run[@]}" >/dev/null 2>&1 </dev/null || rc=$?
  points=$((points + 1))
  [ "$rc" = 137 ] || { fail "$name killed at write $2: exit $rc"; return; }
  failures=$((failures + 1))
  "$VPROBE" colours "$c" >/dev/null 2>"$work/$name/err" || fail "$name killed: the case does not open: $(cat "$work/$name/err")"
  [ ! -e "$c-journal" ] || fail "$name killed: the journal stays after the case was opened again"
  tables "$c" >"$work/$name/after"
  cmp -s "$work/$name/before" "$work/$name/after" ||
    { changed=$((changed + 1)); fail "$name killed at write $2: the case changed: $(diff "$work/$name/before" "$work/$name/after" | head -5)"; }
}

# ---- evidence ----
# The same for every part: made once per build folder (cached_fixture), each
# part sweeping its own copy.
make_whole_or_nothing_evidence() {  # folder: ev/, large/, the .dbb and chatsync descriptions
  mkdir -p "$1/ev" || return 1
  python3 "$gen/make_skype_maindb.py" --out "$1/ev/first.db" --messages 4000 >/dev/null || return 1
  python3 "$gen/make_skype_maindb.py" --out "$1/ev/main.db" --messages 1500 --delete-messages 300 >/dev/null || return 1
  mkdir "$1/large" || return 1
  python3 "$gen/make_skype_maindb.py" --out "$1/large/main.db" --messages 20000 >/dev/null || return 1
  python3 "$gen/make_iphone_backup.py" "$1/ev/backup" --ios10 --manifest --messages 1500 >/dev/null || return 1
  python3 - "$1/ev/dbb.json" "$1/ev/chatsync.json" <<'PY' || return 1
import json, sys
users = [{"kind": "user", "fields": {"SkypeName": "user%d" % i, "FullName": "User %d" % i, "city": "Vigo"}}
         for i in range(300)]
msgs = [{"kind": "chatmsg", "fields": {"chatname": "#owner1/$user%d;1" % (i % 30), "author": "user%d" % (i % 30),
                                       "message": "message %d %s" % (i, "x" * 80), "time": 1300001000 + i}}
        for i in range(1500)]
json.dump({"files": [{"name": "user2048.dbb", "n": 2048, "slots": users},
                     {"name": "chatmsg512.dbb", "n": 512, "slots": msgs}]}, open(sys.argv[1], "w"))
files = [{"path": "g%d/f%d.dat" % (f % 4, f), "mtime": 1400000000 + f,
          "records": [{"type": 2, "entries": [{"name": "user%d.%d" % (f, i), "lan": "10.0.%d.%d" % (f, i % 250),
                                                "wan": "81.2.%d.%d" % (f, i % 250)} for i in range(40)]}
                      for _ in range(10)]}
         for f in range(20)]
json.dump({"files": files}, open(sys.argv[2], "w"))
PY
  python3 "$gen/gen_dbb.py" --spec "$1/ev/dbb.json" --out "$1/ev/dbb" >/dev/null || return 1
  python3 "$gen/make_chatsync.py" "$1/ev/chatsync.json" "$1/ev/chatsync" >/dev/null || return 1
  cat "$1/ev/dbb/"*.dbb >"$1/ev/dbb.img" || return 1
  mv "$1/ev/dbb.json" "$1/ev/chatsync.json" "$1/" || return 1
  python3 "$gen/make_carve_image.py" "$1/ev/carve.raw" --size 4194304 --copies 10 >/dev/null || return 1
  mkdir "$1/ev/split" || return 1
  split -b 1048576 -d -a 3 --numeric-suffixes=1 "$1/ev/carve.raw" "$1/ev/split/img." || return 1
  # The EWF set where ewfacquire is there and works (the carve-ewf sweep needs it).
  if command -v ewfacquire >/dev/null; then
    ewfacquire -u -t "$1/ev/ewf" -c fast -S 1G -q "$1/ev/carve.raw" >/dev/null 2>&1 || rm -f "$1/ev/ewf".*
  fi
  return 0
}
cached_fixture "$work/fixture" make_whole_or_nothing_evidence || { fail "the evidence could not be made"; exit 1; }
mv "$work/fixture/ev" "$work/fixture/large" "$work/fixture/dbb.json" "$work/fixture/chatsync.json" "$work/"
rmdir "$work/fixture"
ewf=""
if [ -e "$work/ev/ewf.E01" ]; then
  ewf="$work/ev/ewf.E01"
else
  echo "note: no ewfacquire, the EWF source is not swept"
fi

# ---- a case with rows in every table it has ----
"$VPROBE" mkcase "$work/base.oxsdb" >/dev/null || fail "no case"
"$VPROBE" import "$work/ev/first.db" --case "$work/base.oxsdb" >/dev/null || fail "no first import"

v=("$VPROBE")
in_part imports && sweep import "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" import "$work/ev/main.db" --case @CASE
# More than SQLite's page cache holds: pages go to the file while the import
# runs, and a failed write there ends SQLite's transaction on its own.
in_part imports && sweep import-large "$work/base.oxsdb" "$per_road" "$work/large" -- "${v[@]}" import "$work/large/main.db" --case @CASE
in_part recovery && sweep open-maindb "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" open-maindb "$work/ev/main.db" --case @CASE
in_part recovery && sweep ibackup "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" ibackup "$work/ev/backup" --case @CASE
in_part dbb && sweep dbb-import "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" dbb-import "$work/ev/dbb" --case @CASE
in_part dbb && sweep dbb-carve "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" dbb-carve "image:$work/ev/dbb.img" --case @CASE
in_part dbb && sweep chatsync "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" chatsync "$work/ev/chatsync" --case @CASE
in_part carves && sweep carve-raw "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" carve "image:$work/ev/carve.raw" --case @CASE
in_part carves && sweep carve-split "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" carve "split:$work/ev/split/img.001" --case @CASE
in_part carves && [ -n "$ewf" ] && sweep carve-ewf "$work/base.oxsdb" "$per_road" "$work/ev" -- "${v[@]}" carve "ewf:$ewf" --case @CASE
in_part commands && small_road tag "$work/base.oxsdb" "${v[@]}" tag @CASE Messages 1,2,3
in_part commands && small_road colours "$work/base.oxsdb" "${v[@]}" colours @CASE
in_part commands && small_road timeline "$work/base.oxsdb" "${v[@]}" timeline @CASE "$work/tl-out.htm"

# ---- the commands that write little: tags, colours, the timeline's table ----
# Limits from one page to past the case's size (the case hardly grows: its
# pages and its journal's are what the limit stops). A run goes through
# (exit 0, its history line there and its change made) or fails (exit 1,
# the reason said, every table as it was, the failure in the history or,
# where the case takes no line at all, on standard error). A run that exits
# 0 without its line or its change is a failure not told.
small() {  # NAME LINE CHANGED-SQL -- COMMAND... (@CASE for the case)
  local name=$1 line=$2 changed_sql=$3
  shift 4
  local cmd=("$@") i limit rc to c="$work/$name/try.oxsdb"
  mkdir -p "$work/$name"
  to=$(( $(kib "$work/small.oxsdb") + 64 ))
  tables "$work/small.oxsdb" >"$work/$name/before"
  for i in $(seq 1 5); do
    limit=$(( 4 + (to - 4) * (i - 1) / 4 ))
    cp "$work/small.oxsdb" "$c"
    run=("${cmd[@]//@CASE/$c}")
    rc=0
    (ulimit -f "$limit" && exec timeout 300 "${run[@]}") >"$work/$name/out" 2>"$work/$name/err" </dev/null || rc=$?
    points=$((points + 1))
    local at="$name at $limit KiB"
    if [ "$rc" = 0 ]; then
      if ! sqlite3 -readonly "$c" "select Data from Logs" | grep -qF "$line" ||
         [ "$(sqlite3 -readonly "$c" "$changed_sql")" != 1 ]; then
        untold=$((untold + 1))
        fail "$at: exit 0 without its history line or its change"
      fi
      continue
    fi
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/$name/err")"
    as_it_was_after "$at" "$name" "$c"
    grep -q "File too large" "$work/$name/err" || fail "$at: the reason is not said: $(tail -2 "$work/$name/err")"
    sqlite3 -readonly "$c" "select Data from Logs" | grep -qF "nothing of it was kept. $as_it_was" ||
      grep -q "could not be written" "$work/$name/err" || fail "$at: the failed attempt is told nowhere"
  done
  echo "$name: 5 limits up to $to KiB (${SECONDS}s)"
}
if in_part commands; then
cp "$work/base.oxsdb" "$work/small.oxsdb"
sqlite3 "$work/small.oxsdb" "update Messages set tag = 1 where recid % 3 = 0; update Contacts set colour = 7777 where rowid % 2 = 0"
small tag-all "Tagged " "select count(*) = 0 from Messages where tag is not 1" -- "$VPROBE" tag @CASE Messages all
small tag-selected "Tagged 3 selected rows" "select count(*) = 3 from Messages where recid in (1, 2, 4) and tag = 1" -- \
  "$VPROBE" tag @CASE Messages 1,2,4
small untag-all "Untagged " "select count(*) = 0 from Messages where tag is not 0" -- "$VPROBE" tag @CASE Messages all --untag
small colours "Updated colours of " "select count(*) > 0 from Messages where acolour = 7777" -- "$VPROBE" colours @CASE
small timeline "Timeline events: " "select count(*) > 0 from Compound" -- "$VPROBE" timeline @CASE "$work/timeline.htm"

# "Create new case file" over an existing case: the new case is built beside
# it and takes its place only when made; stopped anywhere, the case that was
# there stays byte for byte and nothing is left beside it.
mkdir -p "$work/mkcase"
"$VPROBE" mkcase "$work/mkcase/new.oxsdb" >/dev/null || fail "mkcase"
to=$(( $(kib "$work/mkcase/new.oxsdb") + 8 ))
case_md5=$(md5sum <"$work/base.oxsdb")
for i in $(seq 1 6); do
  limit=$(( 1 + (to - 1) * (i - 1) / 5 ))
  rm -rf "$work/mkcase/run" && mkdir "$work/mkcase/run"
  cp "$work/base.oxsdb" "$work/mkcase/run/c.oxsdb"
  rc=0
  (ulimit -f "$limit" && exec timeout 300 "$VPROBE" mkcase "$work/mkcase/run/c.oxsdb") >/dev/null 2>"$work/mkcase/err" </dev/null || rc=$?
  points=$((points + 1))
  left=$(cd "$work/mkcase/run" && ls -A | grep -v '^c.oxsdb$' || true)
  [ -z "$left" ] || fail "mkcase at $limit KiB left: $left"
  if [ "$rc" = 0 ]; then
    if [ "$(sqlite3 -readonly "$work/mkcase/run/c.oxsdb" 'select count(*) from Messages')" != 0 ] ||
       ! sqlite3 -readonly "$work/mkcase/run/c.oxsdb" "select Data from Logs" | grep -qF "put in place as"; then
      untold=$((untold + 1))
      fail "mkcase at $limit KiB: exit 0 without a new case or its history line"
    fi
    continue
  fi
  failures=$((failures + 1))
  [ "$rc" = 1 ] || fail "mkcase at $limit KiB: exit $rc"
  [ "$(md5sum <"$work/mkcase/run/c.oxsdb")" = "$case_md5" ] || { changed=$((changed + 1)); fail "mkcase at $limit KiB: the existing case was lost or changed"; }
  grep -q "File too large" "$work/mkcase/err" || fail "mkcase at $limit KiB: the reason is not said: $(tail -2 "$work/mkcase/err")"
done
echo "mkcase over a case: 6 limits up to $to KiB (${SECONDS}s)"
fi


if in_part dbb; then
# ---- the template import: the case catalogue's writes and the carved file's move ----
# A database the case's carving wrote, listed under 'Carved Databases' by a
# catalogue in the case, goes into "<case folder>/Skype/main.db". Stopped at
# the case's size limit, at I/O errors on the case's first and last write and
# its syncs, and killed half way: the case's tables as they were, and (but for
# the kill) the file back in its folder with its bytes, no folder left made.
tmpl_run() {
  rm -rf "$work/tmpl/run" "$work/tmpl/t.db"
  mkdir -p "$work/tmpl/run/Carved Databases"
  cp "$work/tmpl/base.oxsdb" "$work/tmpl/run/case.oxsdb"
  cp "$work/tmpl/x1.db" "$work/tmpl/run/Carved Databases/x1.db"
}
tmpl_cmd=("$VPROBE" template-import "$work/tmpl/run/Carved Databases/x1.db" --templates "$work/tmpl/t.db"
          --catalogue "$work/tmpl/run/case.oxsdb" --app Skype --file main.db)
tmpl_check() {  # AT REASON: a failed run left all as it was
  local at=$1 reason=$2 c="$work/tmpl/run/case.oxsdb"
  failures=$((failures + 1))
  [ "$rc" = 1 ] || fail "$at: exit $rc: $(tail -2 "$work/tmpl/err")"
  [ ! -e "$c-journal" ] || fail "$at: a journal stays beside the case"
  tables "$c" >"$work/tmpl/after"
  cmp -s "$work/tmpl/before" "$work/tmpl/after" ||
    { changed=$((changed + 1)); fail "$at: the case changed: $(diff "$work/tmpl/before" "$work/tmpl/after" | head -5)"; }
  [ "$(md5sum <"$work/tmpl/run/Carved Databases/x1.db" 2>/dev/null)" = "$tmpl_md5" ] ||
    fail "$at: the carved database is not back in its folder"
  [ ! -e "$work/tmpl/run/Skype" ] || fail "$at: the application's folder stays: $(ls -A "$work/tmpl/run/Skype")"
  sqlite3 -readonly "$c" "select Data from Logs" | grep -qF "nothing of it was kept. $as_it_was" ||
    fail "$at: no history line of the failed attempt"
  grep -q "$reason" "$work/tmpl/err" || fail "$at: the reason is not said: $(tail -2 "$work/tmpl/err")"
}
mkdir -p "$work/tmpl"
cp "$work/ev/main.db" "$work/tmpl/x1.db"
tmpl_md5=$(md5sum <"$work/tmpl/x1.db")
cp "$work/base.oxsdb" "$work/tmpl/base.oxsdb"
sqlite3 "$work/tmpl/base.oxsdb" "create table apps (appno integer, app text, apppath text, ptr integer default 0);
  insert into apps values (0, 'Carved Databases', '', 0);
  create table dbs (dbno integer, appno integer, dbname text, ptr integer default 0, hidden integer default 0);
  insert into dbs values (4, 0, 'x1.db', 0, 0);"
tables "$work/tmpl/base.oxsdb" >"$work/tmpl/before"
tmpl_run
if ! "${tmpl_cmd[@]}" >"$work/tmpl/out" 2>"$work/tmpl/err"; then
  fail "template import without a failure: $(tail -2 "$work/tmpl/err")"
elif [ ! -f "$work/tmpl/run/Skype/main.db" ] || [ -e "$work/tmpl/run/Carved Databases/x1.db" ]; then
  fail "template import without a failure: the database was not moved"
else
  tmpl_run
  rc=0
  (ulimit -f "$(kib "$work/tmpl/base.oxsdb")" && exec "${tmpl_cmd[@]}") >"$work/tmpl/out" 2>"$work/tmpl/err" </dev/null || rc=$?
  points=$((points + 1))
  tmpl_check "template import at the case's size" "File too large"
  if [ "$traced" = 1 ]; then
    tmpl_run
    strace -f --seccomp-bpf -qq -y -o "$work/tmpl/calls" -e trace=pwrite64,fdatasync -P "$work/tmpl/run/case.oxsdb" \
      -P "$work/tmpl/run/case.oxsdb-journal" "${tmpl_cmd[@]}" >/dev/null 2>&1 || fail "template import under strace"
    nw=$(grep -c '^[0-9]* *pwrite64' "$work/tmpl/calls")
    ns=$(grep -c '^[0-9]* *fdatasync' "$work/tmpl/calls")
    [ "$ns" -ge 2 ] || fail "template import: $ns syncs of the case traced"
    for spec in "pwrite64:error=EIO:when=1" "pwrite64:error=EIO:when=$nw" "fdatasync:error=EIO:when=1" \
                "fdatasync:error=EIO:when=$ns"; do
      tmpl_run
      rc=0
      strace -f --seccomp-bpf -qq -o /dev/null -e trace=pwrite64,fdatasync -P "$work/tmpl/run/case.oxsdb" \
        -P "$work/tmpl/run/case.oxsdb-journal" -e inject="$spec" "${tmpl_cmd[@]}" >"$work/tmpl/out" 2>"$work/tmpl/err" </dev/null || rc=$?
      points=$((points + 1))
      tmpl_check "template import with $spec" "I/O error"
    done
    # Killed half way: the next run of the program finds the case as it was.
    tmpl_run
    rc=0
    sh -c 'strace "$@"; exit $?' sh -f -qq -o /dev/null -e trace=pwrite64 -P "$work/tmpl/run/case.oxsdb" \
      -P "$work/tmpl/run/case.oxsdb-journal" -e inject="pwrite64:signal=KILL:when=$(( (nw + 1) / 2 ))" "${tmpl_cmd[@]}" \
      >/dev/null 2>&1 </dev/null || rc=$?
    points=$((points + 1))
    if [ "$rc" != 137 ]; then
      fail "template import killed: exit $rc"
    else
      failures=$((failures + 1))
      "$VPROBE" colours "$work/tmpl/run/case.oxsdb" >/dev/null 2>&1 || fail "template import killed: the case does not open"
      tables "$work/tmpl/run/case.oxsdb" >"$work/tmpl/after"
      cmp -s "$work/tmpl/before" "$work/tmpl/after" || { changed=$((changed + 1)); fail "template import killed: the case changed"; }
    fi
  fi
  echo "template-import: 1 limit$([ "$traced" = 1 ] && echo ", 4 injected I/O errors, 1 kill") (${SECONDS}s)"
fi

fi

if in_part carves; then
# ---- the unattended job over an existing case ----
exe="${VT_BUILD_DIR:?}/vantrelle"
if [ -x "$exe" ]; then
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  mkdir "$work/job"
  ev_before=$(evidence "$work/ev")
  "$exe" /a "$work/ev/main.db" "$work/job/ok.oxsdb" "$work/job/ok.htm" >/dev/null 2>&1 || fail "the job without a limit"
  "$VPROBE" mkcase "$work/job/empty.oxsdb" >/dev/null
  from=$(kib "$work/job/empty.oxsdb")
  to=$(kib "$work/job/ok.oxsdb")
  case_md5=$(md5sum <"$work/base.oxsdb")
  for i in 1 2 3 4; do
    limit=$((from + 4 + (to - from - 8) * (i - 1) / 3))
    rm -rf "$work/job/run" && mkdir "$work/job/run"
    cp "$work/base.oxsdb" "$work/job/run/case.oxsdb"
    rc=0
    (ulimit -f "$limit" && exec timeout 300 "$exe" /a "$work/ev/main.db" "$work/job/run/case.oxsdb" "$work/job/run/r.htm") \
      >"$work/job/out" 2>"$work/job/err" </dev/null || rc=$?
    points=$((points + 1))
    [ "$rc" != 0 ] || { fail "the job at $limit KiB: exit 0 under the limit"; continue; }
    failures=$((failures + 1))
    [ "$rc" = 1 ] || fail "the job at $limit KiB: exit $rc"
    [ "$(md5sum <"$work/job/run/case.oxsdb")" = "$case_md5" ] || { changed=$((changed + 1)); fail "the job at $limit KiB changed the existing case"; }
    left=$(cd "$work/job/run" && ls -A | grep -v '^case.oxsdb$' || true)
    [ -z "$left" ] || fail "the job at $limit KiB left: $left"
  done
  [ "$(evidence "$work/ev")" = "$ev_before" ] || fail "the job changed the evidence"
fi

fi
echo "failure points: $points, failed runs: $failures, cases changed: $changed, runs that exit 0 with a failure not told: $untold (with a history line lost: $lost)"
exit $failed
