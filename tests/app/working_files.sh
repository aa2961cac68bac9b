#!/usr/bin/env bash
# The program's own working files never touch a file it did not make, with
# real "vantrelle /a" processes: a file of anybody else's at the name of a
# case's lock, temporary case or import copy is refused with the reason and
# stays as it was; outputs never take those names or the evidence's -shm; a
# second name of a held case (symbolic or hard link) is in use; two jobs
# whose sources share a name never share a copy; a killed job's copy goes
# with the next holder of the case; a journal that cannot be read fails the
# import; copies keep holes and a full disk is told as such; a case on a
# read-only medium can be reported but not written. The evidence's MD5 is
# the same after every case.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 python3 setpriv
pids=() mounts=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/ev" "$work/out"
job() {
  rc=0
  timeout 300 "$exe" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}
# A hot-journal source and its committed state, rolled back by sqlite3 on a copy.
hot_source() {  # folder messages
  mkdir -p "$1" "$1/truth"
  python3 "$gen/make_skype_maindb.py" --out "$1/main.db" --messages "$2" >/dev/null
  python3 "$gen/make_hot_journal.py" "$1/main.db" >/dev/null
  cp "$1/main.db" "$1/main.db-journal" "$1/truth/"
  sqlite3 "$1/truth/main.db" 'select count(*) from Messages' >/dev/null
}
same_as_truth() {  # case source-folder
  [ "$(sqlite3 -readonly "$1" 'select id, Message from Messages order by id')" = \
    "$(sqlite3 -readonly "$2/truth/main.db" "select id, replace(body_xml, char(10), '') from Messages order by id")" ]
}
hot_source "$work/ev/a" 3000
db="$work/ev/a/main.db"
evidence() { md5sum "$db" "$db-journal"; }
before=$(evidence)
case="$work/out/case.oxsdb"

# ---- files of the examiner's at the names of a case's working files ----
# name | what lies there | expected reason
while IFS='|' read -r name kind reason; do
  rm -rf "$work/out"; mkdir -p "$work/out"
  p="$work/out/$name"
  case $kind in
    evidence) cp "$db" "$p" ;;
    text) echo "the examiner's notes" >"$p" ;;
    folder) mkdir "$p" ;;
  esac
  sum=$(find "$p" -exec md5sum {} + 2>/dev/null | sort; ls -ld "$p" | cut -c1)
  job /a "$db" "$case" "$work/out/r.htm"
  [ "$rc" = 1 ] || fail "$name ($kind): exit $rc"
  grep -qF "$p $reason" <<<"$err" || fail "$name ($kind): standard error '$err'"
  [ "$(find "$p" -exec md5sum {} + 2>/dev/null | sort; ls -ld "$p" | cut -c1)" = "$sum" ] || fail "$name ($kind) changed"
  [ ! -e "$case" ] && [ ! -e "$work/out/r.htm" ] || fail "$name ($kind): a case or report was made"
  [ "$(evidence)" = "$before" ] || fail "$name: the evidence changed"
done <<'TABLE'
case.oxsdb.lock|evidence|exists and is not a lock of this program
case.oxsdb.lock|text|exists and is not a lock of this program
case.oxsdb.lock|folder|exists and is not a lock of this program
case.oxsdb.incomplete.lock|evidence|exists and is not a lock of this program
case.oxsdb.incomplete|evidence|exists and is not a working file of this program
case.oxsdb.incomplete|folder|exists and is not a working file of this program
case.oxsdb.incomplete-journal|text|exists and is not a working file of this program
TABLE

# A lock a killed holder of this program left is taken over and goes; a
# file at the name an older program copied to is not touched.
rm -rf "$work/out"; mkdir -p "$work/out"
printf 'Vantrelle working file\n999999\n' >"$case.lock"
echo "the examiner's notes" >"$work/out/main.db.journal-import"
mkdir "$work/out/case.oxsdb.incomplete.import-abcdef"
job /a "$db" "$case" "$work/out/r.htm"
[ "$rc" = 0 ] || fail "stale lock: exit $rc: $err"
[ ! -e "$case.lock" ] || fail "the lock is left"
[ "$(cat "$work/out/main.db.journal-import")" = "the examiner's notes" ] || fail "the examiner's file changed"
[ -d "$work/out/case.oxsdb.incomplete.import-abcdef" ] || fail "a folder without the mark was removed"
same_as_truth "$case" "$work/ev/a" || fail "the case is not the committed state"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"

# ---- outputs never take a working file's name or the evidence's -shm ----
echo "shared memory of the evidence" >"$db-shm"
shm=$(md5sum "$db-shm")
for report in "$work/out/n.oxsdb.lock" "$work/out/n.oxsdb.incomplete" "$work/out/n.oxsdb.incomplete.lock" \
  "$work/out/n.oxsdb-shm" "$db-shm"; do
  job /a "$db" "$work/out/n.oxsdb" "$report"
  [ "$rc" = 1 ] || fail "report $report: exit $rc"
  [ ! -e "$work/out/n.oxsdb" ] || fail "report $report: a case was made"
done
"$VPROBE" report "$case" "$case.lock" >/dev/null 2>&1 && fail "vprobe report over the case's lock"
"$VPROBE" timeline "$case" "$case.lock" >/dev/null 2>&1 && fail "vprobe timeline over the case's lock"
[ ! -e "$case.lock" ] || fail "a report was left at the lock's name"
[ "$(md5sum "$db-shm")" = "$shm" ] || fail "the evidence's -shm changed"
rm "$db-shm"

# ---- a second name of a held case is in use ----
ln -s "$case" "$work/out/soft.oxsdb"
ln "$case" "$work/out/hard.oxsdb"
"$exe" /a "$db" "$case" "$work/out/held.htm" >/dev/null 2>"$work/held.err" </dev/null &
held=$!; pids+=("$held")
for _ in $(seq 1 600); do [ -e "$case.incomplete" ] && break; sleep 0.02; done
kill -STOP "$held"
for c in soft hard; do
  job /a "$db" "$work/out/$c.oxsdb" "$work/out/$c.htm"
  # A symbolic link is never written through: refused as such, or as the held case.
  [ "$rc" = 1 ] && grep -q -E "the case is in use by another program|is a symbolic link" <<<"$err" ||
    fail "/a into $c link: exit $rc: $err"
  rc=0; "$VPROBE" report "$work/out/$c.oxsdb" "$work/out/$c.htm" >/dev/null 2>"$work/stderr" || rc=$?
  [ "$rc" != 0 ] && grep -q -E "in use|symbolic link" "$work/stderr" || fail "report of $c link: exit $rc: $(cat "$work/stderr")"
done
kill -CONT "$held"; wait "$held" || fail "the holding job failed: $(cat "$work/held.err")"
rm -f "$work/out/soft.oxsdb" "$work/out/hard.oxsdb"
cp "$case" "$work/kept.oxsdb"

# ---- two jobs, same-named hot-journal sources, one case folder ----
hot_source "$work/ev/b" 2000
first_copy() { ls "$work/out" | grep -e 'B.oxsdb.*import' -e 'journal-import' | grep -v abcdef || true; }
"$exe" /a "$work/ev/b/main.db" "$work/out/B.oxsdb" "$work/out/B.htm" >/dev/null 2>"$work/b.err" </dev/null &
jb=$!; pids+=("$jb")
for _ in $(seq 1 3000); do [ -n "$(first_copy)" ] && break; sleep 0.005; done
kill -STOP "$jb"
[ -n "$(first_copy)" ] || fail "job B made no copy"
job /a "$db" "$work/out/C.oxsdb" "$work/out/C.htm"
kill -CONT "$jb"
rcb=0; wait "$jb" || rcb=$?
[ "$rc" = 0 ] || fail "job C: exit $rc: $err"
[ "$rcb" = 0 ] || fail "job B: exit $rcb: $(cat "$work/b.err")"
same_as_truth "$work/out/C.oxsdb" "$work/ev/a" || fail "case C is not a's committed state"
same_as_truth "$work/out/B.oxsdb" "$work/ev/b" || fail "case B is not b's committed state"
[ -z "$(ls "$work/out" | grep -e 'import-......$' -e 'journal-import' | grep -v abcdef | grep -v main.db.journal-import)" ] ||
  fail "copies left: $(ls "$work/out")"

# ---- a killed job's copy goes with the next holder of the case ----
# A source large enough that its copy lives longer than the poll below.
hot_source "$work/ev/k" 30000
"$exe" /a "$work/ev/k/main.db" "$work/out/K.oxsdb" "$work/out/K.htm" >/dev/null 2>&1 </dev/null &
jk=$!; pids+=("$jk")
for _ in $(seq 1 3000); do ls "$work/out" | grep -q 'K.oxsdb.*import-' && break; sleep 0.005; done
kill -KILL "$jk"; wait "$jk" 2>/dev/null || true
ls "$work/out" | grep -q 'K.oxsdb.*import-' || fail "the killed job left no copy (stopped too late?)"
job /a "$db" "$work/out/K.oxsdb" "$work/out/K.htm"
[ "$rc" = 0 ] || fail "the next job: exit $rc: $err"
! ls "$work/out" | grep -q 'K.oxsdb.*import-' || fail "the killed job's copy was left: $(ls "$work/out")"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"

# ---- a journal that cannot be read fails the import ----
hot_source "$work/ev/u" 200
u="$work/ev/u/main.db"
chmod 755 "$work/ev" "$work/ev/u"; chmod 644 "$u"; chmod 600 "$u-journal"
mkdir -m 777 "$work/nobody"
rc=0
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/nobody" XDG_CONFIG_HOME="$work/nobody" \
  XDG_DATA_HOME="$work/nobody" XDG_RUNTIME_DIR="$work/nobody" \
  timeout 300 "$exe" /a "$u" "$work/nobody/u.oxsdb" "$work/nobody/u.htm" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "unreadable journal: exit $rc"
grep -qF "the rollback journal $u-journal cannot be read: the committed state is unknown" "$work/stderr" ||
  fail "unreadable journal: standard error '$(cat "$work/stderr")'"
[ ! -e "$work/nobody/u.htm" ] || fail "unreadable journal: a report was written"
mv "$u-journal" "$work/ev/u/journal"; mkdir "$u-journal"
job /a "$u" "$work/out/u.oxsdb" "$work/out/u.htm"
[ "$rc" = 1 ] && grep -qF "the rollback journal $u-journal cannot be read: the committed state is unknown" <<<"$err" ||
  fail "a folder at the journal: exit $rc: $err"
rmdir "$u-journal"; mv "$work/ev/u/journal" "$u-journal"
# A header SQLite stops at (sector size 7): the rollback would leave the file
# as the unfinished transaction left it, so the import fails and nothing is
# put in place.
printf '\x00\x00\x00\x07' | dd of="$u-journal" bs=1 seek=20 conv=notrunc status=none
job /a "$u" "$work/out/h.oxsdb" "$work/out/h.htm"
[ "$rc" = 1 ] && grep -qF "the rollback journal $u-journal is damaged at byte 20 (its header)" <<<"$err" ||
  fail "rejected header: exit $rc: $err"
[ ! -e "$work/out/h.oxsdb" ] || fail "rejected header: a case was put in place"

# ---- small and read-only media (needs mount) ----
if mount -t tmpfs -o size=4m tmpfs "$work/out" 2>/dev/null; then
  mounts+=("$work/out")
  # A 1 GiB journal that holds a few pages costs what it holds.
  hot_source "$work/ev/s" 300
  s="$work/ev/s/main.db"
  truncate -s 1G "$s-journal"
  job /a "$s" "$work/out/s.oxsdb" "$work/out/s.htm"
  [ "$rc" = 0 ] || fail "sparse journal on a small disk: exit $rc: $err"
  rm -rf "$work/out/"*
  # A full disk says so.
  dd if=/dev/zero of="$work/out/fill" bs=1k count=3300 status=none 2>/dev/null || true
  job /a "$db" "$work/out/f.oxsdb" "$work/out/f.htm"
  [ "$rc" = 1 ] && grep -q "No space left on device" <<<"$err" || fail "full disk: exit $rc: $err"
  ! grep -q "Input/output error" <<<"$err" || fail "full disk told as an I/O error: $err"
  ! ls "$work/out" | grep -q import || fail "a copy was left on the full disk"
  rm -rf "$work/out/"*
  # A case on a read-only medium: reported, not written.
  cp "$work/kept.oxsdb" "$work/out/ro.oxsdb"
  mount -o remount,ro "$work/out"
  rc=0; "$VPROBE" report "$work/out/ro.oxsdb" "$work/ro.htm" >"$work/stdout" 2>&1 || rc=$?
  [ "$rc" = 0 ] && [ -s "$work/ro.htm" ] || fail "report of a read-only case: exit $rc: $(cat "$work/stdout")"
  grep -q "read-only" "$work/stdout" || fail "no read-only warning: $(cat "$work/stdout")"
  rc=0; "$VPROBE" import "$db" --case "$work/out/ro.oxsdb" >"$work/stdout" 2>&1 || rc=$?
  [ "$rc" != 0 ] || fail "an import into a read-only case succeeded"
  umount "$work/out"; mounts=()
fi
# A case in a folder this user may not write: the same.
mkdir -p "$work/rofolder"; cp "$work/kept.oxsdb" "$work/rofolder/ro.oxsdb"; chmod 755 "$work/rofolder"; chmod 644 "$work/rofolder/ro.oxsdb"
rc=0
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/nobody" XDG_CONFIG_HOME="$work/nobody" \
  XDG_DATA_HOME="$work/nobody" XDG_RUNTIME_DIR="$work/nobody" \
  "$VPROBE" report "$work/rofolder/ro.oxsdb" "$work/nobody/ro.htm" >"$work/stdout" 2>&1 || rc=$?
[ "$rc" = 0 ] && [ -s "$work/nobody/ro.htm" ] || fail "report of a case in a folder not writable: exit $rc: $(cat "$work/stdout")"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"
echo ok
