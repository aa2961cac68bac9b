#!/bin/bash
# A split raw image (made by split) whose segments before the last differ in
# length: the first cut short or empty, or a middle one grown. The length most
# of them share rules (the longest on a tie): a shorter segment's lack reads as
# zeros, a longer one's extra bytes are not read as the next segment's, both
# warned with their offsets at the open; vprobe cat gives every byte at its own
# offset and exits 1; the carver warns and finds the records past the odd
# segment at their true offsets. The segment files are not changed.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
command -v sqlite3 >/dev/null || skip "sqlite3 not installed"
gen="${VT_SOURCE_DIR:-.}/tools/fixtures/make_carve_image.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" HOME="$work"

img="$work/img.raw"
python3 "$gen" "$img"
seg=1048576
far=2105236  # a record the fixture places past the second segment
"$VPROBE" carve "image:$img" --case "$work/whole.oxsdb" --step 512 >/dev/null
late() { sqlite3 "$1" "select ofs, time, author, Message from messages where ofs >= $((2 * seg)) order by ofs"; }
[ -n "$(late "$work/whole.oxsdb")" ] || fail "the whole image carves nothing past 2 MiB"

# name | segment file | change | expected warning | zeroed range lo hi
cases=(
  "first cut|img.001|truncate -s 1000|img.001 holds 1000 bytes, short of the segment length $seg; evidence ofs=1000 len=$((seg - 1000)) is read as zeros|1000 $seg"
  "first empty|img.001|truncate -s 0|img.001 holds 0 bytes, short of the segment length $seg; evidence ofs=0 len=$seg is read as zeros|0 $seg"
  "middle grown|img.002|grow 4096|img.002 holds $((seg + 4096)) bytes, longer than the segment length $seg; its last 4096 bytes are not read (the next segment begins at evidence ofs=$((2 * seg)))|0 0"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name file change warning range <<<"$c"
  n=$((n + 1))
  d="$work/s$n"
  mkdir "$d"
  split -b $seg -d -a 3 --numeric-suffixes=1 "$img" "$d/img."
  [ -f "$d/img.004" ] || fail "unexpected split layout"
  case "$change" in
    truncate*) truncate -s "${change#truncate -s }" "$d/$file" ;;
    grow*) head -c "${change#grow }" /dev/urandom >>"$d/$file" ;;
  esac
  sums=$(cd "$d" && md5sum img.*)
  read -r lo hi <<<"$range"
  python3 - "$img" "$work/expect$n" "$lo" "$hi" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
lo, hi = int(sys.argv[3]), int(sys.argv[4])
b[lo:hi] = bytes(hi - lo)
open(sys.argv[2], 'wb').write(b)
PY
  rc=0
  "$VPROBE" cat "split:$d/img.001" >"$work/cat$n" 2>"$work/cat$n.err" || rc=$?
  [ "$rc" = 1 ] || fail "$name: cat exit $rc"
  cmp -s "$work/cat$n" "$work/expect$n" || fail "$name: cat does not give each byte at its offset"
  grep -qF "$warning" "$work/cat$n.err" || fail "$name: no warning: $(cat "$work/cat$n.err")"
  grep -q "1 segment files differ from the segment length" "$work/cat$n.err" \
    || fail "$name: cat does not say why it is incomplete: $(cat "$work/cat$n.err")"

  # A segment of another length is not read whole: the carve is read in part (exit 1).
  rc=0
  "$VPROBE" carve "split:$d/img.001" --case "$work/c$n.oxsdb" --step 512 >/dev/null 2>"$work/carve$n.err" || rc=$?
  [ "$rc" = 1 ] || fail "$name: carve exit $rc"
  grep -qF "$warning" "$work/carve$n.err" || fail "$name: carve does not warn: $(cat "$work/carve$n.err")"
  [ "$(late "$work/c$n.oxsdb")" = "$(late "$work/whole.oxsdb")" ] \
    || fail "$name: records past the odd segment: $(late "$work/c$n.oxsdb" | head -3)"
  sqlite3 "$work/c$n.oxsdb" "select ofs from messages" | grep -qx "$far" || fail "$name: no record at $far"
  [ "$(cd "$d" && md5sum img.*)" = "$sums" ] || fail "$name: the segment files changed"
done
echo ok
