#!/bin/bash
# "Add database to templates" over the real Skype main.db, checked with the
# sqlite3 CLI: every table of the file (sqlite_* aside) and every column of
# it reaches the template store. Read where it lies (evidence), it is not
# changed and not moved; a carved copy under "<case>/Carved Databases/" is
# moved into "<case>/<app>/" and no file appears outside the case folder.
set -u
: "${VPROBE:?}"
fixtures=${VT_SHARED_FIXTURES:-}
skype="$fixtures/skype/plaso_skype_main.db"
[ -n "$fixtures" ] && [ -f "$skype" ] || exit 77
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "template_import: $*"; status=1; }
q() { sqlite3 "$1" "$2"; }
ev() { sqlite3 "file:$skype?mode=ro&immutable=1" "$1"; }

want_tables=$(ev "select count(*) from sqlite_master where type='table' and name not like 'sqlite\_%' escape '\'")
want_columns=$(ev "select count(*) from sqlite_master m, pragma_table_info(m.name) p
                   where m.type='table' and m.name not like 'sqlite\_%' escape '\'")

# 1. The evidence itself: recorded, never written, never moved.
before=$(md5sum < "$skype")
listing=$(ls -la "$(dirname "$skype")")
out=$("$VPROBE" template-import "$skype" --templates "$work/t1.db" --app Skype --file main.db 2>"$work/err1") \
  || fail "vprobe failed on the evidence: $(cat "$work/err1")"
[ "$before" = "$(md5sum < "$skype")" ] || fail "evidence changed"
[ "$listing" = "$(ls -la "$(dirname "$skype")")" ] || fail "something was written beside the evidence"
grep -q "Unable to move database" "$work/err1" || fail "no message for the file that was not moved"
[ "$out" = "apps 1 databases 1 tables $want_tables columns $want_columns moved 0 $skype" ] \
  || fail "summary '$out' (want $want_tables tables, $want_columns columns)"
[ "$(q "$work/t1.db" "select name || ' ' || pagesize || ' ' || carve from databases")" = "main.db 4096 1" ] \
  || fail "database row"
[ "$(q "$work/t1.db" "select count(*) from tables t where sql like 'CREATE TABLE%'")" = "$want_tables" ] \
  || fail "tables without their statements"
# Column names and order per table as SQLite itself lists them.
got=$(q "$work/t1.db" "select t.name || '.' || c.name from columns c join tables t using (tableid) order by c.colid")
want=$(ev "select upper(m.name) || '.' || upper(p.name) from sqlite_master m, pragma_table_info(m.name) p
           where m.type='table' and m.name not like 'sqlite\_%' escape '\' order by m.rowid, p.cid")
[ "$got" = "$want" ] || fail "columns differ from the file's own: $(diff <(echo "$want") <(echo "$got") | head -5)"

# 2. A carved copy in a case: moved into the application's folder, the
# catalogue follows, nothing lands outside the case.
case_dir="$work/outer/case"
mkdir -p "$case_dir/Carved Databases"
cp "$skype" "$case_dir/Carved Databases/x1.db"
chmod u+w "$case_dir/Carved Databases/x1.db"
sqlite3 "$work/outer/case/case.oxsdb" "create table apps (appno integer, app text, apppath text, ptr integer);
  insert into apps values (0, 'Carved Databases', '', 0);
  create table dbs (dbno integer, appno integer, dbname text, ptr integer, hidden integer);
  insert into dbs values (4, 0, 'x1.db', 0, 0);
  create table Logs (Time text, Data text);"
out=$("$VPROBE" template-import "$case_dir/Carved Databases/x1.db" --templates "$work/t2.db" \
        --catalogue "$case_dir/case.oxsdb" --app '../Skype' --file 'main.db' 2>"$work/err2") \
  || fail "vprobe failed on the carved copy: $(cat "$work/err2")"
case "$out" in
  *" moved 1 $case_dir/.._Skype/main.db") ;;
  *) fail "carved copy: summary '$out'" ;;
esac
[ -f "$case_dir/.._Skype/main.db" ] || fail "moved file missing"
[ -e "$case_dir/Carved Databases/x1.db" ] && fail "carved file still in Carved Databases"
outside=$(find "$work/outer" -path "$case_dir" -prune -o -print | grep -v "^$work/outer\$")
[ -z "$outside" ] || fail "files outside the case folder: $outside"
[ "$(q "$case_dir/case.oxsdb" "select a.app || '|' || a.apppath || '|' || d.dbname from dbs d join apps a using (appno) where d.dbno = 4")" \
  = "../SKYPE|$case_dir/.._Skype|main.db" ] || fail "catalogue row: $(q "$case_dir/case.oxsdb" "select * from apps; select * from dbs")"
[ "$(q "$work/t2.db" "select count(*) from columns")" = "$want_columns" ] || fail "carved copy: columns"
[ "$(q "$case_dir/case.oxsdb" "select Data from Logs")" = \
  "Template import: $case_dir/Carved Databases/x1.db added to the templates as ../Skype / main.db and moved to $case_dir/.._Skype/main.db" ] ||
  fail "the case's history: $(q "$case_dir/case.oxsdb" "select Data from Logs")"
exit $status
