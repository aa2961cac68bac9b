#!/usr/bin/env bash
# Rollback journals and write-ahead logs made by SQLite, damaged in one
# place, and side files that cannot be read, through "vantrelle /a",
# "vprobe import" and "vprobe open-maindb" (damaged journals: see
# damaged_journal_records.sh and damaged_journal_layout.sh):
# - an undamaged journal is "applied" with the pages it restored, its unsynced
#   tail is no damage, and the case equals sqlite3's rollback on a copy;
# - a log with one damaged frame and later commits is read to its last whole
#   commit before the damage (as sqlite3 on a copy reads it), the case and
#   report are written, the frame and the commits not read are named, exit 1;
# - a "-wal" that is a folder, a FIFO or a dangling link fails the import;
# - the journal beside a linked source's target is found, and a hot journal
#   beside a "-wal" is rolled back before the log is read (as sqlite3 does);
# - the recovery, which reads no log, says so on vprobe recover and "Open
#   Skype main.DB" alike, and that rows shown live may be changed there;
# - a main.db shorter than its header's page count is told with the pages
#   it lacks, on every road.
# The evidence's MD5 never changes.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 mkfifo
. "$src_dir/tests/support/damaged_side_files.bash"

# ---- an undamaged hot journal with an unsynced tail: applied, with the pages it restored ----
d="$work/whole"
mkdir -p "$d/ev" "$d/out"
cp "$base"/main.db* "$d/ev/"
# A record SQLite never synced after the last counted one: no damage.
head -c 5000 /dev/urandom >>"$d/ev/main.db-journal"
before=$(md5sum "$d/ev"/*)
pages=$(python3 - "$d/ev/main.db-journal" <<'EOF'
import struct, sys
j = open(sys.argv[1], "rb").read()
sector, page = struct.unpack(">II", j[20:28]); mx = struct.unpack(">I", j[16:20])[0]
off, seen = 0, set()
while off + sector <= len(j) and j[off:off + 8] == bytes.fromhex("d9d505f920a163d7"):
    n = struct.unpack(">I", j[off + 8:off + 12])[0]
    for r in range(n):
        at = off + sector + r * (page + 8)
        p = struct.unpack(">I", j[at:at + 4])[0]
        if p <= mx: seen.add(p)
    off = (off + sector + n * (page + 8) + sector - 1) // sector * sector
print(len(seen))
EOF
)
truth_of "$d/ev"
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 0 ] || fail "undamaged journal: job exit $rc: $(cat "$d/stderr")"
same_messages "$d/out/c.oxsdb"
history "$d/out/c.oxsdb" | grep -qF "rollback journal $d/ev/main.db-journal was applied to a copy of $d/ev/main.db before the import: $pages page(s) restored" ||
  fail "undamaged journal: the history does not say $pages pages were restored: $(history "$d/out/c.oxsdb" | grep -i journal)"
# The recovery's check of SQLite's rollback (on a private copy) finds nothing to say.
recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
[ "$rc" = 0 ] && ! grep -q "rollback journal" "$d/rstderr" ||
  fail "undamaged journal: open-maindb exit $rc: $(cat "$d/rstderr")"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "undamaged journal: the evidence changed"

# DB COMMITS [checkpoint]: a main.db of 50 messages and a log of COMMITS
# commits of 45 messages each, left as the process that wrote it dies
# (with checkpoint: after every frame was copied into the database).
wal_commits() {
  python3 "$gen/make_skype_maindb.py" --out "$1" --messages 50 >/dev/null
  python3 - "$@" <<'EOF'
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
for c in range(int(sys.argv[2])):
    con.execute("BEGIN")
    con.executemany("INSERT INTO Messages (id, author, timestamp, body_xml) VALUES (?, 'wal', ?, ?)",
                    [(100000 + c * 45 + i, 1400000000 + c * 45 + i, "commit %d row %d %s" % (c, i, "x" * 300))
                     for i in range(45)])
    con.execute("COMMIT")
if sys.argv[3:] == ["checkpoint"]:
    busy, frames, copied = con.execute("PRAGMA wal_checkpoint(PASSIVE)").fetchone()
    assert busy == 0 and frames == copied > 0
os._exit(0)  # the log is left as it is
EOF
}

# ---- a write-ahead log with one damaged frame and later commits ----
d="$work/wal"
mkdir -p "$d/ev" "$d/out"
wal_commits "$d/ev/main.db" 10
rm -f "$d/ev/main.db-shm"
cp "$d/ev/main.db-wal" "$d/clean-wal"
commits=$(python3 "$damage" wal-commits "$d/ev/main.db-wal" | wc -l)
at=$(python3 "$damage" wal-frame "$d/ev/main.db-wal" 30)
truth_of "$d/ev"
read_commits=$(python3 "$damage" wal-commits "$d/ev/main.db-wal" | awk '$1 < 30' | wc -l)
[ "$(sqlite3 "$work/truth/main.db" "select count(*) from Messages")" = $((50 + read_commits * 45)) ] ||
  fail "the damaged log: sqlite3 does not stop at the damage"
want="the write-ahead log $d/ev/main.db-wal is damaged at frame 30 (byte $at): $((commits - read_commits)) commit(s) from that frame on are not read"
before=$(md5sum "$d/ev"/*)
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 1 ] || fail "damaged log: job exit $rc"
grep -qF "was imported in part" "$d/stderr" && grep -qF "$want" "$d/stderr" ||
  fail "damaged log: the job does not say: $want"$'\n'"$(cat "$d/stderr")"
[ -s "$d/out/c.oxsdb" ] && [ -s "$d/out/r.htm" ] || fail "damaged log: no case or report"
same_messages "$d/out/c.oxsdb"
history "$d/out/c.oxsdb" | grep -qF "$want" || fail "damaged log: the case history does not say: $want"
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
rc=0
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || rc=$?
[ "$rc" = 1 ] && grep -qF "$want" "$d/vstderr" || fail "damaged log: vprobe import exit $rc: $(cat "$d/vstderr")"
same_messages "$d/out/v.oxsdb"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "damaged log: the evidence changed"

# ---- a write-ahead log whose header SQLite does not take, its frames after it ----
# (a flipped checksum byte, a changed page size, a flipped salt byte): SQLite
# reads none of the log. The magic changed or zeroed is told the same way.
# The damaged byte is named where a field shows it (a salt the run's frames
# disprove, the magic, the page size), else the checksum's bytes.
for field in 31 10 0 magic0 17; do
  h="$work/wal-header-$field"
  mkdir -p "$h/ev" "$h/out"
  cp "$d/ev/main.db" "$h/ev/"
  cp "$d/clean-wal" "$h/ev/main.db-wal"
  if [ "$field" = magic0 ]; then
    python3 "$damage" wal-magic "$h/ev/main.db-wal" 0 >/dev/null
  else
    python3 -c 'import sys; p, at = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[at] ^= 1; open(p, "wb").write(b)' \
      "$h/ev/main.db-wal" "$field"
  fi
  truth_of "$h/ev"
  [ "$(sqlite3 "$work/truth/main.db" "select count(*) from Messages")" = 50 ] || fail "log header $field: sqlite3 reads the log"
  case "$field" in
    31) where="bytes 12 to 15 or 24 to 31 (its checksum does not fit its fields" ;;
    10) where="bytes 8 to 11 (its page size" ;;
    0 | magic0) where="byte 0 (its magic)" ;;
    17) where="byte 17 (its salts: the run's frames carry other ones)" ;;
  esac
  want="the write-ahead log $h/ev/main.db-wal is damaged in its header ($where"
  notread="SQLite reads none of it; $commits commit(s) are not read"
  before=$(md5sum "$h/ev"/*)
  d="$h" job "$h/ev/main.db" "$h/out/c.oxsdb" "$h/out/r.htm"
  [ "$rc" = 1 ] && grep -qF "was imported in part" "$h/stderr" && grep -qF "$want" "$h/stderr" &&
    grep -qF "$notread" "$h/stderr" || fail "log header $field: job exit $rc: $(cat "$h/stderr")"
  d="$h" same_messages "$h/out/c.oxsdb"
  history "$h/out/c.oxsdb" | grep -qF "$want" || fail "log header $field: the case history does not say: $want"
  [ "$(md5sum "$h/ev"/*)" = "$before" ] || fail "log header $field: the evidence changed"
done

# ---- a damaged log header after every commit was copied into the database ----
# (the -shm's count of frames copied reaches the log's last frame): the
# commits are in the database and in the case, and the message says so.
c="$work/wal-checkpointed"
mkdir -p "$c/ev" "$c/out"
wal_commits "$c/ev/main.db" 2 checkpoint
python3 "$damage" wal-magic "$c/ev/main.db-wal" 0 >/dev/null
[ "$(sqlite3 -readonly "file:$c/ev/main.db?immutable=1" "select count(*) from Messages")" = 140 ] ||
  fail "checkpointed log: the database does not hold the commits"
d="$c" job "$c/ev/main.db" "$c/out/c.oxsdb" "$c/out/r.htm"
grep -qF "the write-ahead log $c/ev/main.db-wal is damaged in its header" "$c/stderr" ||
  fail "checkpointed log: the damaged header is not told: $(cat "$c/stderr")"
! grep -qE "are not read|holds none of them" "$c/stderr" || fail "checkpointed log: commits told missing: $(cat "$c/stderr")"
grep -qF "already copied into the database" "$c/stderr" || fail "checkpointed log: $(cat "$c/stderr")"
[ "$(sqlite3 -readonly "$c/out/c.oxsdb" "select count(*) from Messages")" = 140 ] || fail "checkpointed log: the case lacks messages"

# ---- a damaged log frame after every commit was copied into the database ----
# SQLite would read the first commit's pages from the log (older than the
# database's) and not the second: the database, which holds both, is read
# without the log, and the message says the commits are in the case.
c="$work/wal-frame-checkpointed"
mkdir -p "$c/ev" "$c/out"
wal_commits "$c/ev/main.db" 2 checkpoint
second=$(( $(python3 "$damage" wal-commits "$c/ev/main.db-wal" | awk 'NR == 1') + 1 ))
python3 "$damage" wal-frame "$c/ev/main.db-wal" "$second" >/dev/null
want=$(sqlite3 -readonly "file:$c/ev/main.db?immutable=1" "select id, author, timestamp, replace(body_xml, char(10), '') from Messages order by id")
[ "$(echo "$want" | wc -l)" = 140 ] || fail "checkpointed log frame: the database does not hold the commits"
d="$c" job "$c/ev/main.db" "$c/out/c.oxsdb" "$c/out/r.htm"
grep -qF "the write-ahead log $c/ev/main.db-wal is damaged at frame $second" "$c/stderr" &&
  grep -qF "already copied into the database, which the import reads without the log: the case holds every commit" "$c/stderr" ||
  fail "checkpointed log frame: $(cat "$c/stderr")"
! grep -qE "are not read|holds none of them|the import holds its" "$c/stderr" || fail "checkpointed log frame: commits told missing: $(cat "$c/stderr")"
[ "$(sqlite3 -readonly "$c/out/c.oxsdb" "select id, author, time, Message from Messages order by id")" = "$want" ] ||
  fail "checkpointed log frame: the case's messages are not the database's"

# ---- a -wal that cannot be read ----
for kind in folder fifo dangling; do
  d="$work/wal-$kind"
  mkdir -p "$d/ev" "$d/out"
  cp "$base/main.db" "$d/ev/"
  case $kind in
    folder) mkdir "$d/ev/main.db-wal" ;;
    fifo) mkfifo "$d/ev/main.db-wal" ;;
    dangling) ln -s "$d/ev/gone" "$d/ev/main.db-wal" ;;
  esac
  want="the write-ahead log $d/ev/main.db-wal cannot be read: the committed state is unknown"
  job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
  [ "$rc" = 1 ] && grep -qF "$want" "$d/stderr" || fail "-wal $kind: job exit $rc: $(cat "$d/stderr")"
  [ ! -e "$d/out/c.oxsdb" ] || fail "-wal $kind: a case was put in place"
  recover "$d/ev/main.db" "$d/out/r.oxsdb"
  [ "$rc" = 0 ] || fail "-wal $kind: open-maindb exit $rc: $(cat "$d/rstderr")"
  history "$d/out/r.oxsdb" | grep -qF "The write-ahead log $d/ev/main.db-wal cannot be read" ||
    fail "-wal $kind: the recovery's case history does not say the log cannot be read"
  rc=0
  "$VPROBE" recover "$d/ev/main.db" --out "$d/out/rec" >/dev/null 2>"$d/vstderr" || rc=$?
  [ "$rc" = 0 ] && grep -qF "The write-ahead log $d/ev/main.db-wal cannot be read" "$d/vstderr" ||
    fail "-wal $kind: vprobe recover exit $rc, does not say the log cannot be read: $(cat "$d/vstderr")"
done

# ---- a linked source: the journal beside the link's target ----
d="$work/link"
mkdir -p "$d/real" "$d/ev" "$d/out"
cp "$base"/main.db* "$d/real/"
ln -s "$d/real/main.db" "$d/ev/main.db"
before=$(md5sum "$d/real"/*)
truth_of "$d/real"
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 0 ] || fail "linked source: job exit $rc: $(cat "$d/stderr")"
same_messages "$d/out/c.oxsdb"
history "$d/out/c.oxsdb" | grep -qF "rollback journal $d/real/main.db-journal was applied" ||
  fail "linked source: the journal beside the target was not applied"
# The recovery reads the same journal through the link as through the file.
recover "$d/ev/main.db" "$d/out/l.oxsdb" --journal previous
recover "$d/real/main.db" "$d/out/f.oxsdb" --journal previous
q="select count(*), count(distinct Message) from Messages"
[ "$(sqlite3 -readonly "$d/out/l.oxsdb" "$q")" = "$(sqlite3 -readonly "$d/out/f.oxsdb" "$q")" ] ||
  fail "linked source: the recovery through the link differs from the file's"
[ "$(md5sum "$d/real"/*)" = "$before" ] || fail "linked source: the evidence changed"

# ---- a hot journal beside a non-empty -wal: rolled back, then the log read ----
d="$work/both"
mkdir -p "$d/ev" "$d/out" "$d/made"
cp "$base"/main.db* "$d/ev/"
cp "$base"/main.db* "$d/made/"
# A log SQLite wrote over the committed state the journal gives back.
python3 - "$d/made/main.db" <<'EOF'
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
for c in range(2):
    con.execute("INSERT INTO Messages (id, author, timestamp, body_xml) VALUES (?, 'wal', 1, 'in the log')",
                (3000000 + c,))
os._exit(0)
EOF
cp "$d/made/main.db-wal" "$d/ev/"
before=$(md5sum "$d/ev"/*)
truth_of "$d/ev"
[ "$(sqlite3 "$work/truth/main.db" "select count(*) from Messages where body_xml like 'uncommitted%'")" = 0 ] ||
  fail "journal and log: sqlite3 did not roll the journal back"
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
[ "$rc" = 0 ] || fail "journal and log: job exit $rc: $(cat "$d/stderr")"
same_messages "$d/out/c.oxsdb"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "journal and log: the evidence changed"

# ---- a log that deleted and changed messages, never checkpointed ----
# The recovery reads the file alone: vprobe recover and "Open Skype main.DB"
# both say that rows shown live may be deleted or changed in SQLite's state.
d="$work/wal-changes"
mkdir -p "$d/ev" "$d/out"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 60 >/dev/null
python3 - "$d/ev/main.db" <<'EOF'
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
con.execute("DELETE FROM Messages WHERE id % 5 = 0")
con.execute("UPDATE Messages SET body_xml = 'changed' WHERE id % 7 = 0")
os._exit(0)  # the log is left as it is
EOF
rm -f "$d/ev/main.db-shm"
before=$(md5sum "$d/ev"/*)
want="The write-ahead log $d/ev/main.db-wal is not read by \"Open Skype main.DB\": records committed only to it are not recovered (the plain main.db import, as the unattended job runs it, reads them), and rows shown live (\"DB (Live)\") may be deleted or changed in the state SQLite reads with the log."
rc=0
"$VPROBE" recover "$d/ev/main.db" --out "$d/out/rec" >/dev/null 2>"$d/vstderr" || rc=$?
[ "$rc" = 0 ] && grep -qF "$want" "$d/vstderr" || fail "log of changes: vprobe recover exit $rc, does not warn: $(cat "$d/vstderr")"
recover "$d/ev/main.db" "$d/out/r.oxsdb"
[ "$rc" = 0 ] && grep -qF "$want" "$d/rstderr" || fail "log of changes: open-maindb exit $rc, does not warn: $(cat "$d/rstderr")"
history "$d/out/r.oxsdb" | grep -qF "$want" || fail "log of changes: the recovery's case history does not warn"
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "log of changes: the evidence changed"

# ---- a main.db cut short ----
d="$work/cut"
mkdir -p "$d/ev" "$d/out"
python3 "$gen/make_skype_maindb.py" --out "$d/ev/main.db" --messages 600 >/dev/null
ps=$(sqlite3 "$d/ev/main.db" 'pragma page_size')
count=$(sqlite3 "$d/ev/main.db" 'pragma page_count')
keep=$((count - 9))
truncate -s $((keep * ps)) "$d/ev/main.db"
want="the database $d/ev/main.db is cut short: its header counts $count pages of $ps bytes, the file holds $keep"
missing="pages $((keep + 1)) to $count are missing"
before=$(md5sum "$d/ev"/*)
job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
grep -qF "$want" "$d/stderr" && grep -qF "$missing" "$d/stderr" || fail "cut file: the job does not say: $want"
if [ "$rc" != 0 ]; then
  ! grep -q "no Skype table" "$d/stderr" || fail "cut file: the job's reason is no Skype table: $(cat "$d/stderr")"
else
  history "$d/out/c.oxsdb" | grep -qF "$want" || fail "cut file: the case history does not say the cut"
fi
"$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
"$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || true
grep -qF "$want" "$d/vstderr" || fail "cut file: vprobe import does not say: $want"
history "$d/out/v.oxsdb" | grep -qF "$want" || fail "cut file: vprobe import's case history does not say the cut"
recover "$d/ev/main.db" "$d/out/r.oxsdb"
grep -qF "$want" "$d/rstderr" || fail "cut file: the recovery does not say: $want"
if [ "$rc" = 0 ]; then
  history "$d/out/r.oxsdb" | grep -qF "$want" || fail "cut file: the recovery's case history does not say the cut"
fi
[ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "cut file: the evidence changed"
echo ok
