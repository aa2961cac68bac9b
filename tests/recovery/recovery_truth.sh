#!/bin/bash
# Generated databases with a known history of inserts and deletes, recovered
# through vprobe and compared with the ground truth: every live row exact and
# labelled live, no live row labelled deleted, >= 99% of the deleted cells
# that survive intact recovered byte-identical at their offset, no row that
# matches nothing ever written; with secure_delete on, nothing deleted.
# Without a journal, records deleted inside live pages lose their cell start
# to the freeblock header: the "partial" configurations ask for >= 80% of the
# deleted messages, each equal to the deleted row (its rowid aside).
# A configuration's words after "::" go to the comparison. Every database is
# also recovered with the pages decoded on one thread and on four: the two
# working databases must be the same row for row (order, oxrecno, labels).
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
truth="$VT_SOURCE_DIR/tools/fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configs=(
  "p1024-utf8-random       --page-size 1024  --encoding utf8    --deletes random"
  "p1024-utf16be-journal   --page-size 1024  --encoding utf16be --deletes range  --journal --overflow --seed 3"
  "p4096-utf16le-journal   --page-size 4096  --encoding utf16le --deletes range  --journal --overflow"
  "p4096-utf8-overflow     --page-size 4096  --encoding utf8    --deletes random --overflow --seed 5"
  "p8192-utf8-journal      --page-size 8192  --encoding utf8    --deletes random --journal --overflow --seed 7"
  "p65536-utf16be-journal  --page-size 65536 --encoding utf16be --deletes random --journal --overflow --rows 300"
  "p4096-secure-delete     --page-size 4096  --encoding utf8    --deletes random --secure-delete --seed 4"
  "p4096-utf8-partial      --page-size 4096  --encoding utf8    --deletes random --rows 3000 --seed 11 :: --min-deleted Messages=80"
  "p1024-utf8-partial      --page-size 1024  --encoding utf8    --deletes random --rows 2000 --seed 12 :: --min-deleted Messages=80"
)

run_one() {
  local name=$1; shift
  local dir="$work/$name"
  local gen=() cmp=() into=gen
  for w in "$@"; do
    if [ "$w" = "::" ]; then into=cmp; elif [ $into = gen ]; then gen+=("$w"); else cmp+=("$w"); fi
  done
  mkdir -p "$dir-out" "$dir-out1"
  python3 "$truth" generate --out "$dir" "${gen[@]}" >/dev/null || { echo "$name: generator failed"; return 1; }
  "$VPROBE" recover "$dir/main.db" --out "$dir-out" --workers 4 >"$dir/summary" || { echo "$name: vprobe failed"; return 1; }
  "$VPROBE" recover "$dir/main.db" --out "$dir-out1" --workers 1 >/dev/null || { echo "$name: vprobe --workers 1 failed"; return 1; }
  python3 "$truth" compare --truth "$dir/truth.json" --work "$dir-out/main.db.temp" -v "${cmp[@]}" >"$dir/report"
  local rc=$?
  python3 "$truth" same "$dir-out1/main.db.temp" "$dir-out/main.db.temp" >>"$dir/report" || rc=1
  sed "s/^/$name: /" "$dir/report"
  return $rc
}

status=0
pids=()
for c in "${configs[@]}"; do
  # shellcheck disable=SC2086
  run_one $c > "$work/$(echo $c | cut -d' ' -f1).log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
cat "$work"/*.log
exit $status
