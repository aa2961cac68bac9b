#!/bin/bash
# The write-ahead-log views against SQLite: the view at commit C equals the
# copy SQLite checkpointed right after C, "latest" the last of them, "none"
# the bare database file; frames are labelled with their position.
set -euo pipefail
: "${VPROBE:?VPROBE is not set}"
: "${VT_SOURCE_DIR:=.}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$VT_SOURCE_DIR/tools/fixtures/make_wal_fixtures.py" "$work" >/dev/null
db="$work/main.db"
sums=$(md5sum "$db" "$db-wal")
commits=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["commits"])' "$work/oracle.json")
[ "$commits" -ge 3 ] || fail "the fixture has too few commits"

for ((c = 0; c < commits; c++)); do
  cmp <("$VPROBE" pages "$db" --wal "$c") "$work/commit-$c.db" || fail "view at commit $c"
done
cmp <("$VPROBE" pages "$db" --wal latest) "$work/commit-$((commits - 1)).db" || fail "latest view"
cmp <("$VPROBE" pages "$db" --wal none) "$db" || fail "view without the log"
if "$VPROBE" pages "$db" --wal "$commits" >/dev/null 2>&1; then fail "a commit beyond the log was accepted"; fi

# Labels of the latest view: each page from its last frame, "-commit" on
# commit frames, from the database where no frame holds it.
python3 - "$work/oracle.json" <<'PY' >"$work/expected"
import json, sys
o = json.load(open(sys.argv[1]))
last = {}
for i, f in enumerate(o["frames"]):
    last[f["page"]] = (i, f["commit_size"] != 0)
size = [f["commit_size"] for f in o["frames"] if f["commit_size"]][-1]
for p in range(1, size + 1):
    if p in last:
        i, commit = last[p]
        print(p, "WAL-%d%s" % (i, "-commit" if commit else ""), "False")
    else:
        print(p, "DB", "False")
PY
cmp <("$VPROBE" pages "$db" --wal latest --labels) "$work/expected" || fail "labels of the latest view"
[ "$(md5sum "$db" "$db-wal")" = "$sums" ] || fail "evidence changed"
echo ok
