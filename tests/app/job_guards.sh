#!/usr/bin/env bash
# The unattended job's guards, with real processes: the wrong parameter
# counts end at once with the usage line (exit 2, with or without a display);
# file names Qt would take as its own options, or that are not UTF-8, work;
# no output (case, report, timeline) is written over the evidence, a file
# beside it or the open case, whether named directly or through a hard or
# symbolic link; a report whose pictures could not be written fails the job.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
need sqlite3
mkdir -p "$work/ev" "$work/out"
job() {
  rc=0
  timeout 300 "$exe" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}

db="$work/ev/main.db"
python3 "$src_dir/tools/fixtures/make_skype_maindb.py" --out "$db" --messages 60 --hot-journal >/dev/null
evidence() { md5sum "$db" "$db-journal"; }
before=$(evidence)

# ---- calls the program does not know: the reason, then the usage, exit 2, at once ----
usage=$("$exe" --help)
for form in "vantrelle [CASE]" "/S<n> | /L" "vantrelle /a|/A SOURCE CASE REPORT" "--help | -h"; do
  [[ "$usage" == *"$form"* ]] || fail "the usage does not name $form: $usage"
done
while IFS='|' read -r args reason; do
  for display in "" ":97"; do
    rc=0
    # shellcheck disable=SC2086
    DISPLAY="$display" timeout 20 "$exe" $args >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
    [ "$rc" = 2 ] || fail "'$args' (display '$display'): exit $rc"
    [ "$(head -n 1 "$work/stderr")" = "vantrelle: $reason: nothing was done" ] ||
      fail "'$args': standard error '$(cat "$work/stderr")'"
    [ "$(tail -n +2 "$work/stderr")" = "$usage" ] || fail "'$args': no usage after the reason: '$(cat "$work/stderr")'"
    [ -z "$(cat "$work/stdout")" ] || fail "'$args': printed something"
  done
done <<EOF
/a|/a takes three parameters (SOURCE CASE REPORT), and 0 were given
/a $db|/a takes three parameters (SOURCE CASE REPORT), and 1 was given
/a $db $work/out/c.oxsdb|/a takes three parameters (SOURCE CASE REPORT), and 2 were given
/A $db $work/out/c.oxsdb|/A takes three parameters (SOURCE CASE REPORT), and 2 were given
/a $db $work/out/c.oxsdb r.htm extra|/a takes three parameters (SOURCE CASE REPORT), and 4 were given
$work/out/a.oxsdb $work/out/b.oxsdb|one case file at a time: 2 parameters were given, and "$work/out/a.oxsdb" is no switch
/X|/X is no switch of this program (and no file of that name exists)
/S1 $work/out/c.oxsdb|/S1 takes no further parameter, and 1 was given: "$work/out/c.oxsdb" (a case file is opened alone, in the window: open it from there)
/S1 /a $db $work/out/c.oxsdb $work/out/r.htm|/S1 takes no further parameter, and 4 were given: "/a" "$db" "$work/out/c.oxsdb" "$work/out/r.htm" (a case file is opened alone, in the window: open it from there)
EOF
# An empty name among the three is a usage error too.
for empty in 1 2 3; do
  names=("$db" "$work/out/c.oxsdb" "$work/out/r.htm")
  names[$((empty - 1))]=""
  rc=0
  timeout 20 "$exe" /a "${names[@]}" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  [ "$rc" = 2 ] || fail "an empty name at $empty: exit $rc"
  grep -qx "vantrelle: /a: SOURCE, CASE and REPORT each name a file, and one of them is empty: nothing was done" \
    "$work/stderr" || fail "an empty name at $empty: standard error '$(cat "$work/stderr")'"
done
[ ! -e "$work/out/c.oxsdb" ] || fail "a case was made by a usage error"

# ---- --help and -h: the usage on standard output, exit 0, with or without a display ----
for args in "--help" "-h"; do
  for display in "" ":97"; do
    rc=0
    DISPLAY="$display" timeout 20 "$exe" $args >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
    [ "$rc" = 0 ] || fail "'$args' (display '$display'): exit $rc: $(cat "$work/stderr")"
    [ "$(cat "$work/stdout")" = "$usage" ] || fail "'$args' (display '$display'): printed '$(cat "$work/stdout")'"
    [ -z "$(cat "$work/stderr")" ] || fail "'$args' (display '$display'): standard error '$(cat "$work/stderr")'"
  done
done

# ---- what shows the window says, without a display, that it needs one: exit 2 at once ----
for args in "" "/L" "/S1" "/A $db $work/out/c.oxsdb $work/out/r.htm" \
  "$work/out/none.oxsdb"; do
  rc=0
  # shellcheck disable=SC2086
  timeout 20 "$exe" $args >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
  [ "$rc" = 2 ] || fail "'$args' without a display: exit $rc"
  grep -q "needs a display" "$work/stderr" || fail "'$args' without a display: standard error '$(cat "$work/stderr")'"
  [ -z "$(cat "$work/stdout")" ] || fail "'$args' without a display: printed something"
done
[ ! -e "$work/out/c.oxsdb" ] && [ ! -e "$work/out/r.htm" ] || fail "a run that needs a display made something"

# ---- file names Qt knows as options, and bytes that are not UTF-8 ----
(
  cd "$work/ev"
  for name in -reverse -platform $'raw\xff\xfename.db'; do
    cp -- main.db "$name"
    job /a "$name" "$work/out/n.oxsdb" "$work/out/n.htm"
    [ "$rc" = 0 ] || fail "source named '$name': exit $rc: $err"
    [ "$out" = 1 ] || fail "source named '$name': printed '$out'"
    [ "$(sqlite3 -readonly "$work/out/n.oxsdb" 'select count(*) from Messages')" -gt 0 ] || fail "'$name': no messages"
    rm -rf -- "$name" "$work/out/n.oxsdb" "$work/out/n.htm" "$work/out/n.htm_files"
  done
  cp main.db "$work/ev2.db"
  job /a "$work/ev2.db" $'out\xff.oxsdb' $'rep\xfe.htm'
  [ "$rc" = 0 ] || fail "non-UTF-8 case and report names: exit $rc: $err"
  [ -s $'out\xff.oxsdb' ] && [ -s $'rep\xfe.htm' ] || fail "non-UTF-8 names not written"
  rm -rf -- $'out\xff.oxsdb' $'rep\xfe.htm' $'rep\xfe.htm_files' "$work/ev2.db"
)

# ---- outputs over the evidence (links included) are refused ----
ln "$db" "$work/out/hard.htm"
ln -s "$db" "$work/out/soft.htm"
ln "$db" "$work/out/hard.oxsdb"
ln -s "$db" "$work/out/soft.oxsdb"
ln -s "$db-journal" "$work/out/journal.htm"
refused() {  # what, arguments...
  local what="$1"; shift
  job "$@"
  [ "$rc" = 1 ] || fail "$what: exit $rc"
  [ -z "$out" ] || fail "$what: printed '$out'"
  grep -q "must not be written over or into the evidence" <<<"$err" || fail "$what: standard error '$err'"
  [ "$(evidence)" = "$before" ] || fail "$what: the evidence changed"
}
refused "hard link as report" /a "$db" "$work/out/c.oxsdb" "$work/out/hard.htm"
refused "symbolic link as report" /a "$db" "$work/out/c.oxsdb" "$work/out/soft.htm"
refused "link to the journal as report" /a "$db" "$work/out/c.oxsdb" "$work/out/journal.htm"
refused "hard link as case" /a "$db" "$work/out/hard.oxsdb" "$work/out/r.htm"
refused "symbolic link as case" /a "$db" "$work/out/soft.oxsdb" "$work/out/r.htm"
refused "the source's write-ahead log as report" /a "$db" "$work/out/c.oxsdb" "$db-wal"
[ ! -e "$db-wal" ] || fail "a write-ahead log appeared beside the evidence"
[ ! -e "$work/out/c.oxsdb" ] && [ ! -e "$work/out/r.htm" ] || fail "a refused job wrote its case or report"

# ---- a report replaces only an earlier report of the program's ----
echo "the examiner's notes" >"$work/out/notes.htm"
job /a "$db" "$work/out/n.oxsdb" "$work/out/notes.htm"
[ "$rc" = 1 ] && grep -q "the program did not write" <<<"$err" || fail "report over an examiner's file: exit $rc: $err"
[ "$(cat "$work/out/notes.htm")" = "the examiner's notes" ] || fail "the examiner's file at the report's name changed"
[ ! -e "$work/out/n.oxsdb" ] || fail "a case was built for a report that could not be written"
for run in 1 2; do
  job /a "$db" "$work/out/own$run.oxsdb" "$work/out/own.htm"
  [ "$rc" = 0 ] || fail "report over the program's own earlier report, run $run: exit $rc: $err"
done
rm -rf "$work/out/n.oxsdb" "$work/out/own"* "$work/out/notes.htm"

# ---- report and timeline never over the open case ----
job /a "$db" "$work/out/case.oxsdb" "$work/out/report.htm"
[ "$rc" = 0 ] || fail "job exit $rc: $err"
case_rows=$(sqlite3 -readonly "$work/out/case.oxsdb" 'select count(*) from Messages')
for cmd in report timeline; do
  rc=0
  "$VPROBE" $cmd "$work/out/case.oxsdb" "$work/out/case.oxsdb" >/dev/null 2>"$work/stderr" || rc=$?
  [ "$rc" = 1 ] || fail "vprobe $cmd CASE CASE: exit $rc"
  grep -q "open case" "$work/stderr" || fail "vprobe $cmd CASE CASE: '$(cat "$work/stderr")'"
  ln -f "$work/out/case.oxsdb" "$work/out/case-link.htm"
  rc=0
  "$VPROBE" $cmd "$work/out/case.oxsdb" "$work/out/case-link.htm" >/dev/null 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "vprobe $cmd over a hard link to the case: exit $rc"
  # (Opening the case adds to its log; the case itself stays a case.)
  [ "$(sqlite3 -readonly "$work/out/case.oxsdb" 'select count(*) from Messages')" = "$case_rows" ] ||
    fail "vprobe $cmd damaged the case"
done
[ "$(sqlite3 -readonly "$work/out/case.oxsdb" 'pragma quick_check')" = ok ] || fail "the case was damaged"

# ---- a file or a foreign folder at the report's pictures folder's name ----
# The job fails before it builds anything: an existing case stays as it was.
mkdir "$work/pics" "$work/pics2" "$work/pics3" && echo "the examiner's notes" >"$work/pics/report.htm_files"
mkdir "$work/pics2/report.htm_files" && echo mine >"$work/pics2/report.htm_files/x"
cp "$work/out/case.oxsdb" "$work/out/p.oxsdb"
case_sum=$(md5sum <"$work/out/p.oxsdb")
for dir in pics pics2; do
  job /a "$db" "$work/out/p.oxsdb" "$work/$dir/report.htm"
  [ "$rc" = 1 ] || fail "$dir: report without its pictures folder: exit $rc"
  [ -z "$out" ] || fail "$dir: report without its pictures folder: printed '$out'"
  grep -q "report.htm_files" <<<"$err" || fail "$dir: report without its pictures folder: '$err'"
  [ ! -e "$work/$dir/report.htm" ] || fail "$dir: a report without its pictures folder was put in place"
  [ "$(md5sum <"$work/out/p.oxsdb")" = "$case_sum" ] || fail "$dir: the existing case was replaced"
done
# Nor into another report's pictures folder.
"$VPROBE" report "$work/out/p.oxsdb" "$work/pics3/r.htm" >/dev/null 2>&1 || fail "the report for the pictures folder"
case_sum=$(md5sum <"$work/out/p.oxsdb")
pictures_sum=$(cd "$work/pics3" && find . | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)
job /a "$db" "$work/out/p.oxsdb" "$work/pics3/r.htm_files/report.htm"
[ "$rc" = 1 ] && grep -q "pictures folder" <<<"$err" || fail "a report into another's pictures folder: exit $rc: '$err'"
[ "$(cd "$work/pics3" && find . | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)" = "$pictures_sum" ] ||
  fail "a report into another's pictures folder changed it: $(ls -lAR "$work/pics3")"
[ "$(md5sum <"$work/out/p.oxsdb")" = "$case_sum" ] || fail "pics3: the existing case was replaced"
# Nor does the case: in a report's pictures folder, or at its own report's
# pictures folder's name, it is refused before anything is built.
for c in "$work/pics3/r.htm_files/c.oxsdb" "$work/pics4/r.htm_files" "$work/pics4/r.htm_files/c.oxsdb"; do
  mkdir -p "$work/pics4"
  job /a "$db" "$c" "$work/pics4/r.htm"
  [ "$rc" = 1 ] && grep -q "pictures folder" <<<"$err" || fail "a case at $c: exit $rc: '$err'"
  [ ! -e "$c" ] && [ -z "$(ls -A "$work/pics4")" ] || fail "a case at $c: something was made: $(ls -lAR "$work/pics4")"
done
[ "$(cd "$work/pics3" && find . | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)" = "$pictures_sum" ] ||
  fail "a case into another's pictures folder changed it: $(ls -lAR "$work/pics3")"
[ "$(cat "$work/pics/report.htm_files")" = "the examiner's notes" ] || fail "the file at the pictures folder's name changed"
[ "$(cat "$work/pics2/report.htm_files/x")" = mine ] && [ "$(ls -A "$work/pics2/report.htm_files")" = x ] ||
  fail "the folder at the pictures folder's name changed"
# A job that ends before its case is in place says that it made none, and
# that a case already at that name is as it was.
job /a "$work/none.db" "$work/out/none.oxsdb" "$work/out/none.htm"
[ "$rc" = 1 ] && grep -qF "No case was made at $work/out/none.oxsdb" <<<"$err" ||
  fail "a missing source: exit $rc: '$err'"
echo "not a database" >"$work/ev/text.db"
mkdir -p "$work/keep" && job /a "$db" "$work/keep/k.oxsdb" "$work/keep/k.htm"
[ "$rc" = 0 ] || fail "a case to keep: exit $rc: '$err'"
kept=$(md5sum <"$work/keep/k.oxsdb")
job /a "$work/ev/text.db" "$work/keep/k.oxsdb" "$work/keep/k2.htm"
[ "$rc" = 1 ] && grep -qF "No case was made: $work/keep/k.oxsdb is as it was before the job" <<<"$err" ||
  fail "a source that is no database over a case: exit $rc: '$err'"
[ "$(md5sum <"$work/keep/k.oxsdb")" = "$kept" ] || fail "the case at the name changed"
[ "$(evidence)" = "$before" ] || fail "the evidence changed"
echo ok
