#!/bin/bash
# The rollback-journal views against SQLite: "Previous" equals the database
# before the last transaction (a snapshot of it, or the copy SQLite rolled a
# hot journal back into), "Current" equals the file; every page a
# multi-segment journal saved is served from it. The evidence is not changed.
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
: "${VT_SOURCE_DIR:=.}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$VT_SOURCE_DIR/tools/fixtures/make_journal_fixtures.py" "$work" >/dev/null

# same_prefix VIEWFILE REFERENCE: the view holds the reference's pages (a
# transaction that grew the file leaves extra pages after them).
same_prefix() {
  local size; size=$(stat -c %s "$2")
  [ "$(stat -c %s "$1")" -ge "$size" ] || fail "$1 is shorter than $2"
  cmp -n "$size" "$1" "$2" || fail "$1 differs from $2"
}

for kind in persist hot multiseg; do
  d="$work/$kind"
  sums=$(md5sum "$d/main.db" "$d/main.db-journal")
  reference="$d/before.db"; [ "$kind" = hot ] && reference="$d/rolledback.db"
  "$VPROBE" pages "$d/main.db" --journal previous >"$work/previous"
  same_prefix "$work/previous" "$reference"
  cmp <("$VPROBE" pages "$d/main.db" --journal current) "$d/main.db" || fail "$kind: current view differs"
  # Only pages the journal supplied are live.
  "$VPROBE" pages "$d/main.db" --journal previous --labels >"$work/labels"
  awk '($2 ~ /^Journal-/) != ($3 == "True") { bad = 1 } END { exit bad }' "$work/labels" \
    || fail "$kind: liveness does not follow the journal"
  "$VPROBE" pages "$d/main.db" --journal current --labels | awk '$2 != "DB" || $3 != "False" { exit 1 }' \
    || fail "$kind: the current view must read every page from DB"
  [ "$(md5sum "$d/main.db" "$d/main.db-journal")" = "$sums" ] || fail "$kind: evidence changed"
done

# Every page the spilled transaction saved, segment after segment, comes
# from the journal, labelled with its own page number.
python3 - "$work/oracle.json" "$work/multiseg/main.db" <<'PY' >"$work/saved"
import json, os, sys
o = json.load(open(sys.argv[1]))["multiseg"]
pages = os.path.getsize(sys.argv[2]) // o["page_size"]
for p in sorted({p for s in o["segments"] for p in s["pages"] if p <= pages}):
    print(p)
PY
[ "$(wc -l <"$work/saved")" -gt 50 ] || fail "the multi-segment fixture saved too few pages"
"$VPROBE" pages "$work/multiseg/main.db" --journal previous --labels >"$work/labels"
while read -r p; do
  grep -qx "$p Journal-$p True" "$work/labels" || fail "saved page $p not served from the journal"
done <"$work/saved"
echo ok
