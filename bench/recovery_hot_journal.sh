#!/bin/bash
# Recovery with a hot rollback journal (one SQLite leaves behind when it dies
# in the middle of a transaction), against other builds: the recovery
# benchmark's database (bench/recovery.sh makes it: MESSAGES=1000000) copied,
# then a transaction that edits a third of the messages, deletes a seventh and
# adds a 70,000-byte one, killed before its commit (made once: minutes).
# Each build recovers it in turn, ABBA, ROUNDS times (the file as it stands,
# vprobe's default); prints wall and CPU seconds (user + system), peak RSS and
# the exit statuses of each build, whatever they are (a build that exits
# non-zero is summarised too, its status shown), and the load average.
#   bench/recovery_hot_journal.sh WORKDIR VPROBE_A VPROBE_B...   (ROUNDS=4)
# WORKDIR is bench/recovery.sh's (its main.db is copied to WORKDIR/hot).
set -eu
work=$1; shift
[ $# -ge 1 ] || { echo "usage: $0 WORKDIR VPROBE..." >&2; exit 2; }
hot="$work/hot"
# The output folder lies beside the evidence's folder, never in it.
out="$work/hot-out"
mkdir -p "$hot" "$out"
if [ ! -f "$hot/main.db-journal" ]; then
  cp "$work/main.db" "$hot/main.db"
  python3 - "$hot/main.db" <<'PY'
import subprocess, sys
child = r'''
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA cache_size=2")
con.execute("BEGIN")
con.execute("UPDATE Messages SET body_xml = body_xml || ' edited' WHERE id % 3 = 0")
con.execute("DELETE FROM Messages WHERE id % 7 = 1")
con.execute("INSERT INTO Messages (id, author, timestamp, body_xml) "
            "VALUES ((SELECT max(id) FROM Messages) + 1, 'torn', 1, ?)", ("x" * 70000,))
os._exit(0)
'''
subprocess.run([sys.executable, "-c", child, sys.argv[1]], check=True)
PY
fi
ls -l "$hot/main.db" "$hot/main.db-journal"
rm -f "$hot/times"
builds=("$@")
for r in $(seq 1 "${ROUNDS:-4}"); do
  order=("${builds[@]}")
  [ $((r % 2)) = 0 ] && order=($(printf '%s\n' "${builds[@]}" | tac))
  for b in "${order[@]}"; do
    rm -rf "$out"/*
    sync
    # A run's exit status is kept as a figure (%x), never taken for the
    # script's own: time(1) passes it on, and "|| true" keeps set -e quiet.
    /usr/bin/time -f "@ $b %e %U %S %M %x" -a -o "$hot/times" "$b" recover "$hot/main.db" --out "$out" >/dev/null 2>&1 || true
  done
  echo "round $r: $(uptime)"
done
python3 - "$hot/times" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    # time(1) adds lines of its own ("Command exited with non-zero status N",
    # "Command terminated by signal N"): only the format's lines are figures.
    if not line.startswith("@ "):
        continue
    b, e, u, s, m, x = line.split()[1:]
    runs[b].append((float(e), float(u), float(s), int(m) / 1024, x))
for b, v in runs.items():
    print("%s: wall_s=%.2f (least %.2f) cpu_s=%.2f (least %.2f; user %.2f sys %.2f) (medians of %d) "
          "peak_rss_mib=%.0f-%.0f exit=%s" % (
        b, statistics.median(x[0] for x in v), min(x[0] for x in v),
        statistics.median(x[1] + x[2] for x in v), min(x[1] + x[2] for x in v),
        statistics.median(x[1] for x in v), statistics.median(x[2] for x in v), len(v),
        min(x[3] for x in v), max(x[3] for x in v), ",".join(sorted(set(x[4] for x in v)))))
PY
