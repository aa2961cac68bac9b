#!/bin/bash
# Small records (tables of 2 to 6 columns, UTF-8 and UTF-16, pages of 1024
# and 4096 bytes, 10% and 50% deleted) recovered through vprobe: at least 90%
# of the deleted rows whose bytes survive come back with every surviving field
# exact, and no non-live row is misaligned (equal to no row ever written).
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(python3 "$VT_SOURCE_DIR/tools/fixtures/small_records_truth.py" run --quick --vprobe "$VPROBE" --work "$work" 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: small records truth run" >&2; exit 1; }
