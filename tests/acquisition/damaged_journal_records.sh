#!/usr/bin/env bash
# Hot journals made by SQLite, then damaged inside their records (a flipped
# checksum byte, a cut inside a counted record, a header page size not the
# database's, a first segment counting no record with records after, a
# middle segment whose count is lowered): the plain import fails with the
# byte and page, nothing put in place; the recovery warns on standard error
# and in the case history. The evidence's MD5 never changes.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3 mkfifo
. "$src_dir/tests/support/damaged_side_files.bash"

# ---- damaged hot journals ----
damaged_journal journal-checksum 2 1
damaged_journal journal-cut 4 2
damaged_journal journal-pagesize 65536
damaged_journal journal-count 0 0
damaged_journal journal-count 1 1
echo ok
