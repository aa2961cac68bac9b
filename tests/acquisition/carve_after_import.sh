#!/bin/bash
# Import a main.db made by SQLite (Skype 6 tables, messages with line feeds,
# calls whose start and creation times differ), then carve the same file:
# the clean-up leaves no carved copy of a live row in any table. The page
# images of a journal that deleted a message sharing its second with a live
# one are carved too: the deleted message stays, the live one's copy goes.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
command -v sqlite3 >/dev/null || skip "sqlite3 not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home/data" HOME="$work/home" XDG_DOCUMENTS_DIR="$work/home/docs"  # the home folder apart from the evidence
mkdir -p "$HOME"

python3 - "${VT_SOURCE_DIR:-.}/tools/fixtures" "$work/main.db" <<'PY'
import importlib.util, os, shutil, sqlite3, sys
spec = importlib.util.spec_from_file_location("carve_image", os.path.join(sys.argv[1], "make_carve_image.py"))
m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)
path = sys.argv[2]
con = sqlite3.connect(path)
con.execute("PRAGMA page_size=4096")
for t in ("Messages", "CallMembers", "Contacts", "Chats"):
    con.execute(m.SCHEMA[t])
T0 = 1375219631
bodies = ["one line", "two\nlines", "windows\r\nlines", "three\nshort\nlines", "ends with a feed\n"]
for i in range(60):
    con.execute("INSERT INTO Messages (id, convo_id, chatname, author, from_dispname, dialog_partner, timestamp, "
                "type, body_xml) VALUES (?, 1, '#ann/$bob;1', ?, 'Someone', 'bob', ?, 61, ?)",
                (i + 1, "ann" if i % 2 else "bob", T0 + i // 2, bodies[i % len(bodies)] + " #" + str(i)))
for i in range(8):
    con.execute("INSERT INTO CallMembers (id, identity, dispname, call_duration, type, status, start_timestamp, "
                "creation_timestamp, is_conference) VALUES (?, ?, 'Bob', 60, 2, 13, ?, ?, 0)",
                (i + 1, "bob" if i % 2 else "carol", T0 + 1000 + i, T0 + 900 + i))
con.execute("INSERT INTO Contacts (id, skypename, fullname, lastonline_timestamp, lastused_timestamp, "
            "profile_timestamp) VALUES (1, 'bob', 'Bob B', ?, ?, ?)", (T0, T0 + 5, T0 + 9))
con.execute("INSERT INTO Chats (id, name, timestamp, dialog_partner, friendlyname) VALUES (1, '#ann/$bob;1', ?, 'bob', 'Bob')", (T0,))
con.commit()
# A transaction that deletes message 4 (its second is message 3's) leaves
# the pages as they were in the journal; the file is copied before commit.
con.execute("PRAGMA journal_mode=DELETE")
con.execute("BEGIN")
con.execute("DELETE FROM Messages WHERE id = 4")
shutil.copy(path + "-journal", path + ".saved-journal")
con.execute("COMMIT")
con.close()
PY

"$VPROBE" mkcase "$work/case.oxsdb" >/dev/null
"$VPROBE" import "$work/main.db" --case "$work/case.oxsdb" >/dev/null
live=$(sqlite3 "$work/case.oxsdb" "select count(*) from messages where source is not 'deleted/carved'")
[ "$live" = 59 ] || fail "import gave $live messages"
sqlite3 "$work/case.oxsdb" "select count(*) from messages where Message like '%'||char(10)||'%'" | grep -qx 0 ||
    fail "the import kept line feeds"

out=$("$VPROBE" carve "image:$work/main.db" --case "$work/case.oxsdb")
echo "carve: $out"
case "$out" in *"removed=69 "*) ;; *) fail "carving the imported file removed other than its 59 messages, 8 calls, 1 contact and 1 chat: $out" ;; esac

# No carved row of any table equals a live one on the clean-up's keys.
twins=$(sqlite3 "$work/case.oxsdb" "
  select (select count(*) from messages c where c.source = 'deleted/carved' and exists (select 1 from messages o
            where o.source is not 'deleted/carved' and o.time = c.time and o.author is c.author
            and o.Message is replace(c.Message, char(10), '')))
       + (select count(*) from callhistory c where c.source = 'deleted/carved' and exists (select 1 from callhistory o
            where o.source is not 'deleted/carved' and o.Time = c.Time and o.Identity is c.Identity))
       + (select count(*) from contacts c where c.source = 'deleted/carved')
       + (select count(*) from chats c where c.source = 'deleted/carved')
       + (select count(*) from messages where source = 'deleted/carved')
       + (select count(*) from callhistory where source = 'deleted/carved')")
[ "$twins" = 0 ] || fail "$twins carved rows left beside their live rows"

# The journal's page images: the deleted message stays (carved), every
# other message of its page is a copy of a live one and goes.
cp "$work/main.db.saved-journal" "$work/main.db-journal"
out=$("$VPROBE" carve "image:$work/main.db-journal" --case "$work/case.oxsdb" --journal-pages 4096)
echo "journal: $out"
case "$out" in *" messages=1 "*) ;; *) fail "journal carve: $out" ;; esac
kept=$(sqlite3 "$work/case.oxsdb" "select time || ' ' || author || ' ' || replace(Message, char(10), '|') from messages where source = 'deleted/carved'")
[ "$kept" = "1375219632 ann three|short|lines #3" ] || fail "kept: $kept"
# Contacts with no last-online, last-used or profile time: a carved copy
# goes when every field carving gave it equals a live contact's (the time
# zone as the import writes it); a contact carved from another file that
# shares a live one's name but not its other fields stays.
python3 - "${VT_SOURCE_DIR:-.}/tools/fixtures" "$work/contacts.db" <<'PY'
import importlib.util, os, sqlite3, sys
spec = importlib.util.spec_from_file_location("carve_image", os.path.join(sys.argv[1], "make_carve_image.py"))
m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)
con = sqlite3.connect(sys.argv[2])
con.execute("PRAGMA page_size=4096")
con.execute("PRAGMA secure_delete=OFF")
con.execute(m.SCHEMA["Contacts"])
for i in range(20):
    con.execute("INSERT INTO Contacts (id, skypename, fullname, birthday, languages, city, timezone, displayname, "
                "phone_mobile, about) VALUES (?, ?, ?, ?, 'en', ?, ?, ?, ?, ?)",
                (i + 1, "friend.%d" % i, "Friend %d" % i, 19800101 + i if i % 3 else None,
                 "Vigo" if i % 2 else None, 86400 + 3600 * (i % 5) if i % 4 else None, "F%d" % i,
                 "+3461234%04d" % i if i % 5 else None, "about %d" % i if i % 7 == 0 else None))
con.commit()
con.close()
# Another file holds an older form of one of them: same name, other fields.
con = sqlite3.connect(sys.argv[2].replace("contacts.db", "older.db"))
con.execute(m.SCHEMA["Contacts"])
con.execute("INSERT INTO Contacts (id, skypename, fullname, birthday, languages, city, timezone, displayname) "
            "VALUES (4, 'friend.3', 'An older name', 19800104, 'en', 'Lugo', 97200, 'F3')")
con.commit()
con.close()
PY
"$VPROBE" mkcase "$work/contacts.oxsdb" >/dev/null
"$VPROBE" import "$work/contacts.db" --case "$work/contacts.oxsdb" >/dev/null
out=$("$VPROBE" carve "image:$work/contacts.db" --case "$work/contacts.oxsdb")
echo "contacts: $out"
case "$out" in *" removed=20 "*) ;; *) fail "carving the imported file removed other than its 20 contacts: $out" ;; esac
"$VPROBE" carve "image:$work/older.db" --case "$work/contacts.oxsdb" >/dev/null
left=$(sqlite3 "$work/contacts.oxsdb" "select SkypeName || ' ' || FullName from contacts where source = 'deleted/carved'")
[ "$left" = "friend.3 An older name" ] || fail "carved contacts left beside the imported ones: $left"
[ "$(sqlite3 "$work/contacts.oxsdb" "select count(*) from contacts where source is not 'deleted/carved'")" = 20 ] ||
  fail "the imported contacts changed"
echo "OK"
