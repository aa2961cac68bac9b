#!/bin/bash
# Damaged EWF sets made by ewfacquire and then changed: vprobe verify compares
# the media's MD5 with the stored one and fails (as ewfverify does) when they
# differ or a chunk fails its checksum; files that are not EWF or are cut
# before their media are refused; a set whose last segment is cut in half
# keeps its media size, reads the lost tail as zeros and fails verification;
# a middle segment duplicated or cut reads to it and then zeros; cat of a set
# that met damage writes the media size and exits 1; a missing middle segment
# is named on standard error.
set -uo pipefail
command -v ewfacquire >/dev/null && command -v ewfverify >/dev/null || { echo "ewf-tools missing"; exit 77; }
VPROBE=${VPROBE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 3.5 MiB of random media, stored uncompressed in 1 MiB segments.
head -c 3670016 /dev/urandom >"$work/media.raw"
size=3670016
md5=$(md5sum <"$work/media.raw" | cut -c1-32 | tr a-f A-F)
mkdir "$work/set"
ewfacquire -u -q -t "$work/set/case" -f encase6 -c none -S 1048576 "$work/media.raw" >/dev/null 2>&1 \
  || fail "ewfacquire"
last=$(ls "$work/set"/case.E* | tail -1)
[ -f "$work/set/case.E03" ] || fail "fewer than 3 segments"

# copy NAME: a fresh copy of the set in $work/NAME
copy() { rm -rf "$work/$1"; cp -r "$work/set" "$work/$1"; }

# The intact set: the MD5 alone on standard output, both digests on standard error.
out=$("$VPROBE" verify "ewf:$work/set/case.E01" 2>"$work/err") || fail "intact set: verify failed: $(cat "$work/err")"
[ "$out" = "$md5" ] || fail "intact set: verify printed $out, md5sum is $md5"
grep -q "computed MD5 $md5, stored MD5 $md5" "$work/err" || fail "intact set: digests not shown: $(cat "$work/err")"

# One byte of chunk data changed in the first segment: the chunk fails its
# checksum, reads as zeros, and verification fails, as ewfverify's does.
copy flipped
python3 - "$work/flipped/case.E01" <<'EOF'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(600000)
    b = f.read(1)
    f.seek(600000)
    f.write(bytes([b[0] ^ 0x40]))
EOF
if ewfverify -q "$work/flipped/case.E01" >/dev/null 2>&1; then fail "ewfverify accepts the changed chunk"; fi
if "$VPROBE" verify "ewf:$work/flipped/case.E01" >"$work/out" 2>"$work/err"; then fail "verify accepts the changed chunk"; fi
grep -q "fail their checksum" "$work/err" || fail "changed chunk: no checksum message: $(cat "$work/err")"
grep -q "verification failed" "$work/err" || fail "changed chunk: no failure message"
rc=0
"$VPROBE" cat "ewf:$work/flipped/case.E01" >"$work/flipped.raw" 2>"$work/err" || rc=$?
[ "$(stat -c %s "$work/flipped.raw")" = "$size" ] || fail "changed chunk: cat is short"
[ "$rc" = 1 ] || fail "changed chunk: cat exit $rc"
grep -q "bytes could not be read and were written as zeros" "$work/err" || fail "changed chunk: cat message: $(cat "$work/err")"

# The stored MD5 changed (the media intact): the digests differ.
copy stored
python3 - "$last" "$work/stored/$(basename "$last")" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
off = 13
while off + 76 <= len(data):
    kind = bytes(data[off:off + 16]).rstrip(b'\0')
    if kind == b'hash':
        data[off + 76] ^= 0xFF
        break
    nxt = int.from_bytes(data[off + 16:off + 24], 'little')
    if nxt <= off:
        sys.exit("no hash section")
    off = nxt
else:
    sys.exit("no hash section")
open(sys.argv[2], 'wb').write(data)
EOF
[ $? -eq 0 ] || fail "could not change the stored MD5"
if "$VPROBE" verify "ewf:$work/stored/case.E01" >"$work/out" 2>"$work/err"; then fail "verify accepts a different stored MD5"; fi
[ "$(cat "$work/out")" = "$md5" ] || fail "stored MD5 changed: computed MD5 $(cat "$work/out") is not md5sum's"
grep -q "computed MD5 $md5, stored MD5 " "$work/err" && grep -q "differs from the stored MD5" "$work/err" \
  || fail "stored MD5 changed: message: $(cat "$work/err")"

# Not EWF, or cut before any media: refused with a clear message.
: >"$work/empty.E01"
head -c 65536 /dev/urandom >"$work/random.E01"
head -c 13 "$work/set/case.E01" >"$work/signature.E01"
head -c 4096 "$work/set/case.E01" >"$work/cut.E01"
for f in empty random signature cut; do
  for cmd in size verify; do
    if "$VPROBE" $cmd "ewf:$work/$f.E01" >"$work/out" 2>"$work/err"; then fail "$f: $cmd succeeded"; fi
    [ -s "$work/out" ] && fail "$f: $cmd printed $(cat "$work/out")"
    grep -Eq "Not an EVF evidence file|No media found in the EVF file" "$work/err" || fail "$f: message: $(cat "$work/err")"
  done
done

# The last segment cut in half: the media keeps its size, the lost tail reads
# as zeros, and verification fails.
copy half
lastsize=$(stat -c %s "$last")
head -c $((lastsize / 2)) "$last" >"$work/half/$(basename "$last")"
[ "$("$VPROBE" size "ewf:$work/half/case.E01" 2>"$work/err")" = "$size" ] || fail "half: size is not the media size"
grep -qi "set ends at media offset" "$work/err" || fail "half: the lost tail is not reported: $(cat "$work/err")"
rc=0
"$VPROBE" cat "ewf:$work/half/case.E01" >"$work/half.raw" 2>/dev/null || rc=$?
[ "$rc" = 1 ] || fail "half: cat exit $rc (the lost tail was written as zeros)"
[ "$(stat -c %s "$work/half.raw")" = "$size" ] || fail "half: cat is not the media size"
cmp -s -n 2097152 "$work/half.raw" "$work/media.raw" || fail "half: the first two segments' media differ"
[ "$(tail -c 4096 "$work/half.raw" | tr -d '\0' | wc -c)" = 0 ] || fail "half: the lost tail is not zeros"
if "$VPROBE" verify "ewf:$work/half/case.E01" >/dev/null 2>"$work/err"; then fail "half: verify succeeded"; fi

# A middle segment duplicated over the next one, or cut in half: the set
# reads to it and then zeros, ewfverify fails it, and cat writes the media
# size, says so and exits 1.
copy dup
cp "$work/dup/case.E02" "$work/dup/case.E03"
copy cut
head -c $(($(stat -c %s "$work/set/case.E02") / 2)) "$work/set/case.E02" >"$work/cut/case.E02"
for c in dup cut; do
  if ewfverify -q "$work/$c/case.E01" >/dev/null 2>&1; then fail "$c: ewfverify accepts the set"; fi
  rc=0
  "$VPROBE" cat "ewf:$work/$c/case.E01" >"$work/$c.raw" 2>"$work/err" || rc=$?
  [ "$rc" = 1 ] || fail "$c: cat exit $rc"
  grep -qi "set ends at media offset" "$work/err" && grep -q "bytes could not be read and were written as zeros" "$work/err" \
    || fail "$c: cat message: $(cat "$work/err")"
  [ "$(stat -c %s "$work/$c.raw")" = "$size" ] || fail "$c: cat is not the media size"
  # The media up to where the set ends, zeros after it.
  end=$(sed -n 's/.*set ends at media offset \([0-9,]*\) of.*/\1/p' "$work/err" | tr -d ,)
  [ -n "$end" ] && [ "$end" -ge 1000000 ] || fail "$c: the set ends at '$end'"
  cmp -s -n "$end" "$work/$c.raw" "$work/media.raw" || fail "$c: the media before the damage differs"
  [ "$(tail -c +$((end + 1)) "$work/$c.raw" | tr -d '\0' | wc -c)" = 0 ] || fail "$c: the rest is not zeros"
done

# A missing middle segment: one message, naming the missing file.
copy gap
rm "$work/gap/case.E02"
if "$VPROBE" size "ewf:$work/gap/case.E01" >/dev/null 2>"$work/err"; then fail "gap: size succeeded"; fi
grep -q "case.E02" "$work/err" || fail "gap: the missing file is not named: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" = 1 ] || fail "gap: more than one message: $(cat "$work/err")"
echo ok
