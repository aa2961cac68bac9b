#!/bin/bash
# Rows with a certain source hold only what a row held. Small-page databases
# whose every row version is known (tools/fixtures/row_versions_truth.py),
# with secure delete switched on and off between statements and pages that
# change role (a leaf freed and taken back as an interior page), recovered
# with `vprobe recover`; every row of the working database is judged against
# the versions: a field under a block header that secure delete left (its
# block zeroed behind it) or under a cell written later is no field of the
# record, on leaf and interior pages alike; a freed record of a text key
# whose first serial type its block header took, and whose block's end later
# cells or a later block header took, is no row read to fill what is left
# (the churn sets); a BLOB whose last bytes hold a later block's header and
# the zeros secure delete left behind it, past the record's end, is no
# certain field (one 25: NULL, or its source names it uncertain). Typed tables rewritten in place (typed): a cell a later
# one cut off at its block's end keeps its own key and record header, and
# is no freed record read with its first bytes taken for a block header.
# Tables and indexes made and dropped in UTF-16 (schema): a schema record's
# bytes, freed or live, are no row of a table read out of step with them.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
truth="$VT_SOURCE_DIR/tools/fixtures/row_versions_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for c in "one 27 512" "one 23 512" "one 25 512" "rivals 15 512" "rivals 14 512" "churn:UTF-8:none 6 512" "churn:UTF-8:full 7 1024" \
  "churn:UTF-16le:full 7 1024" "typed 2 512" "schema:UTF-16be 2 512" "schema:UTF-16le 4 512" \
  "schema:UTF-16le 4 1024"; do
  set -- $c
  d="$work/$1-$2-$3"
  python3 "$truth" make "$1" "$2" "$3" "$d" || { echo "$c: generator failed"; status=1; continue; }
  "$VPROBE" recover "$d/main.db" --out "$d-out" >/dev/null 2>"$d/err" || { echo "$c: vprobe failed: $(tail -2 "$d/err")"; status=1; continue; }
  python3 "$truth" check "$d" "$d-out/main.db.temp" >"$d/report" || status=1
  sed "s/^/$c: /" "$d/report"
done
exit $status
