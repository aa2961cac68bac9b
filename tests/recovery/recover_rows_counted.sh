#!/bin/bash
# `vprobe recover` tells the rows the working tables took: a record read
# twice from the same bytes (the working table ignores the second) is not
# counted again. rows= must equal the rows of every working table.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
truth="$VT_SOURCE_DIR/tools/fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
configs=(
  "p1024-partial --page-size 1024 --encoding utf8 --deletes random --rows 2000 --seed 12"
  "p4096-overflow --page-size 4096 --encoding utf16le --deletes range --overflow --seed 3"
)
for c in "${configs[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  name=$1; shift
  mkdir -p "$work/out-$name"
  python3 "$truth" generate --out "$work/$name" "$@" >/dev/null || { echo "$name: generator failed"; status=1; continue; }
  line=$("$VPROBE" recover "$work/$name/main.db" --out "$work/out-$name") || { echo "$name: vprobe failed"; status=1; continue; }
  told=$(echo "$line" | sed -n 's/.* rows=\([0-9]*\) .*/\1/p')
  held=$(python3 - "$work/out-$name/main.db.temp" <<'PY'
import sqlite3, sys
c = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
names = [r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%'")]
print(sum(c.execute('SELECT count(*) FROM "%s"' % n).fetchone()[0] for n in names))
PY
)
  if [ "$told" != "$held" ]; then
    echo "$name: rows=$told told, the working tables hold $held"
    status=1
  else
    echo "$name: rows=$told"
  fi
done
exit $status
