#!/bin/bash
# A report and a timeline of several MiB reach their files in large writes
# (at most one write call per 512 KiB of the page, not one per 4 KiB), and
# the page is whole. Traced with strace; each write names the file it went to.
set -eu
source "$VT_SOURCE_DIR/tests/support/shell_test_env.bash"
need strace sqlite3

python3 "$gen/make_report_case.py" "$work/case.oxsdb" --messages 20000

# The write calls made to the file that becomes PAGE (the page's private
# part file in its folder), and the page's size; fails unless they are few.
check_writes() {  # trace page
  local bytes calls
  bytes=$(stat -c %s "$2")
  [ "$bytes" -gt 4000000 ] || fail "$2 holds only $bytes bytes: the case is too small to show the writes"
  calls=$(grep -E "^[0-9]+ +write\([0-9]+<[^>]*/$(basename "$2")>" "$1" | grep -cv ENOSPC || true)
  [ "$calls" -ge 1 ] || fail "no write to $(basename "$2") traced"
  [ "$calls" -le $((bytes / 524288 + 2)) ] || fail "$calls write calls for $bytes bytes of $(basename "$2")"
  echo "$(basename "$2"): $bytes bytes in $calls write calls"
}

strace -f --seccomp-bpf -y -e trace=write -o "$work/report.trace" "$VPROBE" report "$work/case.oxsdb" "$work/out/report.htm" >/dev/null
check_writes "$work/report.trace" "$work/out/report.htm"
messages=$(sqlite3 "$work/case.oxsdb" "select count(*) from messages")
shown=$(grep -o "<pre>" "$work/out/report.htm" | wc -l)
[ "$shown" = "$messages" ] || fail "$shown of $messages messages in the report"
tail -c 20 "$work/out/report.htm" | grep -q "</HTML>" || fail "the report does not end with its tail"

strace -f --seccomp-bpf -y -e trace=write -o "$work/timeline.trace" "$VPROBE" timeline "$work/case.oxsdb" "$work/out/timeline.htm" >/dev/null
check_writes "$work/timeline.trace" "$work/out/timeline.htm"
tail -c 20 "$work/out/timeline.htm" | grep -q "</HTML>" || fail "the timeline does not end with its tail"
echo ok
