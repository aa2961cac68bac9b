#!/bin/bash
# Texts keep every byte SQLite stored, NUL included: in UTF-8, UTF-16le and
# UTF-16be databases, live and deleted messages whose author and body hold a
# NUL ('a\0b', '\0lead' (live only), 'tail\0', '\0') reach the working database whole
# (`vprobe recover`: the live rows by value and class as sqlite3 reads them,
# the deleted rows as their records hold them), then the case of "Open Skype
# main.DB" and that of the plain import.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
fixtures="$VT_SOURCE_DIR/tools/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

for enc in UTF-8 UTF-16le UTF-16be; do
  dir="$work/$enc"
  mkdir -p "$dir/ev" "$dir/out"
  python3 "$fixtures/make_skype_maindb.py" --out "$dir/ev/main.db" --messages 60 --encoding "$enc" >/dev/null ||
    { echo "$enc: generator failed"; status=1; continue; }
  # Live texts with a NUL; others written into messages that are then deleted.
  python3 - "$dir/ev/main.db" <<'PY' || { echo "$enc: update failed"; status=1; continue; }
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA secure_delete=OFF")
texts = ["a\0b", "\0lead", "tail\0", "\0", "mid\0dle of a longer body"]
gone_texts = ["a\0b", "tail\0", "\0", "mid\0dle of a longer body"]
ids = [r for (r,) in db.execute("SELECT id FROM Messages ORDER BY id LIMIT 5")]
for i, t in zip(ids, texts):
    db.execute("UPDATE Messages SET body_xml = ?, author = ? WHERE id = ?", (t, "live" + t, i))
ids = [r for (r,) in db.execute("SELECT id FROM Messages ORDER BY id LIMIT 4 OFFSET 20")]
for i, t in zip(ids, gone_texts):
    db.execute("UPDATE Messages SET body_xml = ?, author = ? WHERE id = ?", ("gone " + t, "gone" + t, i))
db.execute("DELETE FROM Messages WHERE author LIKE 'gone%'")
PY
  "$VPROBE" recover "$dir/ev/main.db" --out "$dir/out" >/dev/null 2>"$dir/err" ||
    { echo "$enc: vprobe recover failed"; cat "$dir/err"; status=1; continue; }
  python3 "$fixtures/recovery_truth.py" compare-live --source "$dir/ev/main.db" --work "$dir/out/main.db.temp" |
    sed "s/^/$enc: /" | grep -v " exact=.* missing=0 extra_live=0$"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
  "$VPROBE" mkcase "$dir/recovered.oxsdb" >/dev/null &&
    "$VPROBE" open-maindb "$dir/ev/main.db" --case "$dir/recovered.oxsdb" >/dev/null 2>"$dir/err" ||
    { echo "$enc: open-maindb failed"; cat "$dir/err"; status=1; continue; }
  "$VPROBE" mkcase "$dir/imported.oxsdb" >/dev/null &&
    "$VPROBE" import "$dir/ev/main.db" --case "$dir/imported.oxsdb" >/dev/null 2>"$dir/err" ||
    { echo "$enc: import failed"; cat "$dir/err"; status=1; continue; }
  python3 - "$enc" "$dir" <<'PY' || status=1
import sqlite3, sys
enc, d = sys.argv[1], sys.argv[2]
texts = ["a\0b", "\0lead", "tail\0", "\0", "mid\0dle of a longer body"]
live = {("live" + t, t) for t in texts}
gone = {("gone" + t, "gone " + t) for t in ["a\0b", "tail\0", "\0", "mid\0dle of a longer body"]}
def rows(path, sql):
    c = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    c.text_factory = bytes
    got = {tuple(None if v is None else v.decode("utf-8") for v in r) for r in c.execute(sql)}
    c.close()
    return got
checks = [
    ("working database, live", d + "/out/main.db.temp",
     "SELECT author, body_xml FROM Messages WHERE oxIsLive = 'True'", live),
    ("working database, deleted", d + "/out/main.db.temp",
     "SELECT author, body_xml FROM Messages WHERE oxIsLive IS NOT 'True' AND author LIKE 'gone%'", gone),
    ("case of the recovery", d + "/recovered.oxsdb",
     "SELECT author, Message FROM Messages WHERE author LIKE 'live%' OR author LIKE 'gone%'", live | gone),
    ("case of the plain import", d + "/imported.oxsdb",
     "SELECT author, Message FROM Messages WHERE author LIKE 'live%'", live),
]
bad = 0
for what, path, sql, want in checks:
    got = rows(path, sql)
    if not want <= got:
        print("%s: %s: missing %r" % (enc, what, sorted(want - got)))
        bad = 1
sys.exit(bad)
PY
done
[ $status = 0 ] && echo "texts with NUL kept whole on every road"
exit $status
