#!/bin/bash
# vprobe date: each kind gives DateMod's text in the built-in layout; an
# undecodable value gives an empty line; a bad kind or value is an error.
set -uo pipefail
fail=0
while IFS='|' read -r kind value want; do
  got=$("$VPROBE" date "$kind" "$value")
  rc=$?
  [ $rc = 0 ] && [ "$got" = "$want" ] || { echo "date $kind $value: [$got] rc=$rc, want [$want]"; fail=1; }
done <<'CASES'
unix10|1400000000|2014-05-13 16:53:20
unix10|0000000000|
unix13|1400000000123|2014-05-13 16:53:20.123
unixsec|1999999999|2033-05-18 03:33:19
unixsec|2000000000|
filetime|0|1601-01-01
filetime|130444736000000000|2014-05-13 16:53:20
mac|-1|2137-02-07 06:28:15
mac|0|2001-01-01
dmy|2147483647|19/01/2038 03:14:07
CASES
for bad in "week 1" "unixsec abc" "filetime -5" "dmy 99999999999" "unix10"; do
  # shellcheck disable=SC2086
  if "$VPROBE" date $bad >/dev/null 2>&1; then echo "date $bad succeeded"; fail=1; fi
done
exit $fail
