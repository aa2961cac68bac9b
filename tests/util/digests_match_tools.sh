#!/bin/bash
# vprobe md5 equals md5sum (upper-cased) and vprobe adler32 equals zlib's
# adler32 for files around the 64-byte block and padding boundaries.
set -euo pipefail
command -v md5sum >/dev/null || exit 77
command -v python3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for size in 0 1 55 56 63 64 65 119 120 5553 1048576; do
  f="$work/f$size"
  head -c "$size" /dev/urandom >"$f"
  want=$(md5sum "$f" | cut -d' ' -f1 | tr a-f A-F)
  got=$("$VPROBE" md5 "$f")
  [ "$got" = "$want" ] || { echo "md5 of $size bytes: vprobe $got, md5sum $want"; fail=1; }
  echo "$("$VPROBE" adler32 "$f") $f" >>"$work/adler"
done
python3 - "$work/adler" <<'PY' || fail=1
import sys, zlib
bad = 0
for line in open(sys.argv[1]):
    got, path = line.split(" ", 1)
    want = zlib.adler32(open(path.strip(), "rb").read())
    if int(got) != want:
        print(f"adler32 of {path.strip()}: vprobe {got}, zlib {want}")
        bad = 1
sys.exit(bad)
PY
# A file that cannot be read is an error, not a digest.
if "$VPROBE" md5 "$work/missing" >/dev/null 2>&1; then echo "md5 of a missing file succeeded"; fail=1; fi
exit $fail
