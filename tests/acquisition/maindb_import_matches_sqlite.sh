#!/usr/bin/env bash
# The main.db import checked against the source with sqlite3: the case and
# the source are attached side by side and every imported table's row count
# and key values must agree; the evidence hashes the same afterwards.
# Sources: the shared real Skype main.db and a generated 45,000-message one.
set -euo pipefail
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check() {  # NAME SQL: the query must print nothing
    local out
    out=$(sqlite3 "$case" "ATTACH 'file:$src?immutable=1' AS s" "$2" 2>&1 | head -5)
    if [ -n "$out" ]; then echo "FAIL $(basename "$src") $1: $out"; fail=1; fi
}
same_count() {  # CASE_TABLE SOURCE_TABLE
    local a b
    a=$(sqlite3 "$case" "select count(*) from $1")
    b=$(sqlite3 "file:$src?immutable=1" "select count(*) from $2" 2>/dev/null || echo 0)
    [ "$a" = "$b" ] || { echo "FAIL $(basename "$src") count $1=$a, source $2=$b"; fail=1; }
}
# Rows of query A not in B and of B not in A (NULLs compare equal in EXCEPT).
both_ways() { echo "select * from ($1 except $2) union all select * from ($2 except $1)"; }

run() {
    src=$1
    case="$work/$(basename "$src").oxsdb"
    local before after
    before=$(md5sum < "$src")
    "$VPROBE" mkcase "$case" >/dev/null
    "$VPROBE" import "$src" --case "$case" >/dev/null
    after=$(md5sum < "$src")
    [ "$before" = "$after" ] || { echo "FAIL evidence changed: $src"; fail=1; }
    [ ! -e "$src-journal" ] || { echo "FAIL journal written beside $src"; fail=1; }

    for t in "Contacts contacts" "Accounts accounts" "Chats chats" "Messages messages" "Sms smses" \
             "Transfer transfers" "CallHistory callmembers" "voicemail voicemails"; do
        same_count $t
    done
    check messages "$(both_ways \
        "select id, author, time, authordisplayname, message from main.Messages" \
        "select id, author, timestamp, from_dispname, replace(body_xml, char(10), '') from s.messages")"
    check message-colours "select id from main.Messages m where acolour is null or dcolour is null"
    for t in Contacts Accounts; do
        check "$t" "$(both_ways \
            "select id, skypename, displayname, phonehome, phoneoffice, phonemobile, fullname from main.$t" \
            "select id, skypename, displayname, phone_home, phone_office, phone_mobile, fullname from s.$t")"
        check "$t-phones-text" "select phonehome from main.$t where typeof(phonehome) not in ('text','null')
                                union all select phonemobile from main.$t where typeof(phonemobile) not in ('text','null')"
    done
    check chats "$(both_ways "select id, time, dialogpartner, convo_id from main.Chats" \
                             "select id, timestamp, dialog_partner, conv_dbid from s.chats")"
    check parts "$(both_ways "select convo_id, pcount from main.parts" \
                             "select convo_id, count(*) from s.participants group by convo_id")"
    check calls "$(both_ways "select id, time, identity, durationsecs, convo_id from main.CallHistory" \
                             "select id, creation_timestamp, identity, call_duration, call_db_id from s.callmembers")"
    check transfers "$(both_ways "select starttime, partnerskypename, filename, filepath from main.Transfer" \
                                 "select starttime, partner_handle, filename, filepath from s.transfers")"
    if sqlite3 "file:$src?immutable=1" "select 1 from smses limit 0" 2>/dev/null; then
        check sms "$(both_ways "select time, targetnumbers, message from main.Sms" \
                               "select timestamp, target_numbers, body from s.smses")"
    fi
    if sqlite3 "file:$src?immutable=1" "select 1 from voicemails limit 0" 2>/dev/null; then
        check voicemail "$(both_ways "select time, partnerhandle, path, duration, size from main.voicemail" \
                                     "select timestamp, partner_handle, path, duration, size from s.voicemails")"
    fi
    check plain-source "select 'Messages', count(*) from main.Messages where ofs is not null or source is not null
                        having count(*) > 0"
}

if [ -n "${VT_SHARED_FIXTURES:-}" ] && [ -f "$VT_SHARED_FIXTURES/skype/plaso_skype_main.db" ]; then
    cp "$VT_SHARED_FIXTURES/skype/plaso_skype_main.db" "$work/main.db"
    chmod a-w "$work/main.db"
    run "$work/main.db"
fi
mkdir "$work/gen"
python3 "$VT_SOURCE_DIR/tools/fixtures/make_skype_maindb.py" --out "$work/gen/main.db" --messages 45000 >/dev/null
run "$work/gen/main.db"
exit $fail
