# Sourced by the tests of damaged journals and logs: a main.db of 600
# messages with a hot journal made by SQLite ($base), and the checks they
# share.
damage="$gen/damage_side_file.py"

base="$work/base"
mkdir -p "$base"
python3 "$gen/make_skype_maindb.py" --out "$base/main.db" --messages 600 >/dev/null
python3 "$gen/make_hot_journal.py" "$base/main.db" >/dev/null

# The committed state of a folder's main.db: sqlite3 on a copy of its files.
truth_of() {  # folder -> $work/truth/main.db
  rm -rf "$work/truth" && mkdir "$work/truth"
  cp -L "$1"/main.db* "$work/truth/"
  sqlite3 "$work/truth/main.db" 'select count(*) from sqlite_master' >/dev/null
}
same_messages() {  # case
  local got want
  got=$(sqlite3 -readonly "$1" "select id, author, time, Message from Messages order by id")
  want=$(sqlite3 -readonly "$work/truth/main.db" \
    "select id, author, timestamp, replace(body_xml, char(10), '') from Messages order by id")
  [ "$got" = "$want" ] || fail "$1: the messages differ from sqlite3's on a copy"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -5)"
}
history() { sqlite3 -readonly "$1" "select Data from Logs"; }
first_page_tells() {  # report text: whether the report's imported-in-part box holds text
  python3 - "$1" "$2" <<'EOF'
import html as h, sys
html = h.unescape(open(sys.argv[1], encoding="utf-8", errors="replace").read())
at = html.find('id="imported-in-part"')
sys.exit(0 if at >= 0 and sys.argv[2] in html[at:at + 20000] else 1)
EOF
}
job() {  # source case report -> $rc, $d/stdout, $d/stderr
  rc=0
  timeout 300 "$exe" /a "$1" "$2" "$3" >"$d/stdout" 2>"$d/stderr" </dev/null || rc=$?
}
recover() {  # source case [--journal previous] -> $rc, $d/rstderr
  rm -f "$2"
  "$VPROBE" mkcase "$2" >/dev/null
  rc=0
  (cd "$(dirname "$2")" && "$VPROBE" open-maindb "$1" --case "$2" "${@:3}") >/dev/null 2>"$d/rstderr" || rc=$?
}


# One damaged hot journal (damage_side_file.py MODE ARGS) through the job,
# vprobe import and the recovery.
damaged_journal() {  # mode args...
  local mode=$1; shift
  local args="$*"
  n=$((n + 1))
  d="$work/j$n"
  mkdir -p "$d/ev" "$d/out"
  from=$base
  # A header that lost its first byte is judged by the rollback's check: on
  # a rebuilt tree, a rollback that stops there leaves it malformed.
  case "$mode" in journal-end | journal-magic) from=${reshaped:?} ;; esac
  cp "$from"/main.db* "$d/ev/"
  # Read once the damage is written (it prints before it writes).
  local said
  said=$(python3 "$damage" "$mode" "$d/ev/main.db-journal" $args)
  read -r at page <<<"$said"
  case "${page:-}" in
    "") where="its header" ;;
    end) where="where SQLite's rollback ends" ;;
    *) where="page $page" ;;
  esac
  want="the rollback journal $d/ev/main.db-journal is damaged at byte $at ($where): the committed state is unknown"
  before=$(md5sum "$d/ev"/*)
  job "$d/ev/main.db" "$d/out/c.oxsdb" "$d/out/r.htm"
  [ "$rc" = 1 ] || fail "$mode: job exit $rc"
  grep -qF "$want" "$d/stderr" || fail "$mode: the job does not say: $want"$'\n'"$(cat "$d/stderr")"
  [ ! -e "$d/out/c.oxsdb" ] && [ ! -e "$d/out/r.htm" ] || fail "$mode: a case or report was put in place: $(ls "$d/out")"
  [ -z "$(cat "$d/stdout")" ] || fail "$mode: the job printed $(cat "$d/stdout")"
  "$VPROBE" mkcase "$d/out/v.oxsdb" >/dev/null
  rc=0
  "$VPROBE" import "$d/ev/main.db" --case "$d/out/v.oxsdb" >/dev/null 2>"$d/vstderr" || rc=$?
  [ "$rc" = 1 ] && grep -qF "$want" "$d/vstderr" || fail "$mode: vprobe import exit $rc: $(cat "$d/vstderr")"
  [ "$(sqlite3 -readonly "$d/out/v.oxsdb" 'select count(*) from Messages')" = 0 ] || fail "$mode: rows imported"
  # The recovery goes on and tells the damage (a journal whole to a
  # segment's end is found by SQLite's rollback of a private copy), and
  # leaves no copy behind. The journal is read in part: exit 1, and the
  # case's history (which the report's first page gives) says so.
  recover "$d/ev/main.db" "$d/out/r.oxsdb" --journal previous
  [ "$rc" = 1 ] && grep -qF "was imported in part" "$d/rstderr" || fail "$mode: open-maindb exit $rc: $(cat "$d/rstderr")"
  grep -qF "$want" "$d/rstderr" || fail "$mode: the recovery does not warn: $want"
  history "$d/out/r.oxsdb" | grep -qF "Imported in part: $d/ev/main.db: $want" ||
    fail "$mode: the recovery's case history does not say it was imported in part: $want"
  [ -z "$(ls -d "$d/out"/*.import-* "$d/out"/*.recover-* 2>/dev/null)" ] || fail "$mode: working copies stay: $(ls "$d/out")"
  [ "$(md5sum "$d/ev"/*)" = "$before" ] || fail "$mode: the evidence changed: $(diff <(echo "$before") <(md5sum "$d/ev"/*); ls -la "$d/ev")"
}
n=0
