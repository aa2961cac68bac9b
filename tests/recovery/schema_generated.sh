#!/bin/bash
# The schema model of a generated chat-client-like database, checked against
# the generator's record and, for the working database, against sqlite3.
set -euo pipefail
command -v python3 >/dev/null || exit 77
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$VT_SOURCE_DIR/tools/fixtures/gen_source_db.py" --preset skype-like --rows 30 \
    --out "$work/main.db" --record "$work/record.json"
before=$(md5sum < "$work/main.db")
mkdir -p "$work/w"  # the working database never beside the evidence
"$VPROBE" schema "$work/main.db" --work "$work/w/main.db.temp" > "$work/schema.txt"
[ "$(md5sum < "$work/main.db")" = "$before" ] || { echo "evidence changed"; exit 1; }
[ ! -e "$work/main.db-journal" ] || { echo "journal left beside the evidence"; exit 1; }

# The same file caught in the middle of a transaction: its hot journal must
# survive the schema model untouched (nothing rolls it back).
python3 - "$work" <<'EOF'
import shutil, sqlite3, sys
w = sys.argv[1]
shutil.copy(f"{w}/main.db", f"{w}/live.db")
c = sqlite3.connect(f"{w}/live.db", isolation_level=None)
c.execute("PRAGMA cache_size = 1")
c.execute("BEGIN")
c.execute('DELETE FROM "Messages"')
c.execute('UPDATE "Contacts" SET fullname = NULL')
shutil.copy(f"{w}/live.db", f"{w}/hot.db")
shutil.copy(f"{w}/live.db-journal", f"{w}/hot.db-journal")
c.execute("ROLLBACK")
EOF
hot_db=$(md5sum < "$work/hot.db"); hot_journal=$(md5sum < "$work/hot.db-journal")
"$VPROBE" schema "$work/hot.db" > /dev/null
[ "$(md5sum < "$work/hot.db")" = "$hot_db" ] || { echo "hot evidence changed"; exit 1; }
[ "$(md5sum < "$work/hot.db-journal")" = "$hot_journal" ] || { echo "hot journal changed"; exit 1; }

python3 - "$work" <<'EOF'
import json, sqlite3, sys
work = sys.argv[1]
rec = json.load(open(f"{work}/record.json", encoding="utf-8"))
lines = open(f"{work}/schema.txt", encoding="utf-8").read().splitlines()

def upper_ascii(s):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in s)

tables, cur = {}, None
for ln in lines:
    if ln.startswith("table "):
        _, valid, name = ln.split(" ", 2)
        cur = tables.setdefault(name, {"valid": valid == "1", "columns": [], "create": None})
    elif ln.startswith("  column "):
        cur["columns"].append(ln.split(" ")[3])
    elif ln.startswith("  create "):
        cur["create"] = ln[len("  create "):]

fail = []
for t in rec["tables"]:
    if t["kind"] == "virtual":
        if not (t["name"] in tables and not tables[t["name"]]["valid"]):
            fail.append(f"virtual table {t['name']} not refused")
        continue
    if t["kind"] == "skipped":
        continue
    m = tables.get(upper_ascii(t["name"]))
    if not m or not m["valid"]:
        fail.append(f"{t['name']} missing or refused")
        continue
    if len(m["columns"]) != len(t["columns"]):
        fail.append(f"{t['name']}: {len(m['columns'])} columns, wrote {len(t['columns'])}")

msg = tables["MESSAGES"]["columns"]
for want in ["_ORDER", "_GROUP", "_2NDPARTY", "_SELECT"]:
    if want not in msg:
        fail.append(f"Messages lacks {want}: {msg}")
if "KEY" not in tables["CONTACTS"]["columns"] or "_1ST_SEEN" not in tables["CONTACTS"]["columns"]:
    fail.append("Contacts column names")

w = sqlite3.connect(f"file:{work}/w/main.db.temp?mode=ro", uri=True)
if w.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
    fail.append("working database fails its check")
for name, m in tables.items():
    if not m["valid"]:
        continue
    cols = [r[1] for r in w.execute("SELECT * FROM pragma_table_info(?)", (name,))]
    if cols[:len(m["columns"])] != m["columns"] or cols[len(m["columns"]):] != [
            "oxcmd5", "oxrecno", "oxIsLive", "oxSource", "oxPage", "oxSalt", "oxCommit", "oxoffset", "oxlen", "oxpk"]:
        fail.append(f"working table {name!r}: {cols}")
if fail:
    print("\n".join(fail))
    sys.exit(1)
print("ok")
EOF
