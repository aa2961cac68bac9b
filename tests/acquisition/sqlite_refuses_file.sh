#!/usr/bin/env bash
# A main.db whose header SQLite refuses ("file is not a database",
# "malformed") is still searched page by page by "Open Skype main.DB" and
# "vprobe recover", but SQLite's verdict is damage: each run exits 1, says
# the file was read in part on standard error, and the case's history says
# "Imported in part". The sound file beside them gives exit 0 and no such
# line (no false alarm); a header whose page size lies is told on its own
# (lying_page_size). Each line: a name, the header byte flipped, the bit.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

python3 "$gen/make_skype_maindb.py" --out "$work/sound.db" --messages 300 >/dev/null || { echo "FAIL generator"; exit 1; }
while IFS='|' read -r name offset bit; do
  [ -n "$name" ] || continue
  d="$work/$name"
  mkdir -p "$d/ev" "$d/out"
  python3 - "$work/sound.db" "$d/ev/main.db" "$offset" "$bit" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
if sys.argv[3] != "-":
    data[int(sys.argv[3])] ^= 1 << int(sys.argv[4])
open(sys.argv[2], "wb").write(data)
PY
  verdict=$(sqlite3 "file:$d/ev/main.db?immutable=1" 'PRAGMA quick_check' 2>&1 | head -1)
  before=$(md5sum <"$d/ev/main.db")
  "$VPROBE" mkcase "$d/out/o.oxsdb" >/dev/null
  orc=0
  (cd "$d/out" && "$VPROBE" open-maindb "$d/ev/main.db" --case o.oxsdb) >/dev/null 2>"$d/ostderr" || orc=$?
  rrc=0
  "$VPROBE" recover "$d/ev/main.db" --out "$d/out/rec" >/dev/null 2>"$d/rstderr" || rrc=$?
  [ "$(md5sum <"$d/ev/main.db")" = "$before" ] || fail "$name: the evidence changed"
  history=$(sqlite3 -readonly "$d/out/o.oxsdb" "select Data from Logs")
  if [ "$name" = sound ]; then
    [ "$verdict" = ok ] || fail "sound: SQLite's check fails: $verdict"
    [ "$orc/$rrc" = 0/0 ] || fail "sound: exit $orc/$rrc: $(cat "$d/ostderr" "$d/rstderr")"
    ! grep -q "Imported in part" <<<"$history" || fail "sound: the history says the import went in part"
    continue
  fi
  [ "$verdict" != ok ] || fail "$name: SQLite reads the file: the fixture is not damaged"
  [ "$orc" = 1 ] || fail "$name: open-maindb exit $orc: $(cat "$d/ostderr")"
  [ "$rrc" = 1 ] || fail "$name: recover exit $rrc: $(cat "$d/rstderr")"
  grep -q "imported in part" "$d/ostderr" || fail "$name: open-maindb does not say the file was read in part"
  grep -q "read in part" "$d/rstderr" || fail "$name: recover does not say the file was read in part"
  grep -q "Imported in part: " <<<"$history" || fail "$name: the history does not say the import went in part"
done <<EOF
sound|-|0
magic|10|0
page count beyond the file|28|0
EOF
exit $failed
