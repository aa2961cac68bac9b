#!/bin/bash
# Timeline and grid-export benchmark: a case of 1,000,000 messages (10,000
# chats, calls, SMS and transfers, 1,000 contacts and voicemails), made once
# by the report fixture generator; the release vprobe writes the timeline
# (Compound rebuilt, then the page) and exports every grid as .xlsx and as
# CSV. Prints the time and the peak resident memory of each.
#   bench/timeline_export.sh [WORKDIR] [MESSAGES]   (default /tmp/vt-bench-export, 1000000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-export}
n=${2:-1000000}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
case=$work/case-$n.oxsdb
if [ ! -f "$case" ]; then
  python3 "$root/tools/fixtures/make_report_case.py" "$case" --messages "$n"
fi
measure() {  # name, command...
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt"
  read -r secs kib <"$work/time.txt"
  echo "$name seconds=$secs peak_rss_mb=$((kib / 1024)) $(tr '\n' ' ' <"$work/out.txt")"
}
rm -rf "$work/out" "$work/xlsx" "$work/csv"
mkdir -p "$work/xlsx" "$work/csv"
measure timeline "$vprobe" timeline "$case" "$work/out/timeline.htm"
echo "timeline page_bytes=$(stat -c %s "$work/out/timeline.htm")"
measure export-xlsx "$vprobe" export "$case" "$work/xlsx" --xlsx
echo "export-xlsx bytes=$(du -cb "$work"/xlsx/*.xlsx | tail -1 | cut -f1)"
measure export-csv "$vprobe" export "$case" "$work/csv" --csv
echo "export-csv bytes=$(du -cb "$work"/csv/*.csv | tail -1 | cut -f1)"
