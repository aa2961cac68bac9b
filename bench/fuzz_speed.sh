#!/bin/bash
# Fuzz target speed: runs an older and a newer build of the same libFuzzer
# targets side by side (both at the same time, so both see the same load),
# each from its own tree's committed seeds, for SECONDS each, and prints per
# target the runs per second and the final cov/ft figures of both and the
# ratio of their speeds. A tree is a source folder whose fuzz targets are
# built in build/fuzz/fuzz/ (cmake --preset fuzz) and whose seeds are in
# fuzz/corpus/<target>/. New inputs go to a temporary folder; the seeds are
# only read.
# With FUNCTIONS=1 both also print their coverage at the end, and the
# functions the old build reached that the new one did not are listed (by
# name, argument lists left out; a renamed or removed function shows too).
#   bench/fuzz_speed.sh OLD_TREE NEW_TREE [SECONDS [TARGET...]]
#   (default 40 s; targets fuzz_recovery fuzz_dbb_record fuzz_skypecarver)
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_TREE NEW_TREE [SECONDS [TARGET...]]" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
secs=${3:-40}
shift $(($# < 3 ? $# : 3))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_recovery fuzz_dbb_record fuzz_skypecarver)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # TREE TARGET LOG
  local bin="$1/build/fuzz/fuzz/$2" out="$work/$(basename "$3").corpus"
  mkdir -p "$out"
  local seeds=()
  [ -d "$1/fuzz/corpus/$2" ] && seeds+=("$1/fuzz/corpus/$2")
  ASAN_OPTIONS=detect_leaks=0 "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -print_coverage="${FUNCTIONS:-0}" -artifact_prefix="$out/" "$out" "${seeds[@]}" >"$3" 2>&1
}

functions() {  # LOG -> names of the covered functions, one a line
  sed -n 's/^COVERED_FUNC: hits: [0-9]* edges: [0-9]*\/[0-9]* \(.*\) \/.*$/\1/p' "$1" | sed 's/(.*//' | sort -u
}

figures() {  # LOG -> "runs/s cov ft"
  local rate cov ft
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$1" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$1" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$1" | tail -1 | cut -d' ' -f2)
  echo "${rate:-0} ${cov:-0} ${ft:-0}"
}

printf '%-18s %10s %10s %7s   %12s %12s\n' target "old runs/s" "new runs/s" ratio "old cov/ft" "new cov/ft"
status=0
for t in "${targets[@]}"; do
  for tree in "$old" "$new"; do
    [ -x "$tree/build/fuzz/fuzz/$t" ] || { echo "missing $tree/build/fuzz/fuzz/$t" >&2; exit 2; }
  done
  run "$old" "$t" "$work/old-$t.log" & po=$!
  run "$new" "$t" "$work/new-$t.log" & pn=$!
  wait $po || { echo "!! old $t failed:" >&2; tail -20 "$work/old-$t.log" >&2; status=1; }
  wait $pn || { echo "!! new $t failed:" >&2; tail -20 "$work/new-$t.log" >&2; status=1; }
  read -r ro co fo < <(figures "$work/old-$t.log")
  read -r rn cn fn < <(figures "$work/new-$t.log")
  ratio=$(awk -v a="$ro" -v b="$rn" 'BEGIN { if (a > 0) printf "%.1fx", b / a; else print "-" }')
  printf '%-18s %10s %10s %7s   %12s %12s\n' "$t" "$ro" "$rn" "$ratio" "$co/$fo" "$cn/$fn"
  if [ "${FUNCTIONS:-0}" = 1 ]; then
    comm -23 <(functions "$work/old-$t.log") <(functions "$work/new-$t.log") | sed 's/^/    only old: /'
  fi
done
exit $status
