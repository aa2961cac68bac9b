#!/bin/bash
# vprobe cat/read/size of plain and split raw images, checked against the
# bytes of the file itself (cmp) and against split(1)'s segment files.
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

img="$work/evidence.dd"
head -c 8388608 /dev/urandom >"$img"
size=8388608

# The same bytes split into 1,000,000-byte segments .001 .. .009.
mkdir "$work/parts"
split -b 1000000 -d -a 3 --numeric-suffixes=1 "$img" "$work/parts/evidence."
[ -f "$work/parts/evidence.009" ] && [ ! -e "$work/parts/evidence.010" ] || fail "unexpected split layout"

# A copy under a folder and file name with blanks and non-ASCII characters.
odd="$work/Beweis Ünïcødé 証拠/bild 1 (copy).dd"
mkdir "$(dirname "$odd")"
cp "$img" "$odd"

for src in "image:$img" "split:$work/parts/evidence.001" "image:$odd"; do
  cmp <("$VPROBE" cat "$src") "$img" || fail "cat $src differs"
  [ "$("$VPROBE" size "$src")" = "$size" ] || fail "size $src"
done

# expect SOURCE OFFSET LENGTH: vprobe read equals the file's bytes there.
expect() {
  local src=$1 off=$2 len=$3
  cmp <("$VPROBE" read "$src" "$off" "$len") <(tail -c +$((off + 1)) "$img" | head -c "$len") \
    || fail "read $src $off $len"
}
for src in "image:$img" "split:$work/parts/evidence.001"; do
  expect "$src" 0 4096
  expect "$src" 999990 20             # crosses the first segment boundary
  expect "$src" 1999000 655360        # a carver's block across a boundary
  expect "$src" $((size - 10)) 100    # runs past the end: the last 10 bytes
  for off in $size $((size + 1)); do  # at and past the end: nothing
    out=$("$VPROBE" read "$src" "$off" 10 | wc -c)
    [ "$out" -eq 0 ] || fail "read $src at $off gave $out bytes"
  done
done

# Failures exit 1 with a message.
for src in "image:$work/missing.dd" "split:$img" "ewf:$work/x.E01" "disk:/dev/null" "nokind"; do
  if "$VPROBE" size "$src" >/dev/null 2>"$work/err"; then fail "size $src succeeded"; fi
  [ -s "$work/err" ] || fail "no message for $src"
done
grep -q "x.E01" <("$VPROBE" cat "ewf:$work/x.E01" 2>&1 || true) || fail "ewf message"
# A device that cannot be opened: one message, naming it.
if "$VPROBE" size "disk:$work/no-such-device" >/dev/null 2>"$work/err"; then fail "size of a missing device succeeded"; fi
[ "$(wc -l <"$work/err")" = 1 ] && grep -q "no-such-device" "$work/err" || fail "device message: $(cat "$work/err")"
echo ok
