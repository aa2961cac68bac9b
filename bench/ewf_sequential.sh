#!/bin/bash
# Sequential reads of an EWF set, each side by side with its yardstick in one
# run: the 2 GiB carving image (bench/carve.sh's) and an E01 set acquired
# from it by ewfacquire (fast compression, 32 KiB chunks):
#   - carving the E01 set against carving the raw image (release vprobe,
#     step 512, the case in CASEDIR), with read-ahead workers and on one
#     thread (VT_EWF_WORKERS=0);
#   - vprobe verify ewf: against ewfverify, and against md5sum of the raw image;
#   - vprobe cat ewf: against ewfexport -t - (both into /dev/null).
# Every input is read once first so that each timing sees it in the page
# cache. Prints seconds, MB/s, the ratios, peak RSS and the load average.
# WORKDIR (default /tmp/vt-bench-ewf) is removed afterwards unless KEEP=1.
#   bench/ewf_sequential.sh [WORKDIR [CASEDIR]]   (default CASEDIR /dev/shm)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/vt-bench-ewf}
casedir=${2:-/dev/shm}
vprobe=${VPROBE:-$root/build/release/tests/vprobe}
mkdir -p "$work"
img="$work/image.raw"
set_base="$work/image"
if [ ! -f "$img" ]; then
  python3 "$root/tools/fixtures/make_carve_image.py" "$img" --size 2147483648 --copies 300 >/dev/null
fi
if [ ! -f "$set_base.E01" ]; then
  ewfacquire -u -q -t "$set_base" -f encase6 -c fast -b 64 "$img" >/dev/null
fi
export XDG_DATA_HOME="$work/data"
size=$(stat -c %s "$img")
cat "$img" "$set_base".E* >/dev/null

now() { date +%s.%N; }
case_file="$casedir/vt-bench-ewf-$$.oxsdb"
carve() {  # SOURCE RSSFILE
  rm -f "$case_file" "$case_file-journal"
  /usr/bin/time -f "%M" -o "$2" "$vprobe" carve "$1" --case "$case_file" --step 512 >/dev/null
  rm -f "$case_file" "$case_file-journal"
}

declare -A t
t[load]=$(cut -d' ' -f1-3 /proc/loadavg)
a=$(now); carve "image:$img" "$work/rss_raw"; b=$(now); t[carve_raw]=$(echo "$b - $a" | bc)
a=$(now); carve "ewf:$set_base.E01" "$work/rss_ewf"; b=$(now); t[carve_ewf]=$(echo "$b - $a" | bc)
a=$(now); VT_EWF_WORKERS=0 carve "ewf:$set_base.E01" "$work/rss_ewf1"; b=$(now); t[carve_ewf1]=$(echo "$b - $a" | bc)
a=$(now); /usr/bin/time -f "%M" -o "$work/rss_verify" "$vprobe" verify "ewf:$set_base.E01" >/dev/null 2>&1; b=$(now)
t[verify]=$(echo "$b - $a" | bc)
a=$(now); VT_EWF_WORKERS=0 "$vprobe" verify "ewf:$set_base.E01" >/dev/null 2>&1; b=$(now); t[verify1]=$(echo "$b - $a" | bc)
a=$(now); ewfverify -q "$set_base.E01" >/dev/null 2>&1; b=$(now); t[ewfverify]=$(echo "$b - $a" | bc)
a=$(now); md5sum "$img" >/dev/null; b=$(now); t[md5sum]=$(echo "$b - $a" | bc)
a=$(now); /usr/bin/time -f "%M" -o "$work/rss_cat" "$vprobe" cat "ewf:$set_base.E01" >/dev/null; b=$(now)
t[cat]=$(echo "$b - $a" | bc)
a=$(now); VT_EWF_WORKERS=0 "$vprobe" cat "ewf:$set_base.E01" >/dev/null; b=$(now); t[cat1]=$(echo "$b - $a" | bc)
a=$(now); ewfexport -u -q -f raw -t - "$set_base.E01" >/dev/null 2>&1; b=$(now); t[ewfexport]=$(echo "$b - $a" | bc)
t[load_after]=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$size" "${t[carve_raw]}" "${t[carve_ewf]}" "${t[carve_ewf1]}" "${t[verify]}" "${t[verify1]}" \
  "${t[ewfverify]}" "${t[md5sum]}" "${t[cat]}" "${t[cat1]}" "${t[ewfexport]}" \
  "$(cat "$work/rss_raw")" "$(cat "$work/rss_ewf")" "$(cat "$work/rss_verify")" "$(cat "$work/rss_cat")" \
  "${t[load]}" "${t[load_after]}" "$(nproc)" <<'PY'
import sys
a = sys.argv[1:]
size = int(a[0]); mb = size / 1e6
cr, ce, ce1, v, v1, ev, md5, cat, cat1, ex = map(float, a[1:11])
rss = [int(x) / 1024 for x in a[11:15]]
def row(name, s, extra=""):
    print("%-34s %8.2f s %8.0f MB/s %s" % (name, s, mb / s, extra))
print("cores=%s load_before=%s load_after=%s media=%d bytes" % (a[17], a[15], a[16], size))
row("carve raw image (step 512)", cr, "peak_rss_MB=%.0f" % rss[0])
row("carve E01 set, read-ahead", ce, "ratio_to_raw=%.2f peak_rss_MB=%.0f" % (ce / cr, rss[1]))
row("carve E01 set, one thread", ce1, "ratio_to_raw=%.2f" % (ce1 / cr))
row("vprobe verify, read-ahead", v, "to_ewfverify=%.2f to_md5sum=%.2f peak_rss_MB=%.0f" % (v / ev, v / md5, rss[2]))
row("vprobe verify, one thread", v1, "to_ewfverify=%.2f to_md5sum=%.2f" % (v1 / ev, v1 / md5))
row("ewfverify", ev)
row("md5sum of the raw image", md5)
row("vprobe cat ewf:, read-ahead", cat, "to_ewfexport=%.2f peak_rss_MB=%.0f" % (cat / ex, rss[3]))
row("vprobe cat ewf:, one thread", cat1, "to_ewfexport=%.2f" % (cat1 / ex))
row("ewfexport -t -", ex)
PY
if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
