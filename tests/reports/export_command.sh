#!/bin/bash
# vprobe export: the folder is made when missing and gets the ten grid files;
# a file that is not a case (another SQLite database, not a database at all)
# is refused with exit 1 and a reason, and nothing is written.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$HOME"

python3 "$VT_SOURCE_DIR/tools/fixtures/make_report_case.py" "$work/case.oxsdb"
for kind in csv xlsx; do
  out=$("$VPROBE" export "$work/case.oxsdb" "$work/new/$kind/folder" --$kind)
  case $out in files=10\ *) ;; *) echo "$kind: $out"; exit 1 ;; esac
  n=$(ls "$work/new/$kind/folder" | grep -c "\.$kind\$")
  [ "$n" = 10 ] || { echo "$kind: $n files in the new folder"; exit 1; }
done

refused() {  # file, what
  if "$VPROBE" export "$1" "$work/refused" --csv >"$work/out" 2>"$work/err"; then
    echo "$2 was exported: $(cat "$work/out")"; exit 1
  fi
  grep -q "$1" "$work/err" || { echo "$2: no reason naming the file: $(cat "$work/err")"; exit 1; }
  [ ! -e "$work/refused" ] || { echo "$2: files were written"; exit 1; }
}
sqlite3 "$work/other.db" "create table t (a); insert into t values (1)"
refused "$work/other.db" "another SQLite database"
printf 'not a database at all, just some text\n%.0s' {1..200} >"$work/text.oxsdb"
refused "$work/text.oxsdb" "a text file"
refused "$work/missing.oxsdb" "a missing file"

# A folder that cannot be made: exit 1 with the reason.
touch "$work/blocker"
if "$VPROBE" export "$work/case.oxsdb" "$work/blocker/out" --csv 2>"$work/err"; then
  echo "an export into a file succeeded"; exit 1
fi
grep -q "blocker" "$work/err"
echo ok

# The case's history says what became of each export, done or failed.
for kind in csv xlsx; do
  sqlite3 "$work/case.oxsdb" "select Data from Logs" | grep -q "^Saved all grids as .* to $work/new/$kind/folder (" ||
    { echo "$kind: no history line of the export"; exit 1; }
done
mkdir -p "$work/taken"
echo "an examiner's notes" >"$work/taken/Contacts.csv"
if "$VPROBE" export "$work/case.oxsdb" "$work/taken" --csv >/dev/null 2>"$work/err"; then
  echo "an export over an examiner's file went through"; exit 1
fi
sqlite3 "$work/case.oxsdb" "select Data from Logs" | grep -q "^The grids were not saved as CSV to $work/taken: " ||
  { echo "no history line of the failed export: $(sqlite3 "$work/case.oxsdb" "select Data from Logs" | tail -3)"; exit 1; }
