#!/bin/bash
# A set made by ewfacquire whose first segment's table section is damaged
# (an entry zeroed: its entries' checksum fails; its header changed: the
# header's checksum fails) while the table2 section that mirrors it is
# intact: the chunks are read through the mirror, "vprobe verify" gives the
# MD5 ewfverify computes over the undamaged set and exits 0, and a warning
# names the damaged table and the mirror. Both damaged: told, and the
# chunks the table no longer places read as zeros (verify exits 1).
# A middle segment whose table section's descriptor is zeroed: the walk goes
# on at its intact mirror and reads the later segments (verify exits 0,
# the damaged section named); both descriptors zeroed: the set is read up to
# the damaged section, which is named, never "cut short" (verify exits 1).
set -uo pipefail
command -v ewfacquire >/dev/null && command -v ewfverify >/dev/null || { echo "ewf-tools missing"; exit 77; }
VPROBE=${VPROBE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

head -c 3670016 /dev/urandom >"$work/media.raw"
mkdir "$work/set"
ewfacquire -u -q -t "$work/set/case" -f encase6 -c none -S 1048576 "$work/media.raw" >/dev/null 2>&1 ||
  { echo "FAIL ewfacquire"; exit 1; }
want=$(ewfverify -q "$work/set/case.E01" 2>/dev/null | sed -n 's/^MD5 hash calculated over data:[[:space:]]*//p' | tr a-f A-F)
[ -n "$want" ] || { echo "FAIL: no MD5 from ewfverify"; exit 1; }

# damage FILE WHAT...: changes the table (and table2) sections named.
damage() {
  python3 - "$@" <<'PY'
import struct, sys
path, whats = sys.argv[1], sys.argv[2:]
data = bytearray(open(path, "rb").read())
off = 13
done = set()
while off + 76 <= len(data):
    kind = bytes(data[off:off + 16]).rstrip(b"\0").decode()
    nxt = struct.unpack_from("<Q", data, off + 16)[0]
    for what in whats:
        section, part = what.split(":")
        if kind == section and what not in done:
            if part == "descriptor":
                data[off:off + 76] = bytes(76)                          # the section's descriptor
            elif part == "entry":
                data[off + 100 + 5 * 4:off + 100 + 6 * 4] = bytes(4)   # the sixth chunk's offset
            else:
                data[off + 76] ^= 0x01                                  # the entry count
            done.add(what)
    if kind in ("next", "done") or nxt <= off:
        break
    off = nxt
if done != set(whats):
    sys.exit("not found: %s" % (set(whats) - done))
open(path, "wb").write(data)
PY
}

for how in entry header both descriptor descriptors; do
  rm -rf "$work/$how"; cp -r "$work/set" "$work/$how"
  case $how in
    descriptor) damage "$work/$how/case.E02" table:descriptor || fail "$how: damage" ;;
    descriptors) damage "$work/$how/case.E02" table:descriptor table2:descriptor || fail "$how: damage" ;;
    entry) damage "$work/$how/case.E01" table:entry || fail "$how: damage" ;;
    header) damage "$work/$how/case.E01" table:header || fail "$how: damage" ;;
    both) damage "$work/$how/case.E01" table:entry table2:entry || fail "$how: damage" ;;
  esac
  rc=0
  out=$("$VPROBE" verify "ewf:$work/$how/case.E01" 2>"$work/$how.err") || rc=$?
  if [ $how = both ]; then
    [ "$rc" = 1 ] || fail "$how: verify exit $rc"
    grep -q "of $work/$how/case.E01 is damaged (its entries fail their checksum), and so is its mirror" "$work/$how.err" ||
      fail "$how: not told: $(cat "$work/$how.err")"
    continue
  fi
  if [ $how = descriptors ]; then
    [ "$rc" = 1 ] || fail "$how: verify exit $rc"
    grep -q "section at offset [0-9,]* of $work/$how/case.E02 is damaged" "$work/$how.err" ||
      fail "$how: the damaged section is not named: $(cat "$work/$how.err")"
    grep -q "cut short or not the next segment" "$work/$how.err" && fail "$how: told as a set cut short"
    continue
  fi
  [ "$rc" = 0 ] || fail "$how: verify exit $rc: $(cat "$work/$how.err")"
  [ "$out" = "$want" ] || fail "$how: verify gives $out, ewfverify over the undamaged set $want"
  if [ $how = descriptor ]; then
    grep -q "section at offset [0-9,]* of $work/$how/case.E02 is damaged (its descriptor fails its checksum): the walk goes on at the intact table2 section" \
      "$work/$how.err" || fail "$how: the damaged section is not named: $(cat "$work/$how.err")"
    "$VPROBE" cat "ewf:$work/$how/case.E01" 2>/dev/null | cmp -s - "$work/media.raw" || fail "$how: cat differs from the media"
    continue
  fi
  grep -q "The table section at offset [0-9,]* of $work/$how/case.E01 is damaged (.*): its chunks are read through its mirror, the table2 section at offset" \
    "$work/$how.err" || fail "$how: the mirror is not named: $(cat "$work/$how.err")"
  "$VPROBE" cat "ewf:$work/$how/case.E01" 2>/dev/null | cmp -s - "$work/media.raw" || fail "$how: cat differs from the media"
done
exit $failed
