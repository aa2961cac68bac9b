#!/usr/bin/env bash
# What one small change of a large case costs: "tag" of one message of a
# case imported from a generated main.db, by this tree's release build and
# another tree's (BASE), run after run (A B, B A, ...), each on a fresh copy
# of the case. Prints the median CPU seconds (user + system) of each build;
# the whole write's own picture and check belong in it.
#
#   BASE=OTHER_TREE bench/tag_one_row.sh [MESSAGES] [WORKDIR]
# MESSAGES default 1000000; WORKDIR (default /tmp/vt-bench-tag) keeps the
# generated main.db and the case between runs. ROUNDS (default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=${BASE:?BASE=OTHER_TREE names the build to compare with}
messages=${1:-1000000}
work=${2:-/tmp/vt-bench-tag}
rounds=${ROUNDS:-3}
mine="$here/build/release/tests/vprobe"
theirs="$base/build/release/tests/vprobe"
[ -x "$mine" ] && [ -x "$theirs" ] || { echo "build both trees' vprobe first" >&2; exit 2; }
mkdir -p "$work"
export HOME="$work/home"
mkdir -p "$HOME"
src="$work/main-$messages.db"
[ -f "$src" ] || python3 "$here/tools/fixtures/make_skype_maindb.py" --out "$src" --messages "$messages" >/dev/null
case="$work/case-$messages.oxsdb"
if [ ! -f "$case" ]; then
  "$mine" mkcase "$case" >/dev/null
  "$mine" import "$src" --case "$case" >/dev/null
fi
cpu() {  # BINARY: CPU seconds of one tag on a fresh copy
  cp "$case" "$work/t.oxsdb"
  /usr/bin/time -f "%U %S" "$1" tag "$work/t.oxsdb" Messages 5 2>&1 >/dev/null | tail -1 | awk '{ print $1 + $2 }'
  rm -f "$work/t.oxsdb"
}
a=() b=()
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 1 ]; then a+=("$(cpu "$mine")"); b+=("$(cpu "$theirs")")
  else b+=("$(cpu "$theirs")"); a+=("$(cpu "$mine")"); fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "tag of one message, $messages messages: this tree $(median "${a[@]}") CPU s (${a[*]}), base $(median "${b[@]}") CPU s (${b[*]}), load $(cut -d' ' -f1 /proc/loadavg)"
