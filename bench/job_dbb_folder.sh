#!/bin/bash
# The unattended job on a folder of many small .dbb files against its import
# alone: `vantrelle /a FOLDER CASE REPORT` (no display) and `vprobe
# dbb-import FOLDER --case NEW`, in turns, the folder's pages in the system's
# cache (what is left is the program's own work: the checks of the case and
# the report against every recorded source). Prints per run the median wall
# and CPU seconds, the job/import ratio of both, and (strace -c -f, one run
# each) the calls that look at names: newfstatat, statx, readlink, getcwd,
# openat.
#
#   bench/job_dbb_folder.sh [WORKDIR]   (default /tmp/vt-job-dbb)
#
# FILES: .dbb files of the folder (default 5000); ROUNDS: runs of each
# (default 5); RELATIVE=1 names the folder, case and report relative to the
# current folder (as an examiner typing them does); BASE=OTHER_TREE also
# measures another tree's release build the same way.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-job-dbb}
files=${FILES:-5000}
rounds=${ROUNDS:-5}
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
folder="$work/dbb-$files"
if [ ! -d "$folder" ]; then
  python3 "$root/tools/fixtures/gen_dbb.py" --users "$files" --out "$folder" >/dev/null
fi
cd "$work"
if [ "${RELATIVE:-0}" = 1 ]; then src="dbb-$files" out="out"; else src="$folder" out="$work/out"; fi

trees=("$root")
[ -n "${BASE:-}" ] && trees+=("$BASE")

# run TREE WHAT: one run, "wall cpu" on standard output.
run() {
  local b=$1/build/release
  rm -rf "$work/out" && mkdir -p "$work/out"
  if [ "$2" = import ]; then
    "$b/tests/vprobe" mkcase "$out/case.oxsdb" >/dev/null
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$b/tests/vprobe" dbb-import "$src" --case "$out/case.oxsdb" >/dev/null
  else
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$b/vantrelle" /a "$src" "$out/c.oxsdb" "$out/r.htm" >/dev/null
  fi
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time"
}

for t in "${trees[@]}"; do
  : >"$work/runs"
  for _ in $(seq 1 "$rounds"); do
    for what in import job; do echo "$what $(run "$t" "$what")" >>"$work/runs"; done
  done
  python3 - "$work/runs" "$t" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    what, wall, cpu = line.split()
    runs.setdefault(what, []).append((float(wall), float(cpu)))
med = {w: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v)) for w, v in runs.items()}
print("tree %s: %d runs each" % (sys.argv[2], len(runs["job"])))
for w in ("import", "job"):
    print("  %-6s wall %.3f s  cpu %.3f s" % (w, *med[w]))
print("  job/import: wall %.2fx  cpu %.2fx" % (med["job"][0] / med["import"][0], med["job"][1] / med["import"][1]))
PY
  if command -v strace >/dev/null; then
    b=$t/build/release
    rm -rf "$work/out" && mkdir -p "$work/out"
    "$b/tests/vprobe" mkcase "$out/case.oxsdb" >/dev/null
    strace -c -f -o "$work/strace.import" "$b/tests/vprobe" dbb-import "$src" --case "$out/case.oxsdb" >/dev/null
    rm -rf "$work/out" && mkdir -p "$work/out"
    strace -c -f -o "$work/strace.job" "$b/vantrelle" /a "$src" "$out/c.oxsdb" "$out/r.htm" >/dev/null
    for what in import job; do
      printf '  calls of the %-6s' "$what"
      for call in newfstatat statx readlink getcwd openat; do
        printf ' %s %s' "$call" "$(awk -v c="$call" '$NF == c {n = ($4 ~ /^[0-9]+$/) ? $4 : $3} END {print n + 0}' "$work/strace.$what")"
      done
      echo
    done
  fi
done
rm -rf "$work/out"
