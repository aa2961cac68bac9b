#!/bin/bash
# First reads of the evidence (nothing of it in the system's cache), two
# builds side by side: the recovery of a main.db alone ("Open Skype main.DB"'s
# search, `vprobe recover`), its import (`vprobe import`) and the unattended
# job on it (`vantrelle /a`: wall time, peak memory, and with STRACE=1 the
# write calls of the job, the report's among them); then a folder of many
# small .dbb files read by the job and by the import alone.
#
#   BASE=OTHER_TREE bench/cold_read.sh [WORKDIR]   (default /tmp/vt-cold)
#
# OTHER_TREE is another tree with its release build (build/release/vantrelle
# and build/release/tests/vprobe); this tree's release build is measured
# against it. Before every run the evidence's cached pages are dropped
# (posix_fadvise DONTNEED: only clean pages of those files, nothing else of
# the system's cache), so each run reads it from the disk as a first read
# does. Runs alternate between the builds (A B B A ...) on one machine;
# the medians and their ratio are printed, with the spread of the wall
# times and the load average (1 minute) the runs were taken at.
#
# SIZES: messages of the generated main.db files (default "300000 1000000");
# JOB_SIZES: sizes also run through the job (default: SIZES); WORKS: what
# runs on each of SIZES (default "recovery import");
# ROUNDS: paired rounds (default 3); DBB_FILES: files of the .dbb folder
# (default 5000, 0 leaves it out); STRACE=1: count the job's write calls;
# NICE=N runs the measured programs at that niceness (on a machine shared
# with other work, a negative N keeps their wall time from being mostly
# waits for a core; both builds get the same).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-cold}
base=${BASE:?BASE=the other tree, built in release}
sizes=${SIZES:-"300000 1000000"}
job_sizes=${JOB_SIZES-$sizes}
works=${WORKS:-"recovery import"}
rounds=${ROUNDS:-3}
dbb_files=${DBB_FILES:-5000}
mkdir -p "$work"
out="$work.out"
rm -rf "$out"
mkdir -p "$out"
results="$out/results.txt"
: >"$results"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

declare -A tree=([now]="$root" [base]="$base")

# drop FILE...: the files' cached pages go (clean pages only: they are read).
drop() {
  python3 - "$@" <<'PY'
import os, sys
for p in sys.argv[1:]:
    for root, _, files in (os.walk(p) if os.path.isdir(p) else [(None, None, [p])]):
        for f in files:
            path = os.path.join(root, f) if root else f
            fd = os.open(path, os.O_RDONLY)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)
PY
}

# timed NAME BUILD WHAT EVIDENCE COMMAND...: one cold run; a line of
# "what build wall cpu peak_mib load" into the results.
timed() {
  local what=$1 build=$2 evidence=$3; shift 3
  sync
  drop "$evidence"
  local load
  read -r load _ </proc/loadavg
  ${NICE:+nice -n "$NICE"} /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$@" >"$out/stdout" 2>"$out/stderr" ||
    { echo "$what $build failed: $(tail -3 "$out/stderr")" >&2; return 1; }
  read -r e u s m <"$out/time"
  echo "$what $build $e $(echo "$u + $s" | bc) $((m / 1024)) $load" | tee -a "$results"
}

order() {  # the builds of round $1: A B, then B A
  if [ $(($1 % 2)) = 1 ]; then echo "now base"; else echo "base now"; fi
}

for n in $sizes; do
  db="$work/ev-$n/main.db"
  if [ ! -f "$db" ]; then
    mkdir -p "$work/ev-$n"
    python3 "$root/tools/fixtures/make_skype_maindb.py" --out "$db" --messages "$n" --delete-messages 10 >/dev/null
    rm -f "$db-journal"
  fi
  for r in $(seq 1 "$rounds"); do
    for b in $(order "$r"); do
      v="${tree[$b]}/build/release/tests/vprobe"
      if [[ " $works " == *" recovery "* ]]; then
        rm -rf "$out/rec"
        timed "recovery-$n" "$b" "$db" "$v" recover "$db" --out "$out/rec"
        rm -rf "$out/rec"
      fi
      if [[ " $works " == *" import "* ]]; then
        rm -f "$out/case.oxsdb"
        "$v" mkcase "$out/case.oxsdb" >/dev/null
        timed "import-$n" "$b" "$db" "$v" import "$db" --case "$out/case.oxsdb"
        rm -f "$out/case.oxsdb"
      fi
    done
  done
done

for n in $job_sizes; do
  db="$work/ev-$n/main.db"
  [ -f "$db" ] || continue
  for r in $(seq 1 "$rounds"); do
    for b in $(order "$r"); do
      rm -rf "$out/job"
      mkdir -p "$out/job"
      timed "job-$n" "$b" "$db" "${tree[$b]}/build/release/vantrelle" /a "$db" "$out/job/c.oxsdb" "$out/job/r.htm"
    done
  done
  if [ "${STRACE:-0}" = 1 ]; then
    for b in now base; do
      rm -rf "$out/job"
      mkdir -p "$out/job"
      strace -f -c -e trace=write,pwrite64,writev -o "$out/strace" \
        "${tree[$b]}/build/release/vantrelle" /a "$db" "$out/job/c.oxsdb" "$out/job/r.htm" >/dev/null 2>&1 || true
      echo "writes-$n $b $(awk '$NF ~ /^(write|pwrite64|writev)$/ {n += $4} END {print n}' "$out/strace") calls" |
        tee -a "$out/writes.txt"
    done
  fi
done
rm -rf "$out/job"

if [ "$dbb_files" -gt 0 ]; then
  folder="$work/dbb-$dbb_files"
  if [ ! -d "$folder" ]; then
    python3 "$root/tools/fixtures/gen_dbb.py" --users "$dbb_files" --out "$folder" >/dev/null
  fi
  for r in $(seq 1 "$rounds"); do
    for b in $(order "$r"); do
      rm -rf "$out/dbb" && mkdir -p "$out/dbb"
      "${tree[$b]}/build/release/tests/vprobe" mkcase "$out/dbb/case.oxsdb" >/dev/null
      timed "dbb-import-$dbb_files" "$b" "$folder" "${tree[$b]}/build/release/tests/vprobe" dbb-import "$folder" \
        --case "$out/dbb/case.oxsdb"
      rm -rf "$out/dbb" && mkdir -p "$out/dbb"
      timed "dbb-job-$dbb_files" "$b" "$folder" "${tree[$b]}/build/release/vantrelle" /a "$folder" \
        "$out/dbb/c.oxsdb" "$out/dbb/r.htm"
    done
  done
  rm -rf "$out/dbb"
fi

python3 - "$results" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    what, build, wall, cpu, peak, load = line.split()
    runs[(what, build)].append((float(wall), float(cpu), int(peak), float(load)))
print("%-22s %-5s %9s %11s %9s %9s %11s  %s" % ("run", "build", "wall s", "wall range", "cpu s", "peak MiB", "load",
                                              "wall vs base"))
for what in sorted({w for w, _ in runs}, key=lambda w: (w.split("-")[0], int(w.split("-")[-1]))):
    base = runs.get((what, "base"))
    for build in ("base", "now"):
        r = runs.get((what, build))
        if not r:
            continue
        wall = statistics.median(x[0] for x in r)
        ratio = "%.2fx" % (wall / statistics.median(x[0] for x in base)) if base and build == "now" else ""
        print("%-22s %-5s %9.2f %5.2f-%5.2f %9.2f %9d %5.1f-%5.1f  %s" % (
            what, build, wall, min(x[0] for x in r), max(x[0] for x in r), statistics.median(x[1] for x in r),
            max(x[2] for x in r), min(x[3] for x in r), max(x[3] for x in r), ratio))
PY
