# Sourced by the shell tests: a scratch folder $work (removed on exit; a test
# that needs more on exit sets its own trap and removes $work there), a home
# of its own so no settings, log or case history reaches the real one, and
# the source tree's fixture generators in $gen; $VPROBE is the test harness.
# Skips the test (exit 77) when a tool it names is missing: need TOOL...
need() {
  local t
  for t; do command -v "$t" >/dev/null || { echo "no $t"; exit 77; }; done
}
# A failed check: its reason on standard output, and the test ends (exit
# 1). A test that sets keep_going=1 before sourcing this file goes on after
# a failed check instead and ends with `exit $failed`.
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
  [ "${keep_going:-0}" = 1 ] || exit 1
}
VPROBE=${VPROBE:?}
src_dir="${VT_SOURCE_DIR:-.}"
gen="$src_dir/tools/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DOCUMENTS_DIR="$work/home/Documents" \
  XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home"
mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# The program itself, started as a user starts it from a shell with no
# display ($exe; the test is skipped when it was not built).
program_without_display() {
  exe="${VT_BUILD_DIR:?}/vantrelle"
  [ -x "$exe" ] || { echo "no program at $exe"; exit 77; }
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM VT_TEST_CLOSE_AFTER_START
}

# Every table of a case but the history, row for row, and the schema: one
# text to compare before and after a command (needs sqlite3).
case_tables() {
  local t
  sqlite3 -readonly "$1" "select type, name, sql from sqlite_master where name <> 'Logs' order by name"
  for t in $(sqlite3 -readonly "$1" "select name from sqlite_master where type = 'table' and name <> 'Logs' order by name"); do
    echo "== $t"
    sqlite3 -readonly -cmd ".mode quote" "$1" "select * from \"$t\" order by rowid"
  done
}

# A query of the rows SQLite gives of table $1 (columns $2, in rowid order):
# its scan's rows in key order, and of a key out of order (a cell whose rowid
# bytes were hit, rowid 0 of a zeroed cell) the row only when SQLite also
# finds it by that rowid; each rowid once, as the scan first gives it.
rows_sqlite_gives_sql() {  # table columns
  echo "select $2 from (select *, min(vt_n) from
      (select rowid as vt_r, lag(rowid) over () as vt_p, row_number() over () as vt_n, * from \"$1\" not indexed)
    where vt_p is null or vt_r > vt_p or exists (select 1 from \"$1\" where rowid = vt_r) group by vt_r) order by vt_r"
}

# cached_fixture DEST MAKER: a fixture folder that tests running side by
# side make alike, made once per build folder. The shell function MAKER
# fills the empty folder it is given ($1) and returns non-zero when a
# generator failed; the result is kept under $VT_BUILD_DIR/test-fixtures,
# keyed on MAKER's text and the generators' sources, made under a lock (the
# first test makes it, the others wait and take it) and moved into place
# only whole. DEST (which must not exist) gets a copy of its own, so a test
# that changes its evidence changes no other test's. Without a build folder
# or flock, MAKER fills DEST directly.
cached_fixture() {
  local dest=$1 maker=$2 root key
  root="${VT_BUILD_DIR:-}/test-fixtures"
  if [ -z "${VT_BUILD_DIR:-}" ] || ! command -v flock >/dev/null || ! mkdir -p "$root" 2>/dev/null; then
    mkdir -p "$dest" && "$maker" "$dest"
    return
  fi
  key="$maker-$({ declare -f "$maker"; cat "$gen"/*.py; command -v ewfacquire; } | md5sum | cut -c1-16)"
  (
    flock 9 || exit 1
    [ -d "$root/$key" ] && exit 0
    tmp=$(mktemp -d "$root/.$key.XXXXXX") || exit 1
    if "$maker" "$tmp"; then
      mv -T "$tmp" "$root/$key"
    else
      rm -rf "$tmp"
      exit 1
    fi
  ) 9>"$root/$key.lock" || return 1
  cp -a "$root/$key" "$dest"
}
