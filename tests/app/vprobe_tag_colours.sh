#!/usr/bin/env bash
# vprobe tag and vprobe colours on a case made by the program, checked with
# sqlite3: exactly the named rows change, names with quotes work, and a
# wrong table or rowid is an error that changes nothing.
set -euo pipefail
command -v sqlite3 >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case="$work/tags.oxsdb"
fail=0
expect() {  # WHAT GOT WANT
    if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', want '$3'"; fail=1; fi
}

"$VPROBE" mkcase "$case" >/dev/null
sqlite3 "$case" "
  insert into Sms (recid, tag) values (1,0),(2,0),(3,NULL),(4,0),(5,0),(6,0),(7,0),(8,0),(9,0),(10,0);
  insert into Contacts (skypename, colour) values ('a''''b', 111), ('bob', 222), ('none', NULL);
  insert into Messages (recid, author, dialogpartner, acolour, dcolour) values
    (1, 'a''''b', 'bob', 0, 0), (2, 'BOB', 'none', 5, 5);
  insert into voicemail (partnerhandle, dcolour) values ('bob', 7);"

expect "tag rows" "$("$VPROBE" tag "$case" sms 3,7)" "Sms=10 tagged=2"
expect "tagged rows" "$(sqlite3 "$case" "select group_concat(recid) from Sms where tag = 1")" "3,7"
expect "tag all" "$("$VPROBE" tag "$case" Sms all)" "Sms=10 tagged=10"
expect "untag one" "$("$VPROBE" tag "$case" sms 3 --untag)" "Sms=10 tagged=9"
if "$VPROBE" tag "$case" sms 3,99 2>/dev/null; then echo "FAIL a missing rowid was accepted"; fail=1; fi
if "$VPROBE" tag "$case" Accounts all 2>/dev/null; then echo "FAIL accounts were tagged"; fail=1; fi
expect "after errors" "$(sqlite3 "$case" "select count(*) from Sms where tag = 1")" "9"

expect "colours" "$("$VPROBE" colours "$case")" "contacts=2 rows=2 skipped=0"
expect "message colours" "$(sqlite3 "$case" "select group_concat(acolour || '/' || dcolour, ' ') from Messages order by recid")" "111/222 5/5"
expect "voicemail untouched" "$(sqlite3 "$case" "select dcolour from voicemail")" "7"
expect "no open journal" "$(ls "$work" | grep -c journal || true)" "0"
exit $fail
