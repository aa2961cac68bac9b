#!/usr/bin/env bash
# A source that ends early while it is read is a reading in part, told like a
# missing segment: a raw image, the last file of a split image and an image
# of .dbb records, each cut between the carve's open and its first read (the
# run held at its pause point), carve what the cut left, exit 1, name the
# file and the bytes not read on standard error, in the case history and on
# the report's first page, and count those bytes in the summary line. A split
# image with a missing segment and an EWF set whose last segment is cut count
# the bytes they lack in the summary too.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 mkfifo

. "$src_dir/tests/support/told_in_part.bash"

python3 "$gen/make_carve_image.py" "$work/img.raw" >/dev/null || { echo "FAIL generator"; exit 1; }
# Fifteen .dbb user records, one after the other.
python3 - "$work/dbb.json" <<'PY'
import json, sys
users = [{"kind": "user", "fields": {"SkypeName": "user%d" % i, "city": "Vigo"}} for i in range(15)]
json.dump({"files": [{"name": "user256.dbb", "n": 256, "slots": users}]}, open(sys.argv[1], "w"))
PY
python3 "$gen/gen_dbb.py" --spec "$work/dbb.json" --out "$work/dbbgen" >/dev/null || { echo "FAIL gen_dbb"; exit 1; }
mkdir "$work/ev"
cp "$work/dbbgen/user256.dbb" "$work/ev/dbb.img"
cp "$work/img.raw" "$work/ev/raw.img"
mkdir "$work/ev/split"
split -b 2097152 -d -a 3 --numeric-suffixes=1 "$work/img.raw" "$work/ev/split/img."
[ ! -e "$work/ev/split/img.003" ] && [ -e "$work/ev/split/img.002" ] || fail "unexpected split layout"
mkfifo "$work/reached" "$work/go"

count() { sqlite3 -readonly "$1" "select (select count(*) from Messages) + (select count(*) from Contacts)"; }

# name | command | source | file cut while read | bytes it keeps
while IFS='|' read -r name cmd src file keep; do
  [ -n "$name" ] || continue
  whole="$work/$name-whole.oxsdb" cut="$work/$name.oxsdb"
  rc=0
  "$VPROBE" "$cmd" "$src" --case "$whole" >"$work/$name-whole.out" 2>"$work/$name-whole.err" || rc=$?
  [ "$rc" = 0 ] || fail "$name: the whole source: exit $rc: $(tail -2 "$work/$name-whole.err")"
  cp "$file" "$work/$name.keep"
  rc=0
  VT_PAUSE_AT=scan-source-opened VT_PAUSE_DIR="$work" \
    "$VPROBE" "$cmd" "$src" --case "$cut" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  if timeout 120 head -n1 "$work/reached" >/dev/null; then
    truncate -s "$keep" "$file"
    echo >"$work/go"
  else
    fail "$name: the carve never reached its first read"
  fi
  wait "$pid" || rc=$?
  cp "$work/$name.keep" "$file"
  told "$name" "$cut" "$work/$name.err" "$file ended while it was read"
  size=$(stat -c %s "$file")
  case "$cmd" in
    carve)
      [ "$(count "$cut")" -lt "$(count "$whole")" ] || fail "$name: the cut lost no row, so it shows nothing"
      # The rows before the cut are all there.
      [ "$(sqlite3 -readonly "$cut" "select count(*) from Messages where ofs < $keep")" = \
        "$(sqlite3 -readonly "$whole" "select count(*) from Messages where ofs < $keep")" ] ||
        fail "$name: rows before the cut are missing"
      case "$(cat "$work/$name.out")" in *" unreadable=1 bytes="*) ;;
        *) fail "$name: the summary does not count the bytes not read: $(cat "$work/$name.out")" ;; esac ;;
    dbb-carve)
      [ "$(count "$cut")" -lt "$(count "$whole")" ] || fail "$name: the cut lost no row, so it shows nothing" ;;
  esac
done <<EOF
raw|carve|image:$work/ev/raw.img|$work/ev/raw.img|2097152
split-last|carve|split:$work/ev/split/img.001|$work/ev/split/img.002|0
dbb|dbb-carve|image:$work/ev/dbb.img|$work/ev/dbb.img|2740
EOF

# A split image whose middle segment is missing: the summary counts the bytes
# of the segments from the gap on.
mkdir "$work/gap"
split -b 1048576 -d -a 3 --numeric-suffixes=1 "$work/img.raw" "$work/gap/img."
lack=$(( $(stat -c %s "$work/gap/img.002") + $(stat -c %s "$work/gap/img.003") + $(stat -c %s "$work/gap/img.004") ))
rm "$work/gap/img.002"
out=$("$VPROBE" carve "split:$work/gap/img.001" --case "$work/gap.oxsdb" 2>"$work/gap.err")
case "$out" in *" unreadable=1 bytes=$lack") ;; *) fail "missing segment: the summary does not count $lack bytes: $out" ;; esac

if command -v ewfacquire >/dev/null; then
  mkdir "$work/ewf"
  ewfacquire -u -c none -f encase6 -b 64 -S 1048576 -t "$work/ewf/e" -q "$work/img.raw" >/dev/null 2>&1 || fail "ewfacquire"
  last=$(ls "$work/ewf"/e.E0* | tail -1)
  truncate -s $(( $(stat -c %s "$last") / 2 )) "$last"
  out=$("$VPROBE" carve "ewf:$work/ewf/e.E01" --case "$work/ewfcut.oxsdb" 2>"$work/ewfcut.err")
  case "$out" in *" unreadable="[1-9]*" bytes="[1-9]*) ;; *) fail "EWF set cut short: the summary counts no bytes: $out" ;; esac
fi
exit $failed
