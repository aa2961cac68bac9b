#!/bin/bash
# Recovery benchmark: a Skype-like database of about 1 GB (3 million
# messages, 10% deleted, with its rollback journal) made once by the bulk
# generator, recovered with the release vprobe, side by side with sqlite3's
# VACUUM INTO (read every live row, write a new database) as the baseline;
# then the same database without its journal. Prints the times, the ratio
# to the baseline, the CPU time and the peak RSS of each recovery.
#   bench/recovery.sh [WORKDIR]   (default /tmp/vt-bench-recovery)
# MESSAGES sets the size of a database made anew (default 3000000); VPROBE
# the build measured (default the release build of this tree), so that two
# trees' builds run side by side on one WORKDIR (see bench/README.md).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-recovery}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work"
if [ ! -f "$work/main.db" ]; then
  python3 "$root/tools/fixtures/recovery_truth.py" bulk --out "$work" --messages "${MESSAGES:-3000000}" --delete-fraction 0.1
fi
ls -l "$work/main.db" "$work/main.db-journal"
# The recovery keeps off the evidence's folder (at any depth): its output
# folders lie beside the work folder.
out="$work.out"
rm -rf "$out" "$work/vacuum.db" "$work/nojournal"
mkdir -p "$out/journal" "$out/nojournal" "$work/nojournal"
# The baseline reads a copy: opening the evidence itself would roll its journal back.
cp "$work/main.db" "$work/copy.db"
cp "$work/main.db" "$work/nojournal/main.db"
# Every run reads its input from memory, as the baseline reads its fresh
# copy: the journal is read once beforehand.
cat "$work/main.db-journal" > /dev/null
run() {  # run NAME COMMAND...: wall seconds, CPU seconds and peak RSS (KiB) into $work/NAME.time
  local name=$1; shift
  # The copies above and the run before leave gigabytes of unwritten pages:
  # flushed first, their writeback does not stall the run being timed.
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >/dev/null
}
run vacuum sqlite3 "$work/copy.db" "VACUUM INTO '$work/vacuum.db'"
# What a finished run wrote is not needed by the next one: removed, its
# cached pages do not have to be reclaimed while the next run writes.
rm -f "$work/copy.db" "$work/vacuum.db"
run journal "$vprobe" recover "$work/main.db" --out "$out/journal"
rm -f "$out/journal/main.db.temp"
run nojournal "$vprobe" recover "$work/nojournal/main.db" --out "$out/nojournal"
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
t = {n: list(map(float, open("%s/%s.time" % (w, n)).read().split())) for n in ("vacuum", "journal", "nojournal")}
v = t["vacuum"][0]
for n in ("journal", "nojournal"):
    e, u, s, m = t[n]
    print("%s: recovery_s=%.1f cpu_s=%.1f peak_rss_mib=%.0f" % (n, e, u + s, m / 1024))
print("vacuum_into_s=%.1f ratio_with_journal=%.2f" % (v, t["journal"][0] / v))
PY
