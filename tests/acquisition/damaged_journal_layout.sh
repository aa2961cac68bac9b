#!/usr/bin/env bash
# Hot journals made by SQLite, then damaged in their layout (a header that
# lost its first byte where the rollback it ends leaves a malformed tree, or
# its magic, a sector size that places the records
# elsewhere, a record naming a page past the original size, a cut at a
# segment's end whose rollback fails SQLite's quick check): the plain import
# fails with the byte, nothing put in place; the recovery warns.
# The evidence's MD5 never changes.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 mkfifo
. "$src_dir/tests/support/damaged_side_files.bash"

# A transaction that rebuilt the tree: a rollback stopping short leaves it malformed.
reshaped="$work/reshaped"
mkdir -p "$reshaped"
python3 "$gen/make_skype_maindb.py" --out "$reshaped/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$reshaped/main.db" --reshape >/dev/null

# ---- damaged hot journals ----
damaged_journal journal-magic 2
damaged_journal journal-sector 1024
damaged_journal journal-sector 4096
damaged_journal journal-page 1 1 99999
damaged_journal journal-end 2

# ---- a hot journal whose magic is damaged: SQLite takes it for hot and rolls nothing back ----
for at in 0 7; do
  d="$work/magic$at"
  mkdir -p "$d/ev" "$d/out"
  cp "$base"/main.db* "$d/ev/"
  python3 -c 'import sys; p, at = sys.argv[1], int(sys.argv[2]); b = bytearray(open(p, "rb").read()); b[at] ^= 1; open(p, "wb").write(b)' \
    "$d/ev/main.db-journal" "$at"
  want="the rollback journal $d/ev/main.db-journal is damaged at byte 0 (its header): the committed state is unknown"
  before=$(md5sum "$d/ev"/*)
  job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
  [ "$rc" = 1 ] && grep -qF "$want" "$d/stderr" || fail "journal magic byte $at: job exit $rc: $(cat "$d/stderr")"
  [ ! -e "$d/out/c.oxsdb" ] && [ ! -e "$d/out/r.htm" ] || fail "journal magic byte $at: a case or report was put in place"
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || rc=$?
  [ "$rc" = 1 ] && grep -qF "$want" "$d/vstderr" || fail "journal magic byte $at: vprobe import exit $rc: $(cat "$d/vstderr")"
  [ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "journal magic byte $at: the evidence changed"
done

echo ok
