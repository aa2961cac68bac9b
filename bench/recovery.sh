#!/bin/bash
# Recovery benchmark: a Skype-like database of about 1 GB (3 million
# messages, 10% deleted, with its rollback journal) made once by the bulk
# generator, recovered with the release vprobe, against sqlite3's
# VACUUM INTO (read every live row, write a new database) as the baseline.
#   bench/recovery.sh [WORKDIR]   (default /tmp/vt-bench-recovery)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-recovery}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work"
if [ ! -f "$work/main.db" ]; then
  python3 "$root/tools/fixtures/recovery_truth.py" bulk --out "$work" --messages 3000000 --delete-fraction 0.1
fi
ls -l "$work/main.db" "$work/main.db-journal"
rm -rf "$work/out" "$work/vacuum.db"
mkdir -p "$work/out"
# The baseline reads a copy: opening the evidence itself would roll its journal back.
cp "$work/main.db" "$work/copy.db"
t0=$(date +%s.%N)
sqlite3 "$work/copy.db" "VACUUM INTO '$work/vacuum.db'"
t1=$(date +%s.%N)
"$vprobe" recover "$work/main.db" --out "$work/out"
t2=$(date +%s.%N)
rm -f "$work/copy.db"
python3 - "$t0" "$t1" "$t2" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:])
v, r = t1 - t0, t2 - t1
print("vacuum_into_s=%.1f recovery_s=%.1f ratio=%.2f" % (v, r, r / v))
PY
