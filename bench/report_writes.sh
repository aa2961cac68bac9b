#!/bin/bash
# Write calls of the case report and the timeline: a case of MESSAGES
# messages (the report fixture generator, made once), written as a report and
# as a timeline by the release vprobe (or $VPROBE, e.g. another tree's) once
# under strace (the write calls made to the page, counted from the trace) and
# once without (wall seconds). Prints one line per page.
#   bench/report_writes.sh [WORKDIR] [MESSAGES]   (default /tmp/vt-bench-writes, 200000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-writes}
n=${2:-200000}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
command -v strace >/dev/null || { echo "strace is needed"; exit 1; }
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
if [ ! -f "$work/case-$n.oxsdb" ]; then
  python3 "$root/tools/fixtures/make_report_case.py" "$work/case-$n.oxsdb" --messages "$n"
fi
for kind in report timeline; do
  page="$work/out/$kind.htm"
  rm -rf "$work/out"
  strace -f -y -e trace=write -o "$work/$kind.trace" "$vprobe" "$kind" "$work/case-$n.oxsdb" "$page" >/dev/null
  calls=$(grep -cE "^[0-9]+ +write\([0-9]+<[^>]*/$kind\.htm>" "$work/$kind.trace" || true)
  rm -rf "$work/out"
  /usr/bin/time -f "%e" -o "$work/time.txt" "$vprobe" "$kind" "$work/case-$n.oxsdb" "$page" >/dev/null
  bytes=$(stat -c %s "$page")
  echo "$kind messages=$n bytes=$bytes write_calls=$calls seconds=$(cat "$work/time.txt")"
done
