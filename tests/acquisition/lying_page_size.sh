#!/usr/bin/env bash
# A header whose page size lies about 4096-byte pages with 251 reserved
# bytes: no page size at all (0, 256, 3072, 65535) or another one (512, 2048,
# 8192, 65536). The recovery reads the file at the size its pages parse at
# and gets every live row. Where the schema b-tree parses at two sizes (a
# schema row that fills page 1 at 4096 and spills at 1024), the size whose
# first table's root page parses too is used and the warning names both.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3
python3 "$gen/make_pagesize_fixtures.py" "$work/fx" >/dev/null || fail "fixtures"

while read -r name header live; do
  db="$work/fx/$name"
  out="$work/out-$name"
  "$VPROBE" recover "$db" --out "$out" >"$work/log" 2>&1
  status=$?
  [ $status -eq 0 ] || { fail "$name (header $header): exit $status: $(tail -3 "$work/log")"; continue; }
  got=$(sqlite3 "$out/$name.temp" "select count(*) from NOTES where oxIsLive = 'True'" 2>&1)
  [ "$got" = "$live" ] || fail "$name (header $header): $got live rows, $live written"
  grep -q "The database .*4096, which is used\|and 4096 is used" "$work/log" ||
    fail "$name: the size used is not said: $(grep ReadHeader "$work/log")"
  case $name in
    wide-*) grep -q "parses at 1024 and at 4096, and 4096 is used" "$work/log" ||
              fail "$name: both sizes not named: $(grep ReadHeader "$work/log")" ;;
  esac
done < <(python3 - "$work/fx/oracle.json" <<'PY'
import json, sys
for name, info in json.load(open(sys.argv[1])).items():
    if "header_page_size" in info:
        print(name, info["header_page_size"], info["live_rows"])
PY
)
exit $failed
