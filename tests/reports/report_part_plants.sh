#!/usr/bin/env bash
# Things put at the names a report is about to use: before the run at the
# names that can be known (the folder's report list, the pictures folder)
# and during the run inside its private part folder (at the page's and the
# pictures folder's names, held there by a pause point). Each is an
# examiner's file, a link to a sentinel, a FIFO or a folder. Nothing put
# there changes (nor what a link leads to), nothing hangs, and the run ends
# with 0 or a refusal (1, with its reason).
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum timeout
python3 "$gen/make_report_case.py" "$work/a.oxsdb" >/dev/null
echo "sentinel" >"$work/sentinel"
sentinel=$(md5sum <"$work/sentinel")
plant() {  # kind path
  case $1 in
    file) echo "the examiner's notes" >"$2" ;;
    link) ln -s "$work/sentinel" "$2" ;;
    fifo) mkfifo "$2" ;;
    folder) mkdir "$2" && echo "kept" >"$2/notes.txt" ;;
  esac
}
state() {  # what is at a path: kind and content
  if [ -L "$1" ]; then echo "link $(readlink "$1")"
  elif [ -p "$1" ]; then echo fifo
  elif [ -d "$1" ]; then echo "folder $(ls -A "$1" | tr '\n' ' ') $(cat "$1/notes.txt" 2>/dev/null)"
  elif [ -f "$1" ]; then echo "file $(md5sum <"$1")"
  else echo none; fi
}
check_end() {  # what rc
  [ "$2" = 0 ] || [ "$2" = 1 ] || fail "$1: exit $2 (124: it hung): $(cat "$work/err")"
  [ "$2" = 0 ] || [ -s "$work/err" ] || fail "$1: refused without a reason"
  [ "$(md5sum <"$work/sentinel")" = "$sentinel" ] || fail "$1: the sentinel was written through a link"
}

# ---- before the run, at the names that can be known ----
for kind in file link fifo folder; do
  for name in .vantrelle-reports r.htm_files r_files; do
    rm -rf "$work/o" && mkdir "$work/o"
    plant "$kind" "$work/o/$name"
    was=$(state "$work/o/$name")
    rc=0
    timeout 120 "$VPROBE" report "$work/a.oxsdb" "$work/o/r.htm" >/dev/null 2>"$work/err" </dev/null || rc=$?
    check_end "$kind at $name" "$rc"
    [ "$(state "$work/o/$name")" = "$was" ] || fail "$kind at $name changed: $(state "$work/o/$name")"
  done
done

# ---- during the run, inside its private part folder ----
mkfifo "$work/reached" "$work/go"
for kind in file link fifo folder; do
  for name in r.htm r.htm_files; do
    rm -rf "$work/o" && mkdir "$work/o"
    rc=0
    VT_PAUSE_AT=report-part-made VT_PAUSE_DIR="$work" timeout 120 \
      "$VPROBE" report "$work/a.oxsdb" "$work/o/r.htm" >/dev/null 2>"$work/err" </dev/null &
    job=$!
    if ! timeout 120 head -n1 "$work/reached" >/dev/null; then
      fail "$kind at $name: the run never reached its part folder"
      kill "$job" 2>/dev/null; wait "$job" 2>/dev/null
      continue
    fi
    part=$(ls -d "$work/o"/.r.htm.part-* 2>/dev/null | head -n1)
    [ -n "$part" ] || fail "$kind at $name: no part folder"
    plant "$kind" "$part/$name"
    was=$(state "$part/$name")
    echo go >"$work/go"
    wait "$job" || rc=$?
    check_end "$kind at $name in the part folder" "$rc"
    # What was put there is kept: in the part folder, or (a file at the
    # page's name the run never wrote) nowhere else changed.
    now=$(state "$part/$name")
    [ "$now" = "$was" ] || fail "$kind at $name in the part folder changed: $now (was $was)"
    [ ! -e "$work/o/r.htm" ] || [ "$rc" = 0 ] || fail "$kind at $name: a refused run put a page in place"
    if [ -e "$work/o/r.htm" ]; then
      grep -q 'content="Vantrelle report"' "$work/o/r.htm" || fail "$kind at $name: the page in place is not the report"
    fi
  done
done
exit $failed
