#!/bin/bash
# A raw image attached read-only as a loop device, with 512- and 4096-byte
# logical sectors, reads through the disk source exactly as the image reads,
# and its size is what the kernel reports. Skipped (77) where loop devices
# cannot be attached.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
command -v losetup >/dev/null && command -v blockdev >/dev/null || skip "losetup/blockdev not installed"
[ "$(id -u)" = 0 ] || skip "attaching loop devices needs root"

work=$(mktemp -d)
attached=()
cleanup() {
    for dev in "${attached[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# 3 MiB and two 4 KiB blocks: not a multiple of the 640 KiB carving block.
img="$work/img.raw"
python3 -c "import os,sys; sys.stdout.buffer.write(os.urandom(3*1048576 + 8192))" >"$img"
before=$(md5sum <"$img")

fail() { echo "FAIL: $*" >&2; exit 1; }

for bs in 512 4096; do
    dev=$(losetup -f --show -r -b "$bs" "$img" 2>"$work/err") || skip "losetup refused: $(cat "$work/err")"
    attached+=("$dev")
    [ "$(blockdev --getss "$dev")" = "$bs" ] || fail "$dev sector size is not $bs"

    want=$(blockdev --getsize64 "$dev")
    got=$("$VPROBE" size "disk:$dev")
    [ "$got" = "$want" ] || fail "size $got, blockdev says $want (sector $bs)"

    "$VPROBE" cat "disk:$dev" | cmp - "$img" || fail "cat differs from the image (sector $bs)"

    # Ranges inside a sector, across sectors, and at the end of the device.
    size=$want
    while read -r off len; do
        "$VPROBE" read "disk:$dev" "$off" "$len" >"$work/got"
        expect=$(( off >= size ? 0 : (off + len > size ? size - off : len) ))
        tail -c +$(( off + 1 )) "$img" | head -c "$expect" >"$work/want" || true
        cmp "$work/got" "$work/want" || fail "read $off $len (sector $bs)"
        [ "$(stat -c %s "$work/got")" = "$expect" ] || fail "read $off $len gave the wrong count (sector $bs)"
    done <<EOF
1000 100
4090 20
0 512
$(( size - 100 )) 512
$(( size - 1 )) 1
$size 512
$(( size + 1 )) 512
EOF

    # The picker lists the attached device as a whole disk of that size.
    printf '%s\t%s\tPhysical Device\t%s\n' "$dev" "$(basename "$dev")" "$size" >"$work/row"
    "$VPROBE" devices >"$work/devices"
    grep -qxF -f "$work/row" "$work/devices" || fail "devices does not list $dev"

    losetup -d "$dev"
    attached=()
done

[ "$(md5sum <"$img")" = "$before" ] || fail "the image changed"
echo "OK"
