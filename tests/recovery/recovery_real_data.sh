#!/bin/bash
# Real data through the recovery: every live row of the Skype main.db comes
# back exactly as SQLite itself reads it, and the evidence is not changed;
# every database of the forensic corpus ends without a sanitizer finding,
# crash or hang.
set -u
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
fixtures=${VT_SHARED_FIXTURES:-}
[ -n "$fixtures" ] && [ -d "$fixtures" ] || exit 77
command -v python3 >/dev/null || exit 77
truth="$VT_SOURCE_DIR/tools/fixtures/recovery_truth.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

skype="$fixtures/skype/plaso_skype_main.db"
if [ -f "$skype" ]; then
  mkdir -p "$work/ev"  # the recovery keeps off the evidence's folder
  cp "$skype" "$work/ev/main.db"
  before=$(md5sum < "$work/ev/main.db")
  "$VPROBE" recover "$work/ev/main.db" --out "$work/skype" >/dev/null || { echo "skype: vprobe failed"; status=1; }
  [ "$before" = "$(md5sum < "$work/ev/main.db")" ] || { echo "skype: evidence changed"; status=1; }
  [ "$(ls -A "$work/ev")" = main.db ] || { echo "skype: files written beside the evidence"; status=1; }
  python3 "$truth" compare-live --source "$work/ev/main.db" --work "$work/skype/main.db.temp" -v || status=1
fi

corpus="$fixtures/sqlite-corpus"
if [ -d "$corpus" ]; then
  one() {
    local db=$1 out=$2/$(basename "$1" .db)
    mkdir -p "$out"
    timeout 60 "$VPROBE" recover "$db" --out "$out" >/dev/null 2>"$out/err"
    local rc=$?
    # A file whose schema is gone (every table dropped, or its schema pages
    # destroyed) is refused with a clear message.
    if [ $rc -eq 1 ] && grep -q "no table definition can be read" "$out/err"; then rc=0; fi
    # Many of the corpus's files are crafted: a file SQLite's own check
    # names damage in is read in part (exit 1), and SQLite must agree.
    if [ $rc -eq 1 ] && grep -q "was read in part" "$out/err"; then
      rc=0
      if grep -q "SQLite's check of" "$out/err" &&
        [ "$(sqlite3 -readonly "file:$db?immutable=1" 'PRAGMA quick_check' 2>&1 | head -1)" = ok ]; then
        echo "corpus $(basename "$db"): told as damaged, but SQLite's quick check passes"
        rc=1
      fi
    fi
    [ $rc -eq 0 ] || { echo "corpus $(basename "$db"): exit $rc"; tail -5 "$out/err"; }
    rm -rf "$out"
    return $rc
  }
  export -f one
  export VPROBE
  ls "$corpus"/*/*.db | xargs -P 4 -I{} bash -c 'one "$@"' _ {} "$work/c" || status=1
fi
exit $status
