#!/usr/bin/env bash
# Crash states of persisted journals written with synchronous NORMAL whose
# rollback ends at an earlier transaction's header: when SQLite syncs a
# segment it zeroes the first byte of the stale header that follows it, so
# the journal holds whole records of an earlier transaction behind a header
# that lacks only that byte. SQLite rolls such a journal back whole and its
# integrity check passes: "vprobe import" exits 0 and holds exactly the
# messages sqlite3 reads on a copy, and standard error says nothing; where
# the database passes the check with the records behind that header applied
# too, the bytes cannot decide which state is committed: the doubt is told
# as a reading in part (exit 1), with SQLite's messages. (A header
# that lost its first byte where the rollback leaves a malformed tree is
# told: damaged_journal_layout.sh.)
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need sqlite3
crash="${VT_BUILD_DIR:?}/tests/crash_sqlite"
[ -x "$crash" ] || { echo "no crash_sqlite at $crash"; exit 77; }

python3 "$gen/make_skype_maindb.py" --out "$work/made.db" --messages 120 >/dev/null
"$VPROBE" mkcase "$work/empty.oxsdb" >/dev/null

# page size, seed: the process ends at write or sync (seed * 7919 + 13) % total + 1.
states=("512 17" "512 39" "1024 65" "4096 69" "8192 57")
for s in "${states[@]}"; do
  read -r ps seed <<<"$s"
  d="$work/$ps-$seed"
  mkdir -p "$d/ev" "$d/t"
  [ -f "$work/base$ps.db" ] || {
    cp "$work/made.db" "$work/base$ps.db"
    sqlite3 "$work/base$ps.db" "PRAGMA journal_mode=DELETE; PRAGMA page_size=$ps; VACUUM" >/dev/null
  }
  cp "$work/base$ps.db" "$d/ev/main.db"
  total=$("$crash" "$d/ev/main.db" persist normal "$seed" 0)
  rm -f "$d/ev"/*
  cp "$work/base$ps.db" "$d/ev/main.db"
  "$crash" "$d/ev/main.db" persist normal "$seed" $(((seed * 7919 + 13) % total + 1))
  # The state is the one described: a header whose magic lacks only its
  # first byte right where SQLite's rollback ends, whole records after it.
  python3 - "$d/ev/main.db-journal" <<'EOF' || fail "$s: not a journal with a stale header after its synced records"
import struct, sys
magic = bytes([0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7])
d = open(sys.argv[1], "rb").read()
sector, page = struct.unpack(">II", d[20:28])
off = 0
while d[off:off + 8] == magic:
    off += sector + struct.unpack(">I", d[off + 8:off + 12])[0] * (page + 8)
    off = (off + sector - 1) // sector * sector
sys.exit(0 if d[off] == 0 and d[off + 1:off + 8] == magic[1:] and len(d) >= off + sector + page + 8 else 1)
EOF
  cp "$d/ev"/main.db* "$d/t/"
  [ "$(sqlite3 "$d/t/main.db" "PRAGMA integrity_check")" = ok ] || fail "$s: SQLite's rollback fails its integrity check"
  want=$(sqlite3 "$d/t/main.db" "select id, author, timestamp, replace(body_xml, char(10), '') from Messages order by id")
  cp "$work/empty.oxsdb" "$d/c.oxsdb"
  rc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/c.oxsdb" >/dev/null 2>"$d/err" || rc=$?
  if grep -qF "either that header is an earlier transaction's" "$d/err"; then
    [ "$rc" = 1 ] && grep -qF "was imported in part" "$d/err" ||
      fail "$s: the doubt is not told as a reading in part: exit $rc: $(head -c 400 "$d/err")"
    sqlite3 -readonly "$d/c.oxsdb" "select Data from Logs" | grep -qF "either that header is an earlier transaction's" ||
      fail "$s: the case history does not tell the doubt"
  else
    [ "$rc" = 0 ] && [ ! -s "$d/err" ] || fail "$s: vprobe import exit $rc: $(head -c 400 "$d/err")"
  fi
  got=$(sqlite3 -readonly "$d/c.oxsdb" "select id, author, time, Message from Messages order by id")
  [ "$got" = "$want" ] || fail "$s: the messages differ from sqlite3's on a copy"
done
echo ok
