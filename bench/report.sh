#!/bin/bash
# Case report benchmark: a case of 1,000,000 messages (10,000 chats, calls,
# SMS and transfers, 1,000 contacts and voicemails), made once by the report
# fixture generator, written as a report with every section by the release
# vprobe. Prints the time and the peak resident memory.
#   bench/report.sh [WORKDIR] [MESSAGES]   (default /tmp/vt-bench-report, 1000000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-report}
n=${2:-1000000}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
if [ ! -f "$work/case-$n.oxsdb" ]; then
  python3 "$root/tools/fixtures/make_report_case.py" "$work/case-$n.oxsdb" --messages "$n"
fi
rm -rf "$work/out"
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$vprobe" report "$work/case-$n.oxsdb" "$work/out/report.htm"
read -r secs kib <"$work/time.txt"
bytes=$(stat -c %s "$work/out/report.htm")
echo "messages=$n report_bytes=$bytes seconds=$secs peak_rss_mb=$((kib / 1024))"
