#!/usr/bin/env bash
# The program's own working copy beside the case that cannot be written
# while SQLite rolls a hot journal back into it (a full disk, injected by
# strace at SQLite's first write into the copy), or whose folder cannot be
# made (a read-only folder): "vprobe open-maindb --journal previous" and
# "vprobe import" fail with that reason (exit 1), and never tell the
# evidence's journal as damaged nor the import as "in part"; the case keeps
# no row and no working copy stays.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need sqlite3
command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

mkdir -p "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$work/ev/main.db" >/dev/null
"$VPROBE" mkcase "$work/empty.oxsdb" >/dev/null
before=$(md5sum "$work/ev"/*)

roads=("open-maindb --journal previous" "import")
for road in "${roads[@]}"; do
  read -r cmd opts <<<"$road"
  for fault in full folder; do
    d="$work/$cmd-$fault"
    mkdir -p "$d"
    cp "$work/empty.oxsdb" "$d/c.oxsdb"
    # SQLite's writes into the copy: counted on a run without the fault.
    run=("$VPROBE" "$cmd" "$work/ev/main.db" --case "$d/c.oxsdb" $opts)
    if [ "$fault" = full ]; then
      (cd "$d" && strace -f -y -qq -e trace=pwrite64 -o "$d/trace" "${run[@]}" >/dev/null 2>&1) || true
      n=$(grep -n "pwrite64" "$d/trace" | grep -m1 "\.import-[A-Za-z0-9]*/main\.db>" | cut -d: -f1)
      [ -n "$n" ] || fail "$cmd: SQLite's rollback writes nothing into a working copy"
      n=$(head -n "$n" "$d/trace" | grep -c "pwrite64")
      cp "$work/empty.oxsdb" "$d/c.oxsdb"
      spec="pwrite64:error=ENOSPC:when=$n"
      trace=pwrite64
    else
      spec="mkdir:error=EROFS"
      trace=mkdir
    fi
    rc=0
    (cd "$d" && strace -f -qq -o /dev/null -e trace=$trace -e inject="$spec" "${run[@]}") >/dev/null 2>"$d/err" || rc=$?
    [ "$rc" = 1 ] || fail "$cmd, $fault: exit $rc: $(head -c 600 "$d/err")"
    grep -qE "No space left on device|Read-only file system|disk is full|could not be written|could be made" "$d/err" ||
      fail "$cmd, $fault: the reason is not said: $(head -c 600 "$d/err")"
    ! grep -qE "is damaged|imported in part|could not be applied|committed state is unknown" "$d/err" ||
      fail "$cmd, $fault: told as the evidence's damage: $(head -c 600 "$d/err")"
    [ "$(sqlite3 -readonly "$d/c.oxsdb" 'select count(*) from Messages')" = 0 ] || fail "$cmd, $fault: rows were kept"
    [ -z "$(ls -d "$d"/*.import-* "$d"/*.recover-* 2>/dev/null)" ] || fail "$cmd, $fault: working copies stay: $(ls "$d")"
  done
done
[ "$(md5sum "$work/ev"/*)" = "$before" ] || fail "the evidence changed"
echo ok
