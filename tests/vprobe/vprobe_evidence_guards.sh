#!/usr/bin/env bash
# vprobe's commands that write beside what they read keep to the program's
# rules: `schema --work` makes its working database only where nothing but a
# working database of its own is, never in the evidence's folder;
# `template-import` opens for writing only a template store or catalogue of
# the program's (or a new one), never the evidence (SQLite would roll its
# journal back), and moves a database only when the catalogue lists it as
# carved, never by its folder's name; `recover --out` the evidence folder is
# refused, and so is any folder in it at any depth, made or already there;
# `carve --case` waits for nobody: a case another program holds is
# refused. The evidence and its hot journal, and every examiner's file, keep
# their MD5.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 sqlite3 md5sum
mkdir -p "$work/E/kept/deeper" "$work/O" "$work/X/Carved Databases"
python3 "$gen/make_skype_maindb.py" --out "$work/E/main.db" --messages 40 >/dev/null
python3 "$gen/make_hot_journal.py" "$work/E/main.db" >/dev/null
[ -s "$work/E/main.db-journal" ] || fail "no hot journal"
cp "$work/E/main.db" "$work/E/main.db-journal" "$work/X/Carved Databases/"
echo "examiner's notes" >"$work/O/notes.txt"
ln -s E "$work/L"  # the evidence's folder by another name
sums() {  # every file's MD5, and every other name (a folder made counts)
  (cd "$work" && find E O X -type f | sort | xargs -d '\n' md5sum && find E O X ! -type f | sort)
}
before=$(sums)

# what|expected exit|text on standard error|vprobe arguments (@ = the work folder)
while IFS='|' read -r what want text args; do
  [ -z "$what" ] && continue
  eval "set -- ${args//@/\"\$work\"/}"
  rc=0
  "$VPROBE" "$@" >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" = "$want" ] || fail "$what: exit $rc ($(cat "$work/err"))"
  [ -z "$text" ] || grep -q "$text" "$work/err" "$work/out" || fail "$what: no '$text' in: $(cat "$work/err")"
  [ "$(sums)" = "$before" ] || fail "$what: a file changed, went or came: $(diff <(echo "$before") <(sums))"
done <<'TABLE'
schema working file over the evidence|1|beside the evidence|schema @E/main.db --work @E/main.db
schema working file over the journal|1|beside the evidence|schema @E/main.db --work @E/main.db-journal
schema working file beside the evidence|1|beside the evidence|schema @E/main.db --work @E/work.db
schema working file over an examiner's file|1|did not make|schema @E/main.db --work @O/notes.txt
template store at the evidence|1|refused|template-import @E/main.db --templates @E/main.db --app A --file F
template store at the evidence's journal|1|refused|template-import @E/main.db --templates @E/main.db-journal --app A --file F
template store at other evidence|1|not a template store|template-import @E/main.db --templates "@X/Carved Databases/main.db" --app A --file F
template store at an examiner's file|1|not a template store|template-import @E/main.db --templates @O/notes.txt --app A --file F
catalogue at the evidence|1|refused|template-import @E/main.db --templates @O/t1.db --catalogue @E/main.db --app A --file F
catalogue at an examiner's file|1|not a case catalogue|template-import @E/main.db --templates @O/t2.db --catalogue @O/notes.txt --app A --file F
recovery beside the evidence|1|beside the evidence|recover @E/main.db --out @E
recovery into a new folder in the evidence's folder|1|beside the evidence|recover @E/main.db --out @E/sub
recovery into new folders below the evidence's folder|1|beside the evidence|recover @E/main.db --out @E/sub/deeper
recovery into a new folder reached through a link to the evidence's folder|1|beside the evidence|recover @E/main.db --out @L/sub
recovery into a folder already in the evidence's folder|1|beside the evidence|recover @E/main.db --out @E/kept
recovery into a folder already below the evidence's folder|1|beside the evidence|recover @E/main.db --out @E/kept/deeper
recovery into a new folder below a folder in the evidence's folder|1|beside the evidence|recover @E/main.db --out @E/kept/new
recovery into a folder in the evidence's folder reached through a link|1|beside the evidence|recover @E/main.db --out @L/kept
recovery into a folder whose new part leads back into the evidence's folder|1|beside the evidence|recover @E/main.db --out @O/new/../../E/kept
TABLE
rm -f "$work/O/t1.db" "$work/O/t2.db"
before=$(sums)

# A working database of its own is made, and replaced by the next run.
for run in 1 2; do
  "$VPROBE" schema "$work/E/main.db" --work "$work/O/w.db" >/dev/null 2>"$work/err" \
    || fail "schema --work, run $run: $(cat "$work/err")"
done
rm -f "$work/O/w.db"

# Evidence under a folder named "Carved Databases", its hot journal beside
# it: recorded, never moved, its journal kept, with or without a catalogue
# that does not list it.
carved="$work/X/Carved Databases/main.db"
sqlite3 "$work/X/cat.db" "create table apps (appno integer, app text, apppath text, ptr integer);
  insert into apps values (0, 'Carved Databases', '', 0);
  create table dbs (dbno integer, appno integer, dbname text, ptr integer, hidden integer);
  insert into dbs values (4, 0, 'other.db', 0, 0);"
for catalogue in "" "$work/X/cat.db"; do
  out=$("$VPROBE" template-import "$carved" --templates "$work/O/t.db" --app Skype --file main.db \
          ${catalogue:+--catalogue "$catalogue"} 2>"$work/err") || fail "template-import of $carved: $(cat "$work/err")"
  case "$out" in *" moved 0 $carved") ;; *) fail "template-import with catalogue '$catalogue': '$out'" ;; esac
  [ ! -e "$work/X/SKYPE" ] && [ ! -e "$work/X/Skype" ] || fail "an application folder was made"
  [ "$(sums | grep -v ' O/t.db$\| X/cat.db$')" = "$before" ] ||
    fail "template-import ($catalogue): the evidence changed: $(diff <(echo "$before") <(sums))"
done

# A case held by another program (its lock taken as the program takes it).
"$VPROBE" mkcase "$work/c.oxsdb" >/dev/null || fail "no case"
python3 "$gen/make_carve_image.py" "$work/img.raw" >/dev/null
case_before=$(md5sum <"$work/c.oxsdb")
python3 - "$work/c.oxsdb" "$work/held" <<'EOF' &
import fcntl, os, sys, time
lock = os.path.realpath(sys.argv[1]) + ".lock"
fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
os.write(fd, b"Vantrelle working file\n%d\n" % os.getpid())
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)
EOF
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.1; done
rc=0
"$VPROBE" carve "image:$work/img.raw" --case "$work/c.oxsdb" >/dev/null 2>"$work/err" || rc=$?
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
[ "$rc" = 1 ] || fail "carve into a held case: exit $rc"
grep -q "in use by another program" "$work/err" || fail "carve into a held case: $(cat "$work/err")"
[ "$(md5sum <"$work/c.oxsdb")" = "$case_before" ] || fail "carve into a held case: the case changed"

# "--help" asks for the usage: it is never a path a command writes.
"$VPROBE" --help | grep -q "^  vprobe mkcase CASE" || fail "vprobe --help does not list the commands"
for cmd in mkcase import report; do
  (cd "$work" && "$VPROBE" $cmd --help) >"$work/out" 2>&1 || fail "$cmd --help: exit $?"
  grep -q "^usage: vprobe $cmd" "$work/out" || fail "$cmd --help: $(cat "$work/out")"
  [ ! -e "$work/--help" ] || fail "$cmd --help made a file named --help"
done
exit $failed
