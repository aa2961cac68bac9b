#!/usr/bin/env bash
# A report's pictures go only where nothing is, into an "images" folder the
# program made: a report again into the same folder replaces the program's
# own pictures, but a file it did not write at a picture's name, an "images"
# folder it did not make and an "images" link are kept byte for byte; the
# report then says which pictures are missing and why, and exits 1.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum
python3 "$gen/make_report_case.py" "$work/case.oxsdb" >/dev/null
report() {  # folder: rc, err
  rc=0
  "$VPROBE" report "$work/case.oxsdb" "$1/r.htm" >/dev/null 2>"$work/err" || rc=$?
  err=$(cat "$work/err")
}

# Twice into a new folder: the second report replaces its own pictures.
mkdir "$work/a"
report "$work/a"
[ "$rc" = 0 ] || fail "first report: exit $rc: $err"
[ -s "$work/a/images/acc1.jpg" ] && [ -s "$work/a/images/1.jpg" ] || fail "pictures missing: $(ls -a "$work/a/images")"
report "$work/a"
[ "$rc" = 0 ] || fail "a report again into its own folder: exit $rc: $err"

# Anything the program did not write at a picture's name stays.
kept() {  # what, file, md5
  [ "$(md5sum <"$2")" = "$3" ] || fail "$1: $2 was changed"
  [ "$rc" = 1 ] || fail "$1: exit $rc"
  grep -q "images/1.jpg" <<<"$err" || fail "$1: the missing picture is not named: $err"
}
# An examiner's own images folder (beside the evidence, say).
mkdir -p "$work/b/images"
echo "the examiner's own picture" >"$work/b/images/1.jpg"
m=$(md5sum <"$work/b/images/1.jpg")
report "$work/b"
kept "an examiner's images folder" "$work/b/images/1.jpg" "$m"
[ ! -e "$work/b/images/acc1.jpg" ] || fail "a picture was written into a folder the program did not make"
# The program's own folder, one picture replaced by the examiner.
echo "put there by hand" >"$work/a/images/1.jpg"
m=$(md5sum <"$work/a/images/1.jpg")
report "$work/a"
kept "a picture changed by hand" "$work/a/images/1.jpg" "$m"
# A link at a picture's name in the program's folder.
echo "sentinel" >"$work/sentinel"
ms=$(md5sum <"$work/sentinel")
rm "$work/a/images/1.jpg" && ln -s "$work/sentinel" "$work/a/images/1.jpg"
report "$work/a"
kept "a link at a picture's name" "$work/sentinel" "$ms"
[ -L "$work/a/images/1.jpg" ] || fail "the link was replaced"
# images itself a link to somebody else's folder.
mkdir -p "$work/c" "$work/outside"
echo "outside picture" >"$work/outside/1.jpg"
m=$(md5sum <"$work/outside/1.jpg")
ln -s "$work/outside" "$work/c/images"
report "$work/c"
kept "an images link" "$work/outside/1.jpg" "$m"
[ "$(ls -A "$work/outside")" = "1.jpg" ] || fail "something was written through the images link: $(ls -A "$work/outside")"

exit $failed
