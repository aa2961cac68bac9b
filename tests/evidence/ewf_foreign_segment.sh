#!/bin/bash
# Two acquisitions by ewfacquire of different media with the same layout,
# each carrying its own set identifier; one middle segment of the first set
# replaced by the same-numbered segment of the second. That segment's bytes
# are not read as this evidence: they read as zeros, the file is named on
# standard error, "vprobe cat" and "vprobe verify" exit 1 (ewfverify fails
# too). The other segments read as the media. Without identifiers (all
# zeros, as this ewfacquire writes them) a segment whose media values differ
# is refused the same way. A set cut short names the segment it ends in.
set -uo pipefail
command -v ewfacquire >/dev/null && command -v ewfverify >/dev/null || { echo "ewf-tools missing"; exit 77; }
VPROBE=${VPROBE:?}
gen="${VT_SOURCE_DIR:-.}/tools/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

seg=1048576
size=$((3 * seg + 65536))
for x in a b; do
  head -c $size /dev/urandom >"$work/$x.raw"
  mkdir "$work/$x"
  ewfacquire -u -q -t "$work/$x/case" -f encase6 -c none -S $seg "$work/$x.raw" >/dev/null 2>&1 || { echo "FAIL ewfacquire"; exit 1; }
done
[ -f "$work/a/case.E03" ] || { echo "FAIL: fewer than 3 segments"; exit 1; }
python3 "$gen/ewf_set_identifier.py" 11111111222233334444555555555555 "$work"/a/case.E* || exit 1
python3 "$gen/ewf_set_identifier.py" 66666666777788889999aaaaaaaaaaaa "$work"/b/case.E* || exit 1
ewfverify -q "$work/a/case.E01" >/dev/null 2>&1 || fail "ewfverify refuses the set with its identifier"
out=$("$VPROBE" cat "ewf:$work/a/case.E01" 2>"$work/err" | md5sum) || true
[ "$out" = "$(md5sum <"$work/a.raw")" ] || fail "the set with its identifier does not read as its media: $(cat "$work/err")"

# check NAME WHY: set $work/NAME reads its segment 2 as zeros, names it, cat
# and verify exit 1, the rest reads as the media.
check() {
  local name=$1 why=$2 rc
  if ewfverify -q "$work/$name/case.E01" >/dev/null 2>&1; then fail "$name: ewfverify accepts the set"; fi
  rc=0
  "$VPROBE" cat "ewf:$work/$name/case.E01" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  [ "$rc" = 1 ] || fail "$name: cat exit $rc"
  grep -qi "segment file $work/$name/case.E02 belongs to another acquisition.*$why" "$work/$name.err" ||
    fail "$name: the foreign segment is not named: $(head -c 2000 "$work/$name.err")"
  [ "$(stat -c %s "$work/$name.out")" = $size ] || fail "$name: cat wrote $(stat -c %s "$work/$name.out") bytes"
  # Segment 2 holds the media from the end of segment 1's chunks: find the
  # zeros there and the media everywhere else.
  python3 - "$work/$name.out" "$work/a.raw" <<'PY' || fail "$name: bytes differ from the expectation"
import sys
got = open(sys.argv[1], "rb").read()
want = open(sys.argv[2], "rb").read()
zero = [i for i in range(0, len(got), 32768) if got[i:i + 32768] != want[i:i + 32768]]
assert zero, "nothing differs: the other acquisition's segment was read as this one"
lo, hi = zero[0], zero[-1] + 32768
assert got[lo:hi] == bytes(hi - lo), "the foreign segment's place does not read as zeros"
assert hi - lo < len(got) // 2, "more than the segment differs"
PY
  rc=0
  "$VPROBE" verify "ewf:$work/$name/case.E01" >/dev/null 2>"$work/$name.verr" || rc=$?
  [ "$rc" = 1 ] || fail "$name: verify exit $rc"
  grep -q "case.E02 belongs to another acquisition" "$work/$name.verr" || fail "$name: verify does not name the segment"
}

cp -r "$work/a" "$work/swapped"
cp "$work/b/case.E02" "$work/swapped/case.E02"
check swapped "set identifier 66666666777788889999aaaaaaaaaaaa is not the first segment's"

# Without identifiers: another acquisition whose media is one chunk longer.
mkdir "$work/c" "$work/plain"
head -c $((size + 32768)) /dev/urandom >"$work/c.raw"
ewfacquire -u -q -t "$work/c/case" -f encase6 -c none -S $seg "$work/c.raw" >/dev/null 2>&1 || { echo "FAIL ewfacquire"; exit 1; }
ewfacquire -u -q -t "$work/plain/case" -f encase6 -c none -S $seg "$work/a.raw" >/dev/null 2>&1 || { echo "FAIL ewfacquire"; exit 1; }
cp -r "$work/plain" "$work/other"
cp "$work/c/case.E02" "$work/other/case.E02"
check other "media values differ"

# A set cut in its middle segment names the file it ends in.
cp -r "$work/plain" "$work/cut"
truncate -s 500000 "$work/cut/case.E02"
rc=0
"$VPROBE" cat "ewf:$work/cut/case.E01" >/dev/null 2>"$work/cut.err" || rc=$?
[ "$rc" = 1 ] || fail "cut: cat exit $rc"
grep -q "ends in .*$work/cut/case.E02" "$work/cut.err" || fail "cut: the segment is not named: $(head -c 2000 "$work/cut.err")"
exit $failed
