#!/usr/bin/env bash
# Crash states made by SQLite itself: a small main.db of each page size
# (512 to 65536) takes a few write transactions in every journal mode
# (delete, persist, truncate, wal with checkpoints) and synchronous setting
# (full, normal, off), and the process ends at a write or sync chosen from a
# fixed seed (tools/fixtures/crash_sqlite.c). For every state whose copy
# sqlite3 opens with a passing integrity check, "vprobe import" exits 0,
# says nothing on standard error and holds exactly the messages sqlite3
# reads on a copy of the files: no false alarm, no disagreement.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need sqlite3
crash="${VT_BUILD_DIR:?}/tests/crash_sqlite"
[ -x "$crash" ] || { echo "no crash_sqlite at $crash"; exit 77; }

states=${VT_CRASH_STATES:-120}
workers=${VT_CRASH_WORKERS:-$(($(nproc) < 6 ? $(nproc) : 6))}
modes=(delete persist truncate wal)
syncs=(full normal off)
sizes=(512 1024 4096 8192 65536)

python3 "$gen/make_skype_maindb.py" --out "$work/made.db" --messages 120 >/dev/null
for ps in "${sizes[@]}"; do
  cp "$work/made.db" "$work/base$ps.db"
  sqlite3 "$work/base$ps.db" "PRAGMA journal_mode=DELETE; PRAGMA page_size=$ps; VACUUM" >/dev/null
  [ "$(sqlite3 "$work/base$ps.db" 'PRAGMA page_size')" = "$ps" ] || fail "no base database of $ps-byte pages"
done

# Every state is imported into a new case: a copy of one new empty case.
"$VPROBE" mkcase "$work/empty.oxsdb" >/dev/null

messages() {  # db -> its messages as sqlite3 reads them
  sqlite3 "$1" "select id, author, timestamp, replace(body_xml, char(10), '') from Messages order by id" 2>&1
}

one_state() {  # i -> $work/res/i: "i mode sync size kill/total integrity verdict"
  local i=$1 mode=${modes[$(($1 % 4))]} sync=${syncs[$(($1 / 4 % 3))]} ps=${sizes[$(($1 / 12 % 5))]}
  local d="$work/s$i" total kill ic rc want got verdict=ok
  mkdir -p "$d/ev" "$d/t"
  cp "$work/base$ps.db" "$d/ev/main.db"
  total=$("$crash" "$d/ev/main.db" "$mode" "$sync" "$i" 0)
  kill=$(((i * 7919 + 13) % total + 1))
  rm -f "$d/ev"/*
  cp "$work/base$ps.db" "$d/ev/main.db"
  "$crash" "$d/ev/main.db" "$mode" "$sync" "$i" "$kill"
  rm -f "$d/ev/main.db-shm"
  cp "$d/ev"/main.db* "$d/t/"
  ic=$(sqlite3 "$d/t/main.db" "PRAGMA integrity_check" 2>&1 | head -1)
  want=$(messages "$d/t/main.db")
  # Only a state SQLite reads whole is judged, so only such a state is imported.
  if [ "$ic" = ok ]; then
    cp "$work/empty.oxsdb" "$d/c.oxsdb"
    rc=0
    "$VPROBE" import "$d/ev/main.db" --case "$d/c.oxsdb" >/dev/null 2>"$d/err" || rc=$?
    got=$(sqlite3 -readonly "$d/c.oxsdb" "select id, author, time, Message from Messages order by id" 2>&1)
    [ "$rc" = 0 ] || verdict="exit $rc"
    [ ! -s "$d/err" ] || verdict="$verdict, standard error: $(head -c 300 "$d/err")"
    [ "$got" = "$want" ] || verdict="$verdict, messages differ from sqlite3's"
  fi
  echo "$i $mode $sync $ps $kill/$total $([ "$ic" = ok ] && echo intact || echo malformed) $verdict" >"$work/res.$i"
  [ "$verdict" != ok ] || rm -rf "$d"
}

running=0
for ((i = 0; i < states; i++)); do
  one_state "$i" &
  running=$((running + 1))
  if [ "$running" -ge "$workers" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

bad=0
intact=0
for ((i = 0; i < states; i++)); do
  [ -f "$work/res.$i" ] || { fail "state $i left no result"; continue; }
  read -r _ _ _ _ _ kind verdict <"$work/res.$i"
  [ "$kind" != intact ] || intact=$((intact + 1))
  if [ "$verdict" != ok ]; then
    bad=$((bad + 1))
    echo "disagreement: $(cat "$work/res.$i")"
  fi
done
echo "$states crash states, $intact with a passing integrity check, $bad disagreement(s)"
[ "$bad" = 0 ] || fail "$bad crash state(s) not imported as sqlite3 reads them"
[ "$intact" -ge 100 ] || fail "only $intact crash states with a passing integrity check"
echo ok
