#!/usr/bin/env bash
# TMPDIR in the evidence's folder (or a folder below it): neither the job's runtime folder nor
# SQLite's temporary files (a timeline of a case large enough that SQLite
# sorts on disk) are made, named or removed there. Traced with strace: no
# call makes, removes or renames anything in that folder, its listing and
# the evidence's bytes are the same afterwards, and the temporary files
# went into a private folder of the program's elsewhere.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 strace md5sum
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
mkdir -p "$work/ev" "$work/out"
ev=$(cd "$work/ev" && pwd -P)
python3 "$gen/make_skype_maindb.py" --out "$ev/main.db" --messages 20000 >/dev/null
state() { ls -la --time-style=+ "$ev"; md5sum "$ev/main.db"; }
before=$(state)
# Any call that changes the folder's entries, with a path inside it.
changes_in_ev() {
  grep -E ' (mkdir|mkdirat|unlink|unlinkat|rmdir|rename|renameat2?|link|linkat|symlink|symlinkat|creat|mknod|mknodat)\(|O_CREAT|O_TMPFILE' "$1" |
    grep -F "$ev" || true
}

"$VPROBE" mkcase "$work/out/C.oxsdb" >/dev/null
"$VPROBE" import "$ev/main.db" --case "$work/out/C.oxsdb" >/dev/null
rc=0
TMPDIR="$ev" strace -f --seccomp-bpf -qq -y -e trace=%file,%desc -o "$work/timeline.trace" \
  "$VPROBE" timeline "$work/out/C.oxsdb" "$work/out/t.html" >/dev/null 2>"$work/timeline.err" || rc=$?
[ "$rc" = 0 ] || fail "timeline: exit $rc: $(cat "$work/timeline.err")"
grep -q etilqs "$work/timeline.trace" && fail "SQLite named its temporary files: $(grep -m3 etilqs "$work/timeline.trace")"
grep -q 'vantrelle-temp-' "$work/timeline.trace" || fail "the timeline made no temporary file (the case is too small to show anything)"
[ -z "$(changes_in_ev "$work/timeline.trace")" ] || fail "the timeline changed the evidence folder: $(changes_in_ev "$work/timeline.trace" | head -3)"
[ "$(state)" = "$before" ] || fail "the evidence folder changed during the timeline"

# The job, with no runtime folder from the session, or with one Qt would not
# use as it is (missing: Qt makes it; not private: Qt makes
# "$TMPDIR/runtime-<user>" in its place); each line: a name, then the value
# of XDG_RUNTIME_DIR ("-": unset).
program_without_display
while IFS='|' read -r name xdg; do
  [ -n "$name" ] || continue
  setting=(-u XDG_RUNTIME_DIR)
  [ "$xdg" = - ] || setting=(XDG_RUNTIME_DIR="$xdg")
  rc=0
  env "${setting[@]}" TMPDIR="$ev" strace -f --seccomp-bpf -qq -y -e trace=%file,%desc -o "$work/job.trace" \
    "$exe" /a "$ev/main.db" "$work/out/J-$name.oxsdb" "$work/out/j-$name.htm" >/dev/null 2>"$work/job.err" </dev/null || rc=$?
  [ "$rc" = 0 ] || fail "job ($name): exit $rc: $(cat "$work/job.err")"
  grep -q 'vantrelle-runtime-' "$work/job.trace" || fail "the job ($name) made no runtime folder of its own"
  [ -z "$(changes_in_ev "$work/job.trace")" ] ||
    fail "the job ($name) changed the evidence folder: $(changes_in_ev "$work/job.trace" | head -3)"
  [ "$(state)" = "$before" ] || fail "the evidence folder changed during the job ($name)"
done <<EOF
unset|-
missing in the evidence folder|$ev/runtime
the evidence folder, not private|$ev
missing elsewhere|$work/no/such/folder
EOF

# TMPDIR a folder below the evidence's folder: the runtime folder is made
# elsewhere (not there, nor anywhere else in the evidence's folder).
mkdir -p "$ev/cache/tmp"
before=$(state)
rc=0
env -u XDG_RUNTIME_DIR TMPDIR="$ev/cache/tmp" strace -f --seccomp-bpf -qq -y -e trace=%file,%desc -o "$work/below.trace" \
  "$exe" /a "$ev/main.db" "$work/out/B.oxsdb" "$work/out/b.htm" >/dev/null 2>"$work/below.err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "job (TMPDIR below the evidence): exit $rc: $(cat "$work/below.err")"
grep -q 'vantrelle-runtime-' "$work/below.trace" || fail "the job (TMPDIR below the evidence) made no runtime folder"
[ -z "$(changes_in_ev "$work/below.trace")" ] ||
  fail "the job (TMPDIR below the evidence) changed the evidence folder: $(changes_in_ev "$work/below.trace" | head -3)"
[ "$(state)" = "$before" ] && [ -z "$(ls -A "$ev/cache/tmp")" ] || fail "the evidence folder changed (TMPDIR below it)"

# TMPDIR a folder that is not there: nothing is made at the root (Qt's
# "/runtime-<user>"); the runtime folder is the program's own elsewhere.
rc=0
env -u XDG_RUNTIME_DIR TMPDIR="$work/no/such/tmp" strace -f --seccomp-bpf -qq -y -e trace=%file,%desc -o "$work/missing.trace" \
  "$exe" /a "$ev/main.db" "$work/out/M.oxsdb" "$work/out/m.htm" >/dev/null 2>"$work/missing.err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "job (TMPDIR missing): exit $rc: $(cat "$work/missing.err")"
at_root=$(grep -E 'mkdir(at)?\((AT_FDCWD, )?"/[^/"]+"|mkdirat\([0-9]+</>, ' "$work/missing.trace" || true)
[ -z "$at_root" ] || fail "the job (TMPDIR missing) made a folder at the root: $at_root"
grep -q 'vantrelle-runtime-' "$work/missing.trace" || fail "the job (TMPDIR missing) made no runtime folder of its own"
! grep -q 'no runtime folder' "$work/missing.err" || fail "the job (TMPDIR missing) found no place: $(cat "$work/missing.err")"
echo ok
