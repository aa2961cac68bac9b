#!/bin/bash
# Small records recovered through vprobe, each set checked against what was
# written (tools/fixtures/small_records_truth.py):
#   run      tables of 2 to 6 columns, UTF-8 and UTF-16, pages of 1024 and
#            4096 bytes, 10% and 50% deleted: at least 90% of the deleted rows
#            whose bytes survive come back with every surviving field exact;
#   shapes   indexes on every table, never-written tables beside written ones,
#            stale cell-pointer arrays: no row in a table that never held one;
#   utf16    Han with a zero low byte, Hangul and Cyrillic after Latin: at
#            least 90% of the surviving deleted texts exact;
#   overflow records of 1 to 6 KB over overflow pages: at least 95% of the
#            surviving deleted ones exact.
#   shapes --only cross --seed 4: index cells left on a freed page of the
#            index beside the never-written table of their shape.
#   run --seed 2 --only p1024-UTF-16le-300-50%: an old block header over a
#            freed record's last bytes, its next block gone, proven by the
#            serial types of the five-column record freed behind it.
#   run --seed 4 --only p4096-UTF-16le-300-50%: a 9-byte block read inside
#            a stale cell that stands whole in the gap and ends where the
#            block ends, as a freed record of `pair (k INT, label TEXT)` whose
#            first serial type the block header took: no row (k is no rowid
#            alias; its length would come from the block's end alone).
# No set may have a misaligned row (equal to no row ever written).
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for set in "run --quick" "shapes --quick" "utf16 --quick" "overflow" "shapes --quick --only cross --seed 4" \
  "run --seed 2 --only p1024-UTF-16le-300-50%" "run --seed 4 --only p4096-UTF-16le-300-50%"; do
  dir="$work/${set// /_}"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  out=$(python3 "$VT_SOURCE_DIR/tools/fixtures/small_records_truth.py" $set --vprobe "$VPROBE" \
    --work "$dir" 2>&1)
  status=$?
  echo "== $set"
  echo "$out"
  [ $status -eq 0 ] || { echo "FAIL: small records truth set: $set" >&2; failed=1; }
done
exit $failed
