#!/bin/bash
# EWF sets of every format and compression ewfacquire writes: vprobe reads
# them as the raw media, reports ewfinfo's media size, and its MD5 equals the
# stored digest and md5sum of the raw. Also a multi-segment set, the same set
# renamed to lower case, and a set chosen by a later segment.
set -euo pipefail
command -v ewfacquire >/dev/null && command -v ewfinfo >/dev/null || { echo "ewf-tools missing"; exit 77; }
VPROBE=${VPROBE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Media of 700 KiB: random, text, zeros (a multiple of 512 bytes).
head -c 307200 /dev/urandom >"$work/media.raw"
seq 1 40000 >"$work/seq.txt"; head -c 204800 "$work/seq.txt" >>"$work/media.raw"
head -c 204800 /dev/zero >>"$work/media.raw"
want_md5=$(md5sum <"$work/media.raw" | cut -c1-32 | tr a-f A-F)

check_set() { # first-file raw label
  local first=$1 raw=$2 label=$3 md5 size
  "$VPROBE" cat "ewf:$first" | cmp -s - "$raw" || fail "$label: cat differs from the raw media"
  size=$(ewfinfo "$first" | sed -n 's/.*Media size:.*(\([0-9]*\) bytes).*/\1/p')
  [ "$("$VPROBE" size "ewf:$first")" = "$size" ] || fail "$label: size is not ewfinfo's $size"
  md5=$("$VPROBE" verify "ewf:$first")
  [ "$md5" = "$(md5sum <"$raw" | cut -c1-32 | tr a-f A-F)" ] || fail "$label: verify $md5 is not md5sum"
  "$VPROBE" info "ewf:$first" | grep -qx "MD5 = $md5" || fail "$label: stored MD5 line differs from $md5"
}

for format in encase6 encase5 ftk linen6 ewf ewfx; do
  for compression in none fast best; do
    t="$work/$format-$compression"
    ewfacquire -u -q -t "$t" -f "$format" -c "$compression" "$work/media.raw" >/dev/null 2>&1 \
      || fail "ewfacquire $format $compression"
    first=$(ls "$t".[Ee]01)
    check_set "$first" "$work/media.raw" "$format/$compression"
  done
done

# Multi-segment set of 1 MiB segments, uncompressed random media.
head -c 3670016 /dev/urandom >"$work/multi.raw"
ewfacquire -u -q -t "$work/m/case" -f encase6 -c none -S 1048576 "$work/multi.raw" >/dev/null 2>&1 \
  || { mkdir -p "$work/m" && ewfacquire -u -q -t "$work/m/case" -f encase6 -c none -S 1048576 "$work/multi.raw" >/dev/null 2>&1; } \
  || fail "ewfacquire multi-segment"
[ -f "$work/m/case.E03" ] || fail "multi-segment set has fewer than 3 files"
check_set "$work/m/case.E01" "$work/multi.raw" "multi-segment"
"$VPROBE" cat "ewf:$work/m/case.E02" | cmp -s - "$work/multi.raw" || fail "set chosen by its second file"

# The same set with lower-case extensions.
mkdir "$work/lc"
for f in "$work"/m/case.E*; do
  ext=${f##*.}
  cp "$f" "$work/lc/case.${ext,,}"
done
"$VPROBE" cat "ewf:$work/lc/case.e01" | cmp -s - "$work/multi.raw" || fail "lower-case set"
echo "ok"
