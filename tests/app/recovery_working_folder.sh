#!/usr/bin/env bash
# "Open Skype main.DB" keeps its working database in a private folder of the
# run beside the case: two runs into two cases of one folder, on sources of
# the same name, never share it. The first run is held (at the point between
# its recovery and its import) while the second runs whole; each case then
# holds its own source's messages. The folders go when the runs end; a killed
# run's folder goes with the next holder of its case. The evidence's MD5 is
# the same afterwards.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need sqlite3 python3 mkfifo
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/a" "$work/b" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/a/main.db" --messages 400 >/dev/null
python3 "$gen/make_skype_maindb.py" --out "$work/b/main.db" --messages 90 >/dev/null
evidence() { md5sum "$work/a/main.db" "$work/b/main.db"; }
before=$(evidence)
live() { sqlite3 -readonly "$1" "select count(*) from Messages where source = 'DB (Live)'"; }
left() { ls -a "$work/out" | grep -e 'recover-' -e '\.temp' || true; }
"$VPROBE" mkcase "$work/out/A.oxsdb" >/dev/null
"$VPROBE" mkcase "$work/out/B.oxsdb" >/dev/null
mkfifo "$work/reached" "$work/go"

# A is held between its recovery and its import while B runs.
VT_PAUSE_AT=recovered VT_PAUSE_DIR="$work" "$VPROBE" open-maindb "$work/a/main.db" --case "$work/out/A.oxsdb" \
  >/dev/null 2>"$work/a.err" &
ja=$!; pids+=("$ja")
timeout 300 head -n1 "$work/reached" >/dev/null || fail "run A never reached its import"
[ -n "$(left)" ] || fail "run A has no working database beside its case"
rc=0; "$VPROBE" open-maindb "$work/b/main.db" --case "$work/out/B.oxsdb" >/dev/null 2>"$work/b.err" || rc=$?
[ "$rc" = 0 ] || fail "run B: exit $rc: $(cat "$work/b.err")"
echo go >"$work/go"
rca=0; wait "$ja" || rca=$?
[ "$rca" = 0 ] || fail "run A: exit $rca: $(cat "$work/a.err")"
[ "$(live "$work/out/A.oxsdb")" = 400 ] || fail "case A holds $(live "$work/out/A.oxsdb") live messages, not its 400"
[ "$(live "$work/out/B.oxsdb")" = 90 ] || fail "case B holds $(live "$work/out/B.oxsdb") live messages, not its 90"
[ -z "$(left)" ] || fail "working files left: $(left)"

# A run killed at the same point: its folder goes with the next run.
"$VPROBE" mkcase "$work/out/K.oxsdb" >/dev/null
VT_PAUSE_AT=recovered VT_PAUSE_DIR="$work" "$VPROBE" open-maindb "$work/a/main.db" --case "$work/out/K.oxsdb" \
  >/dev/null 2>&1 &
jk=$!; pids+=("$jk")
timeout 300 head -n1 "$work/reached" >/dev/null || fail "run K never reached its import"
kill -KILL "$jk" 2>/dev/null || true; wait "$jk" 2>/dev/null || true
[ -n "$(left)" ] || fail "the killed run left nothing (killed too late?)"
rc=0; "$VPROBE" open-maindb "$work/b/main.db" --case "$work/out/K.oxsdb" >/dev/null 2>"$work/k.err" || rc=$?
[ "$rc" = 0 ] || fail "the run after the killed one: exit $rc: $(cat "$work/k.err")"
[ -z "$(left)" ] || fail "the killed run's working folder was left: $(left)"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"
echo ok
