#!/bin/bash
# A set of 780 segment files (E01 ... EZZ, FAA ... FAE), more than an open-file
# limit of 64 allows at once: vprobe reads it as its media and its MD5
# matches. The set comes from the committed generator; ewfverify checks the
# generator's output when it is installed.
set -euo pipefail
VPROBE=${VPROBE:?}
SRC=${VT_SOURCE_DIR:-.}
command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

md5=$(python3 "$SRC/tools/fixtures/make_ewf_set.py" "$work/many" 780)
[ -f "$work/many.FAE" ] && [ ! -f "$work/many.FAF" ] || fail "generator did not write 780 segments"
if command -v ewfverify >/dev/null; then
  ewfverify -q "$work/many.E01" 2>&1 | grep -q "SUCCESS" || fail "ewfverify rejects the generated set"
fi
(
  ulimit -n 64
  "$VPROBE" cat "ewf:$work/many.E01" | cmp -s - "$work/many.raw" || fail "cat differs from the media"
  [ "$("$VPROBE" size "ewf:$work/many.E01")" = "$(stat -c %s "$work/many.raw")" ] || fail "size"
  [ "$("$VPROBE" verify "ewf:$work/many.E01")" = "$md5" ] || fail "verify"
  "$VPROBE" cat "ewf:$work/many.EZZ" | cmp -s - "$work/many.raw" || fail "set chosen by its 775th file"
)
echo ok
