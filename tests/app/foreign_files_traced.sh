#!/usr/bin/env bash
# Every command and option of both programs, traced: whatever name a command
# touches beside its declared inputs and outputs (side files of cases, locks,
# temporaries, report pictures, working databases, private folders, the log,
# settings and stores of its home, the current folder, and the names it only
# looks at) may hold a file of the examiner's, and the program never removes,
# replaces or writes into it, nor waits on it. Each command runs once in a
# clean folder under strace; then, one clean folder each, a foreign file, a
# symbolic link to a sentinel outside, a folder, a FIFO and a hard link of
# the evidence are planted at every such name (folders with random names get
# one of the same pattern, with and without the program's mark; the names an
# output's companions take, by its whole name and by its name without the
# extension, get a report's pictures folder of the program's too) and the
# command runs again: the planted files and the sentinels stay as they were,
# the command succeeds or refuses with a reason, and the sources keep their
# MD5. Every command also runs without HOME, from the evidence folder, and
# writes nothing there. The work is done by foreign_files_traced.py beside
# this file (see its header).
#
# Run it alone (asan build; about 5 minutes on 4 cores, some 440 runs):
#   ctest --test-dir build/asan -R sh.app.foreign_files_traced --output-on-failure
# or directly, for some commands only, keeping the folders of failed runs:
#   VPROBE=build/asan/tests/vprobe VT_BUILD_DIR=build/asan VT_SOURCE_DIR=. VT_TRACE_KEEP=1 \
#     python3 tests/app/foreign_files_traced.py /tmp/traced --only 'report,export --xlsx' --list
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need strace python3
strace -f -o /dev/null true 2>/dev/null || { echo "strace cannot trace here (ptrace not permitted)"; exit 77; }
python3 "$src_dir/tests/app/foreign_files_traced.py" "$work/t" --jobs "${VT_TRACE_JOBS:-4}"
