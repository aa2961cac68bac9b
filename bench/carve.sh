#!/bin/bash
# Carving benchmark: a 2 GiB raw image of random and text data with a few
# hundred Skype pages, carved with the release vprobe (step 4096, and step
# 512 as every carve command steps), against a plain
# sequential read of the same file (cat > /dev/null) in the same run. Prints
# MB/s of each, their ratio and the carver's peak RSS. The image is read once
# first so that every timing sees it in the page cache. The case database
# lives in WORKDIR (its commits every 20 blocks wait for the disk), and once
# more in CASEDIR (default /dev/shm, where a commit costs nothing), which
# shows the carver's own speed.
# Then .dbb records: a folder with a chat-message file of 10,000 messages
# (gen_dbb.py) imported by dbb-import, against dbb-carve of an image that
# holds the same records, each into a new case in WORKDIR; prints the
# seconds of each and their ratio.
#   bench/carve.sh [WORKDIR [CASEDIR]]   (default /tmp/vt-bench-carve /dev/shm)
#   bench/carve.sh --dbb-only [WORKDIR]  (only the .dbb part)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dbbOnly=0
if [ "${1:-}" = "--dbb-only" ]; then dbbOnly=1; shift; fi
work=${1:-/tmp/vt-bench-carve}
casedir=${2:-/dev/shm}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work"
now() { date +%s.%N; }

dbb_bench() {
  local d="$work/dbb"
  if [ ! -f "$d/img/chatmsg.img" ]; then
    mkdir -p "$d"
    python3 - "$d/spec.json" <<'PY'
import json, sys
slots = [{"kind": "chatmsg", "fields": {"chatname": "#me/$you%d;1" % (i % 50), "author": "you%d" % (i % 7),
          "authordisplayname": "You", "message": "message number %d of the benchmark" % i,
          "time": 1300000000 + i}} for i in range(10000)]
json.dump({"files": [{"name": "chatmsg256.dbb", "n": 256, "slots": slots}],
           "images": [{"name": "chatmsg.img", "size": 16 * 1048576,
                       "runs": [{"offset": 1048576 + 512, "file": "chatmsg256.dbb"}]}]}, open(sys.argv[1], "w"))
PY
    python3 "$root/tools/fixtures/gen_dbb.py" --spec "$d/spec.json" --out "$d/img" >/dev/null
    mkdir -p "$d/folder"
    cp "$d/img/chatmsg256.dbb" "$d/folder/"
  fi
  rm -f "$d/import.oxsdb" "$d/carve.oxsdb"
  local t0 t1 t2
  t0=$(now)
  "$vprobe" dbb-import "$d/folder" --case "$d/import.oxsdb" >"$d/import.out"
  t1=$(now)
  "$vprobe" dbb-carve "image:$d/img/chatmsg.img" --case "$d/carve.oxsdb" >"$d/carve.out"
  t2=$(now)
  python3 - "$t0" "$t1" "$t2" "$d/import.oxsdb" "$d/carve.oxsdb" <<'PY'
import sqlite3, sys
t0, t1, t2 = map(float, sys.argv[1:4])
n = [sqlite3.connect(p).execute("select count(*) from Messages").fetchone()[0] for p in sys.argv[4:6]]
print("dbb_import_s=%.2f messages=%d" % (t1 - t0, n[0]))
print("dbb_carve_s=%.2f messages=%d ratio=%.2f" % (t2 - t1, n[1], (t2 - t1) / (t1 - t0)))
PY
}

if [ "$dbbOnly" = 1 ]; then
  dbb_bench
  exit 0
fi

img="$work/image.raw"
if [ ! -f "$img" ]; then
  python3 "$root/tools/fixtures/make_carve_image.py" "$img" --size 2147483648 --copies 300
fi
export XDG_DATA_HOME="$work/data"
size=$(stat -c %s "$img")
cat "$img" >/dev/null

t0=$(now); cat "$img" >/dev/null; t1=$(now)
rm -f "$work/case4096.oxsdb" "$work/case512.oxsdb"
/usr/bin/time -f "%M" -o "$work/rss4096" "$vprobe" carve "image:$img" --case "$work/case4096.oxsdb" --step 4096
t2=$(now)
/usr/bin/time -f "%M" -o "$work/rss512" "$vprobe" carve "image:$img" --case "$work/case512.oxsdb" --step 512
t3=$(now)
fast="$casedir/vt-bench-carve-$$.oxsdb"
rm -f "$fast"
"$vprobe" carve "image:$img" --case "$fast" --step 4096 >/dev/null
t4=$(now)
rm -f "$fast"
"$vprobe" carve "image:$img" --case "$fast" --step 512 >/dev/null
t5=$(now)
rm -f "$fast" "$fast-journal"
python3 - "$size" "$t0" "$t1" "$t2" "$t3" "$t4" "$t5" "$(cat "$work/rss4096")" "$(cat "$work/rss512")" <<'PY'
import sys
size = int(sys.argv[1]); t = list(map(float, sys.argv[2:8])); rss4096, rss512 = int(sys.argv[8]), int(sys.argv[9])
mb = size / 1e6
read = mb / (t[1] - t[0])
print("plain_read_MBps=%.0f" % read)
for name, a, b, rss in (("case_on_disk step4096", 1, 2, rss4096), ("case_on_disk step512", 2, 3, rss512),
                        ("case_in_memory_fs step4096", 3, 4, None), ("case_in_memory_fs step512", 4, 5, None)):
    speed = mb / (t[b] - t[a])
    print("%s carve_MBps=%.0f ratio=%.2f%s" % (name, speed, speed / read, "" if rss is None else " peak_rss_MB=%.1f" % (rss / 1024)))
PY
dbb_bench
