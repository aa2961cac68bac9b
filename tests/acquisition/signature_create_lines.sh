#!/bin/bash
# Signature CREATE lines that SQLite accepts (bracketed, back-quoted, quoted
# names, a main. prefix, TABs and line breaks between words, quoted column
# names): each is first run by sqlite3 to make a database holding three
# messages, then written as the messages block of the signature file; the
# carver finds the three messages in that database, and the file loads
# without a warning. A line that still does not read is warned about.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${VPROBE:-}" ] && [ -x "$VPROBE" ] || skip "VPROBE not set"
command -v sqlite3 >/dev/null || skip "sqlite3 not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" HOME="$work"
sigs="$XDG_DATA_HOME/Orlenby/Vantrelle/sigs.OXDBDEF"
mkdir -p "$(dirname "$sigs")"

cols='id INTEGER PRIMARY KEY, author TEXT, timestamp INTEGER, body_xml TEXT'
tab=$'\t'
nl=$'\n'
creates=(
  "CREATE TABLE [Messages] ($cols)"
  "CREATE TABLE \`Messages\` ($cols)"
  "CREATE TABLE main.Messages ($cols)"
  "CREATE TABLE \"main\".\"Messages\" ($cols)"
  "CREATE TABLE \"MESSAGES\" (\"ID\" INTEGER PRIMARY KEY, \"AUTHOR\" TEXT, [timestamp] INTEGER, \`body_xml\` TEXT)"
  "CREATE${tab}TABLE${tab}Messages${tab}($cols)"
  "CREATE TABLE${nl}Messages (${nl}  id INTEGER PRIMARY KEY,${nl}  author TEXT,${nl}  timestamp INTEGER,${nl}  body_xml TEXT${nl})"
  "CREATE TABLE IF NOT EXISTS Messages ($cols, UNIQUE (author, timestamp))"
)
expect=$'alice|1400000001|first body\nbob|1400000002|second body\ncarol|1400000003|third body'
n=0
for create in "${creates[@]}"; do
  n=$((n + 1))
  db="$work/m$n.db"
  sqlite3 "$db" "$create;
    INSERT INTO Messages (author, timestamp, body_xml) VALUES
      ('alice', 1400000001, 'first body'), ('bob', 1400000002, 'second body'), ('carol', 1400000003, 'third body');" \
    || fail "sqlite3 does not accept: $create"
  printf 'BEGIN TABLE\n%s\ntimestamp time\nauthor author\nbody_xml MESSAGE\nEND TABLE\n' "$create" >"$sigs"
  sum=$(md5sum <"$db")
  "$VPROBE" carve "image:$db" --case "$work/c$n.oxsdb" >/dev/null 2>"$work/c$n.err" || fail "carve failed: $create"
  if grep -q "LoadSignatures" "$work/c$n.err"; then fail "warned about: $create: $(cat "$work/c$n.err")"; fi
  got=$(sqlite3 "$work/c$n.oxsdb" "select author, time, Message from messages order by time")
  [ "$got" = "$expect" ] || fail "carved from $create: $got"
  [ "$(md5sum <"$db")" = "$sum" ] || fail "the evidence changed"
done

# A line SQLite does not accept either: warned, its table not carved.
printf 'BEGIN TABLE\nCREATE TABLE Messages (%s\ntimestamp time\nEND TABLE\n' "$cols" >"$sigs"
"$VPROBE" carve "image:$work/m1.db" --case "$work/bad.oxsdb" >/dev/null 2>"$work/bad.err" || true
grep -q "LoadSignatures .* line 2 is the CREATE line of the block begun at line 1 and has no \")\" ending its column list" \
  "$work/bad.err" || fail "the unreadable line is not warned: $(cat "$work/bad.err")"
echo ok
