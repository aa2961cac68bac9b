#!/usr/bin/env bash
# SQLite writes the very file the gate made. Each run is held just after the
# gate made one of its files (pause point "sqlite-file-made"), and a hard
# link of the evidence is put at that name before SQLite goes on: the run
# refuses, the evidence keeps its bytes and the link stays where it was put.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 mkfifo md5sum
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ev" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 50 >/dev/null
before=$(md5sum <"$work/ev/main.db")
mkfifo "$work/reached" "$work/go"
"$VPROBE" mkcase "$work/out/I.oxsdb" >/dev/null

# name swapped | the command
cases=$(cat <<'CASES'
C.oxsdb	mkcase out/C.oxsdb
C.oxsdb-journal	mkcase out/C.oxsdb
I.oxsdb-journal	import ev/main.db --case out/I.oxsdb
CASES
)
while IFS=$'\t' read -r name command; do
  # shellcheck disable=SC2086
  (cd "$work" && VT_PAUSE_AT="sqlite-file-made@$name" VT_PAUSE_DIR="$work" exec "$VPROBE" $command) \
    >"$work/run.out" 2>"$work/run.err" &
  run=$!; pids+=("$run")
  line=$(timeout 120 head -n1 "$work/reached") || fail "$command: never made $name"
  made=${line#* }
  [ -f "$made" ] || fail "$command: the pause names $made, which is not there"
  rm -f "$made"
  ln "$work/ev/main.db" "$made"
  echo go >"$work/go"
  rc=0; wait "$run" || rc=$?
  [ "$rc" != 0 ] || fail "$command: exit 0 with the evidence linked at $name"
  grep -Eq "changed while SQLite opened it|not a file the program made|which this run reads" "$work/run.err" ||
    fail "$command: no reason given: $(cat "$work/run.err")"
  [ "$(md5sum <"$work/ev/main.db")" = "$before" ] || fail "$command: SQLite wrote into the evidence through $name"
  [ "$(stat -c %i "$made")" = "$(stat -c %i "$work/ev/main.db")" ] || fail "$command: the link at $name was removed"
  rm -f "$made"
done <<<"$cases"
echo ok
