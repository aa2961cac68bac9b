#!/bin/bash
# Which table a recovered row lands in (tools/fixtures/table_ties_truth.py,
# small sizes): four tables of one shape, a dropped table beside an ALTERed
# one and one of its shape, overflowing messages written over freed
# overflow pages, five-integer tables, UPDATE-heavy and edit-heavy UTF-16
# tables, one column of mixed storage classes, a WITHOUT ROWID table. Every
# non-live row must equal a row that ever existed in its own table, or be
# labelled a copy of one of its live rows, or name the tables its bytes
# leave open ("table uncertain: ...").
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# The quick set, then full-size runs whose pages keep old freeblock
# headers chained to each other (an UPDATE-heavy table, edit-heavy UTF-16
# text on 512- and 1024-byte pages): a record's last bytes taken by such a
# header, or by a freed cell whose short key left the block header its
# record header's length (seeds 6 and 21). Later versions of a row
# stacked at the end of one free block, each cutting the one before off
# inside its key or record header, all ending at one byte: the older
# record they were written over keeps none of their bytes (updates seeds 6
# and 150, utf16 seeds 65 and 88). Old headers whose next block is gone:
# one the cell the unallocated gap gave next ends the block of (updates
# 49, utf16 114), ones that end where another old header naming the same
# block begins (utf16 24), one whose freed record's header length it took
# and that ends where a cell stands whole (utf16 83). Then a leaf cell left
# on a page that became interior, whose byte before reads as a longer
# record that holds it.
for set in "quick" "updates --seeds 3,6,49,150" "utf16 --seeds 3,6,21,24,65,83,88,114" "ints --seeds 45"; do
  # shellcheck disable=SC2086
  out=$(python3 "$VT_SOURCE_DIR/tools/fixtures/table_ties_truth.py" $set --vprobe "$VPROBE" --work "$work" 2>&1)
  status=$?
  echo "$out"
  [ $status -eq 0 ] || { echo "FAIL: table ties truth: $set" >&2; failed=1; }
done
exit $failed
