#!/usr/bin/env bash
# A .dbb folder whose chat-message file is cut inside a record, and names in
# it passed over as links (one leading out of the folder, one dangling, one a
# loop): "vprobe dbb-import" and "vantrelle /a" say so on standard error and
# in the case history. The cut file is read to its cut, the rest of its last
# record as zeros: the import is in part (exit 1); a .dbb file behind a link
# is not read, so the import is in part too.
# The evidence files are not changed.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3

python3 "$gen/gen_dbb.py" --spec "$src_dir/tests/acquisition/data/dbb_folder.json" --out "$work/plain" >/dev/null
exe="${VT_BUILD_DIR:?}/vantrelle"

# Runs dbb-import and the job on folder $1; checks that both exit $3 and
# that every later argument is on standard error and in the case history of
# both.
check() {
  local dir=$1 name=$2 want=$3
  shift 3
  local sums rc out log
  sums=$(cd "$dir" && md5sum -- *.dbb 2>/dev/null)
  rc=0
  out=$("$VPROBE" dbb-import "$dir" --case "$work/$name.oxsdb" 2>"$work/$name.err") || rc=$?
  [ "$rc" = "$want" ] || fail "$name: dbb-import exit $rc, not $want: $(cat "$work/$name.err")"
  log=$(sqlite3 "$work/$name.oxsdb" "select Data from Logs")
  for said in "$@"; do
    grep -qF -- "$said" "$work/$name.err" || fail "$name: not on standard error: $said"
    grep -qF -- "$said" <<<"$log" || fail "$name: not in the case history: $said"
  done
  if [ -x "$exe" ]; then
    rc=0
    out=$(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
          timeout 120 "$exe" /a "$dir" "$work/$name.job.oxsdb" "$work/$name.job.htm" 2>"$work/$name.job.err" </dev/null) ||
      rc=$?
    [ "$rc" = "$want" ] || fail "$name: /a exit $rc, not $want: $(cat "$work/$name.job.err")"
    # A job done prints 1; one done in part prints nothing.
    [ "$out" = "$([ "$want" = 0 ] && echo 1)" ] || fail "$name: /a printed '$out'"
    log=$(sqlite3 "$work/$name.job.oxsdb" "select Data from Logs")
    for said in "$@"; do
      grep -qF -- "$said" "$work/$name.job.err" || fail "$name: /a does not say: $said"
      grep -qF -- "$said" <<<"$log" || fail "$name: not in the job's case history: $said"
    done
  fi
  [ "$(cd "$dir" && md5sum -- *.dbb 2>/dev/null)" = "$sums" ] || fail "$name: the evidence changed"
}

# ---- a chat-message file cut inside its fourth record (of five) ----
cp -a "$work/plain" "$work/cut"
truncate -s $((3 * 264 + 100)) "$work/cut/chatmsg256.dbb"
check "$work/cut" cut 1 \
  "$work/cut/chatmsg256.dbb (cut inside its last record: the record at ofs=792 holds 100 of its 264 bytes"

# ---- names passed over as links ----
cp -a "$work/plain" "$work/links"
mkdir "$work/outside"
cp "$work/plain/chatmsg256.dbb" "$work/outside/secret.dbb"
ln -s "$work/outside/secret.dbb" "$work/links/chatmsg999.dbb"
ln -s "$work/links/nothing-here.dbb" "$work/links/profile1024.dbb"
ln -s loop.dbb "$work/links/loop.dbb"
check "$work/links" links 1 \
  "3 files were passed over whole" \
  "$work/links/chatmsg999.dbb (a link: it leads out of $work/links" \
  "passes over the link $work/links/chatmsg999.dbb: it leads out of $work/links" \
  "passes over the link $work/links/profile1024.dbb: it cannot be followed" \
  "passes over the link $work/links/loop.dbb: it cannot be followed"
exit $failed
