#!/usr/bin/env bash
# Crash states made by SQLite (every journal mode and synchronous setting,
# persisted journals and write-ahead logs with checkpoints written with
# synchronous NORMAL the most, clean states too), each damaged in its
# database, journal, write-ahead log and -shm (a 512-byte sector zeroed, a
# few bytes flipped, a cut) and judged against SQLite's own verdict on a copy
# (its rollback or read, PRAGMA integrity_check, the messages it reads):
# every damage SQLite's check sees is told by "vprobe import" (exit 1 with the
# reason), and no state SQLite reads soundly is refused or read otherwise.
# The table of disagreements and the counts are printed
# (tools/fixtures/crash_damage_matrix.py; VT_MATRIX_STATES=N and
# VT_MATRIX_SEED=S for other states).
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
crash="${VT_BUILD_DIR:?}/tests/crash_sqlite"
[ -x "$crash" ] || { echo "no crash_sqlite at $crash"; exit 77; }

python3 "$gen/crash_damage_matrix.py" --crash "$crash" --vprobe "$VPROBE" --work "$work/m" \
  --states "${VT_MATRIX_STATES:-40}" --seed "${VT_MATRIX_SEED:-1}" \
  --workers "${VT_CRASH_WORKERS:-$(($(nproc) < 4 ? $(nproc) : 4))}" || fail "the import disagrees with SQLite's verdict"
echo ok
