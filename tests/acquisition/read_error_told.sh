#!/bin/bash
# A read of main.db that fails (EIO injected into one pread of the file) is
# told as the file that could not be read, an input/output error, not as
# damage of its bytes; the import is still a reading in part (exit 1).
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
: "${VT_SOURCE_DIR:=.}"
command -v strace >/dev/null || { echo "strace not installed: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/main.db" --messages 400 >/dev/null
seen=0
# The pread that fails is chosen by its place among the file's reads: the
# ones the check meets tell the page it could not read.
for n in $(seq 6 16); do
  rm -f "$work/case.oxsdb"
  "$VPROBE" mkcase "$work/case.oxsdb" >/dev/null 2>&1 || fail "mkcase"
  rc=0
  strace -f -qq -o /dev/null -e trace=pread64 -e inject=pread64:error=EIO:when=$n -P "$work/main.db" \
    "$VPROBE" import "$work/main.db" --case "$work/case.oxsdb" >"$work/out" 2>&1 || rc=$?
  grep -q "unable to get the page" "$work/out" || continue
  seen=$((seen + 1))
  [ "$rc" -eq 1 ] || { cat "$work/out" >&2; fail "read $n: exit $rc, expected 1"; }
  grep -q "could not be read: input/output error" "$work/out" || { cat "$work/out" >&2; fail "read $n: no I/O error told"; }
  if grep "unable to get the page" "$work/out" | grep -q "names damage"; then
    cat "$work/out" >&2; fail "read $n: the read error told as damage"
  fi
done
[ "$seen" -gt 0 ] || fail "no injected read reached SQLite's check"
echo ok
