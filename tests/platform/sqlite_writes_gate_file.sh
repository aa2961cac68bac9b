#!/usr/bin/env bash
# SQLite writes the very file the gate made. Each run is held just after the
# gate made one of its files (pause point "sqlite-file-made"), and a hard
# link of the evidence is put at that name before SQLite goes on: the run
# refuses, the evidence keeps its bytes and the link stays where it was put.
# The shared memory SQLite keeps beside a database read with its write-ahead
# log ("-shm") is made through the gate as well: whatever is put at that name
# before SQLite makes it (a hard link of the evidence, a link, a FIFO, a file
# of somebody else's) is refused and left as it is.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 mkfifo md5sum
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ev" "$work/evw" "$work/out"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 50 >/dev/null
python3 "$gen/make_skype_maindb.py" --out "$work/evw/main.db" --messages 50 >/dev/null
# evw: a database whose last commit is still in its write-ahead log.
python3 - "$work/evw/main.db" <<'PY'
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
con.execute("INSERT INTO Messages (id, author, timestamp, body_xml) VALUES (900001, 'wal', 1400000000, 'in the log')")
os._exit(0)  # the log is left as it is, never checkpointed
PY
rm -f "$work/evw/main.db-shm"
[ -s "$work/evw/main.db-wal" ] || fail "no write-ahead log beside evw/main.db"
mkfifo "$work/reached" "$work/go"
"$VPROBE" mkcase "$work/out/I.oxsdb" >/dev/null
declare -A before
for e in ev evw; do before[$e]=$(md5sum <"$work/$e/main.db"); done

# Starts the command (in $work) held at the pause point; sets $run and $made
# (the file the point names).
hold() {
  local point=$1; shift
  # shellcheck disable=SC2068
  (cd "$work" && VT_PAUSE_AT="$point" VT_PAUSE_DIR="$work" exec "$VPROBE" $@) \
    >"$work/run.out" 2>"$work/run.err" &
  run=$!; pids+=("$run")
  local line
  line=$(timeout 120 head -n1 "$work/reached") || fail "$*: never reached $point"
  made=${line#* }
  case $made in /*) ;; *) made="$work/$made" ;; esac
}
# The run refused with a reason and the evidence kept its bytes.
refused() {
  local what=$1 evidence=$2
  rc=0; wait "$run" || rc=$?
  [ "$rc" != 0 ] || fail "$what: exit 0"
  grep -Eq "changed while SQLite opened it|not a file the program (made|wrote)|which this run reads" "$work/run.err" ||
    fail "$what: no reason given: $(cat "$work/run.err")"
  [ "$(md5sum <"$work/$evidence/main.db")" = "${before[$evidence]}" ] || fail "$what: SQLite wrote into the evidence"
}

# name swapped | evidence | the command
cases=$(cat <<'CASES'
C.oxsdb	ev	mkcase out/C.oxsdb
C.oxsdb-journal	ev	mkcase out/C.oxsdb
I.oxsdb-journal	ev	import ev/main.db --case out/I.oxsdb
main.db-shm	evw	import evw/main.db --case out/I.oxsdb
CASES
)
while IFS=$'\t' read -r name evidence command; do
  hold "sqlite-file-made@$name" $command
  [ -f "$made" ] || fail "$command: the pause names $made, which is not there"
  rm -f "$made"
  ln "$work/$evidence/main.db" "$made"
  echo go >"$work/go"
  refused "$command with the evidence linked at $name" "$evidence"
  [ "$(stat -c %i "$made")" = "$(stat -c %i "$work/$evidence/main.db")" ] || fail "$command: the link at $name was removed"
  rm -f "$made"
done <<<"$cases"

# what is put at the copy's -shm before SQLite makes it | kept after the run |
# how it is put (a plain file in the program's own working folder goes with
# the folder, by its name; what the evidence is or leads to keeps the folder)
plants=$(cat <<'PLANTS'
hard link of the evidence	kept	ln evw/main.db "$shm"
link to the evidence	kept	ln -s "$work/evw/main.db" "$shm"
FIFO	kept	mkfifo "$shm"
file of somebody else's	-	printf 'not the program'"'"'s' >"$shm"
PLANTS
)
while IFS=$'\t' read -r plant keep how; do
  hold "import-copy-made" import evw/main.db --case out/I.oxsdb
  shm="$made-shm"
  [ ! -e "$shm" ] || fail "$plant: $shm is there before the import reads the copy"
  (cd "$work" && eval "$how")
  kept=$(stat -c '%F %i %s' "$shm")
  echo go >"$work/go"
  refused "import with a $plant at the copy's -shm" evw
  [ "$keep" != kept ] || [ "$(stat -c '%F %i %s' "$shm" 2>&1)" = "$kept" ] ||
    fail "$plant: what was put at $shm was changed or removed"
  rm -rf "$(dirname "$made")"
done <<<"$plants"

# Undisturbed, the import reads the log and leaves no -shm anywhere; traced
# (where strace is), the -shm is opened and removed only through the gate's
# folder handle, never by SQLite's own open or unlink of its path.
trace=()
command -v strace >/dev/null && trace=(strace -f --seccomp-bpf -qq -e trace=%file -o "$work/trace")
"${trace[@]}" "$VPROBE" import "$work/evw/main.db" --case "$work/out/I.oxsdb" >"$work/run.out" 2>"$work/run.err" ||
  fail "import of a database with a write-ahead log: $(cat "$work/run.err")"
if [ ${#trace[@]} -gt 0 ]; then
  grep -q 'openat([0-9]*, "main.db-shm", O_RDWR|O_CREAT|O_EXCL' "$work/trace" ||
    fail "the gate did not make the copy's -shm"
  outside=$(grep -E '(open\(|openat\(AT_FDCWD, |unlink\(|unlinkat\(AT_FDCWD, |creat\()"[^"]*-shm"' "$work/trace" || true)
  [ -z "$outside" ] || fail "the -shm is opened or removed outside the gate: $outside"
fi
grep -q "Messages=51" "$work/run.out" || fail "the log's commit is not imported: $(cat "$work/run.out")"
left=$(find "$work/ev" "$work/evw" "$work/out" -name '*-shm')
[ -z "$left" ] || fail "shared memory left behind: $left"
[ "$(md5sum <"$work/evw/main.db")" = "${before[evw]}" ] || fail "the import wrote into the evidence"
echo ok
