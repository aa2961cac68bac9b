#!/bin/bash
# Deleted records among the traces of later writes, recovered through vprobe
# and compared with every row version ever written:
#   freeblock_shapes.py   merged freeblocks whose first cell is followed by
#                         a stale block header or a cut-off cell, later cells
#                         and block headers among a freed record's last
#                         fields, a last field equal to the next row's
#                         id: the freed row comes back, no wrong row;
#   batch_update_truth.py ci   a chat table edited and purged in batches
#                         (and edit-heavy UTF-16 ones, whose old versions
#                         keep freed cells with longer keys than a block
#                         header takes and record headers later cells took):
#                         no recovered row that equals no version ever
#                         written, >= 90% of the surviving deleted messages
#                         exact;
#   batch_update_truth.py run (one 20000-message setting)   edits stacked
#                         later versions of a row at the end of one free
#                         block, each cutting the one before off inside its
#                         record header, all ending at the page's end: no
#                         freed record keeps their bytes as its last fields.
#   batch_update_truth.py run (4000 messages, UTF-16be, 512-byte pages,
#                         seed 1): a freed overflow cell's block header over
#                         a record's last bytes, proven by the record header
#                         behind it, whose cell spilled to overflow pages;
#                         (UTF-8, seed 5): a block header that took a freed
#                         record's header length, its block merged with the
#                         next freed cell, proven by the record ending where
#                         that cell stands whole.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for tool in freeblock_shapes.py "batch_update_truth.py ci" \
  "batch_update_truth.py run --messages 20000 --updates 300 --page-size 1024 --encoding UTF-8 --seed 3" \
  "batch_update_truth.py run --messages 4000 --updates 300 --page-size 512 --encoding UTF-16be --seed 1" \
  "batch_update_truth.py run --messages 4000 --updates 300 --page-size 512 --encoding UTF-8 --seed 5"; do
  dir="$work/${tool// /_}"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  out=$(python3 "$VT_SOURCE_DIR/tools/fixtures/"$tool --vprobe "$VPROBE" --work "$dir" 2>&1)
  status=$?
  echo "== $tool"
  echo "$out"
  [ $status -eq 0 ] || { echo "FAIL: $tool" >&2; failed=1; }
done
exit $failed
