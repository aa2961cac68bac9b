#!/bin/bash
# A split raw image whose middle segment is short (cut to 1,000 bytes of
# 1 MiB) or empty: vprobe cat gives the image with the missing bytes as
# zeros, every later byte at its own offset, says so on standard error and
# exits 1; the SQLite carver finds the record past the short segment at its
# true offset and counts the unreadable range.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
gen="${VT_SOURCE_DIR:-.}/tools/fixtures/make_carve_image.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" HOME="$work"

img="$work/img.raw"
python3 "$gen" "$img"
seg=1048576
# The record the oracle places past the second segment.
far=$(python3 -c "
import json, sys
print(min(c['ofs'] for c in json.load(open(sys.argv[1]))['cells'] if c['ofs'] >= 2 * $seg))" "$img.json")
[ "$far" = 2105236 ] || fail "the fixture's record past 2 MiB is at $far"
"$VPROBE" carve "image:$img" --case "$work/whole.oxsdb" --step 512 >/dev/null
command -v sqlite3 >/dev/null || skip "sqlite3 not installed"
late() { sqlite3 "$1" "select ofs, time, author, Message from messages where ofs >= $((2 * seg)) order by ofs"; }
[ -n "$(late "$work/whole.oxsdb")" ] || fail "the whole image carves nothing past 2 MiB"

for keep in 1000 0; do
  d="$work/split$keep"
  mkdir "$d"
  split -b $seg -d -a 3 --numeric-suffixes=1 "$img" "$d/img."
  [ -f "$d/img.004" ] || fail "unexpected split layout"
  truncate -s $keep "$d/img.002"
  # The image with the bytes the cut took as zeros.
  python3 - "$img" "$work/expect$keep" $((seg + keep)) $((2 * seg)) <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
lo, hi = int(sys.argv[3]), int(sys.argv[4])
b[lo:hi] = bytes(hi - lo)
open(sys.argv[2], 'wb').write(b)
PY
  rc=0
  "$VPROBE" cat "split:$d/img.001" >"$work/cat$keep" 2>"$work/cat$keep.err" || rc=$?
  [ "$rc" = 1 ] || fail "cut to $keep: cat exit $rc"
  cmp -s "$work/cat$keep" "$work/expect$keep" || fail "cut to $keep: cat is not the image with the cut bytes zeroed"
  grep -q "img.002 holds $keep bytes" "$work/cat$keep.err" || fail "cut to $keep: no warning: $(cat "$work/cat$keep.err")"
  grep -q "$((seg - keep)) bytes could not be read" "$work/cat$keep.err" \
    || fail "cut to $keep: the zero-filled bytes are not counted: $(cat "$work/cat$keep.err")"

  # The bytes the set lacks are not read: the carve is read in part (exit 1).
  rc=0
  out=$("$VPROBE" carve "split:$d/img.001" --case "$work/c$keep.oxsdb" --step 512 2>"$work/carve$keep.err") || rc=$?
  [ "$rc" = 1 ] || fail "cut to $keep: carve exit $rc"
  case "$out" in *" unreadable=1 bytes=$((seg - keep))") ;; *) fail "cut to $keep: carve summary: $out" ;; esac
  [ "$(late "$work/c$keep.oxsdb")" = "$(late "$work/whole.oxsdb")" ] \
    || fail "cut to $keep: records past the cut: $(late "$work/c$keep.oxsdb")"
  sqlite3 "$work/c$keep.oxsdb" "select ofs from messages" | grep -qx "$far" || fail "cut to $keep: no record at $far"
done
echo ok
