#!/usr/bin/env bash
# The program's files in the home folder (the log, its rotated copy, the
# settings and the lock name beside them, the signature file) never follow a
# link, never wait on a FIFO, are made only where nothing is and are written
# or rotated over only when the program wrote them: a foreign file, a link
# to a sentinel, a dangling link, a folder or a FIFO planted at any of these
# names stays as it was and the job still ends (exit 0 or a reason, within
# its time). The program's own folders below the home folder are never
# entered through a link, and nothing is written in the evidence's folder
# (a home folder set to it, Documents a link to it). Without a home folder
# nothing of the kind is written, never in the current folder (the evidence
# folder here); standard error says why; without a runtime folder nothing is
# left in TMPDIR.
set -uo pipefail
keep_going=1
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
need python3 md5sum timeout mkfifo
program_without_display
mkdir "$work/ev"
python3 "$gen/make_skype_maindb.py" --out "$work/ev/main.db" --messages 40 >/dev/null
ev_md5=$(md5sum <"$work/ev/main.db")
echo "sentinel" >"$work/sentinel"
sentinel_md5=$(md5sum <"$work/sentinel")
h="$work/home"
log="$h/Documents/Vantrelle.csl"
settings_with_autocarve() {  # the settings file as the program writes it, carving after the import
  mkdir -p "$h/config/Orlenby"
  printf '; Vantrelle settings\n[General]\nautocarve="1"\n' >"$h/config/Orlenby/Vantrelle.conf"
}
# What is at a name: its kind and content (a folder: its files).
state() {
  if [ -L "$1" ]; then echo "link $(readlink "$1")"
  elif [ -p "$1" ]; then echo "fifo"
  elif [ -d "$1" ]; then (cd "$1" && find . -type f -exec md5sum {} + | sort)
  elif [ -e "$1" ]; then md5sum <"$1"
  else echo "nothing"; fi
}
plant() {  # kind path
  mkdir -p "$(dirname "$2")"
  case $1 in
    file) head -c 3000 /dev/urandom >"$2" ;;
    link) ln -s "$work/sentinel" "$2" ;;
    dangling) ln -s "$work/nowhere/made" "$2" && mkdir -p "$work/nowhere" ;;
    folder) mkdir "$2" && echo "the examiner's notes" >"$2/notes.txt" ;;
    fifo) mkfifo "$2" ;;
  esac
}
job() {  # runs the job from the current folder: rc, err
  rc=0
  rm -rf "$work/out" && mkdir "$work/out"
  timeout 120 "$exe" /a "$work/ev/main.db" "$work/out/case.oxsdb" "$work/out/r.htm" >"$work/stdout" 2>"$work/err" \
    </dev/null || rc=$?
  err=$(cat "$work/err")
}

names=(
  Documents/Vantrelle.csl
  config/Orlenby/Vantrelle.conf
  config/Orlenby/Vantrelle.conf.lock
  data/Orlenby/Vantrelle/sigs.OXDBDEF
)
for name in "${names[@]}"; do
  for kind in file link dangling folder fifo; do
    rm -rf "$h" "$work/nowhere" && mkdir -p "$h"
    # The signature file is read only when the job carves.
    [ "$name" = data/Orlenby/Vantrelle/sigs.OXDBDEF ] && settings_with_autocarve
    plant "$kind" "$h/$name"
    before=$(state "$h/$name")
    job
    what="$kind at $name"
    [ "$rc" != 124 ] || fail "$what: the job hung"
    [ "$rc" -le 1 ] || fail "$what: exit $rc: $err"
    [ "$(state "$h/$name")" = "$before" ] || fail "$what: it changed"
    [ "$(md5sum <"$work/sentinel")" = "$sentinel_md5" ] || fail "$what: the sentinel changed"
    [ -z "$(ls -A "$work/nowhere" 2>/dev/null)" ] || fail "$what: a file was made at the link's target"
    [ "$(md5sum <"$work/ev/main.db")" = "$ev_md5" ] || fail "$what: the evidence changed"
    [ "$(ls -A "$work/ev")" = "main.db" ] || fail "$what: files beside the evidence: $(ls -A "$work/ev")"
    if [ "$name" = Documents/Vantrelle.csl ]; then
      grep -qi "no diagnostic log is written" <<<"$err" || fail "$what: standard error does not say why: $err"
    fi
  done
done

# ---- rotation: only over a rotated log the program wrote ----
big_log() {  # a log of the program's, past its size
  mkdir -p "$h/Documents"
  { echo "Vantrelle diagnostic log"; head -c 600000 /dev/zero | tr '\0' 'x'; echo; } >"$log"
}
for kind in file link dangling folder fifo; do
  rm -rf "$h" "$work/nowhere" && mkdir -p "$h"
  big_log
  plant "$kind" "$h/Documents/Vantrelle.1.csl"
  before=$(state "$h/Documents/Vantrelle.1.csl")
  job
  what="$kind at Vantrelle.1.csl"
  [ "$rc" = 0 ] || fail "$what: exit $rc: $err"
  [ "$(state "$h/Documents/Vantrelle.1.csl")" = "$before" ] || fail "$what: it changed"
  [ "$(md5sum <"$work/sentinel")" = "$sentinel_md5" ] || fail "$what: the sentinel changed"
  [ -z "$(ls -A "$work/nowhere" 2>/dev/null)" ] || fail "$what: a file was made at the link's target"
  grep -q "The log is not rotated" "$log" || fail "$what: the log does not say it was not rotated"
  grep -q "Logging commenced" "$log" || fail "$what: the log did not go on"
done
# Nothing there, then a rotated log of the program's: rotated over.
rm -rf "$h" && mkdir -p "$h"
big_log
job
[ "$rc" = 0 ] || fail "rotation: exit $rc: $err"
[ "$(head -c 600000 "$h/Documents/Vantrelle.1.csl" | tail -c 10)" = "xxxxxxxxxx" ] || fail "the full log was not rotated"
[ "$(stat -c %s "$log")" -lt 600000 ] || fail "the log was not started again"
head -n 1 "$log" | grep -qx "Vantrelle diagnostic log" || fail "the new log does not start with its first line"
big_log
job
[ "$rc" = 0 ] || fail "rotation over the program's rotated log: exit $rc: $err"
! grep -q "not rotated" "$log" || fail "a rotated log of the program's was not rotated over"

# ---- the program's own folders never through a link, nothing in the evidence's folder ----
# what|setup (HOME is $h)|what standard error says is not written
while IFS='|' read -r what setup told; do
  [ -z "$what" ] && continue
  rm -rf "$h" "$work/linked" && mkdir -p "$h" "$work/linked"
  find "$work/ev" -mindepth 1 ! -name main.db -exec rm -rf {} +  # what an earlier row left there
  settings_with_autocarve
  eval "$setup"
  (
    case $what in *"no XDG"*) unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DOCUMENTS_DIR ;; esac
    job
    [ "$rc" = 0 ] || fail "$what: exit $rc: $err"
    [ "$(ls -A "$work/ev")" = "main.db" ] || fail "$what: files in the evidence's folder: $(ls -A "$work/ev")"
    [ -z "$(ls -A "$work/linked")" ] || fail "$what: written through the link: $(ls -A "$work/linked")"
    for t in $told; do
      grep -qi "no ${t//_/ } is written: .*" <<<"$err" || fail "$what: '${t//_/ }' not told: $err"
    done
    exit $failed
  ) || failed=1
  [ "$(md5sum <"$work/ev/main.db")" = "$ev_md5" ] || fail "$what: the evidence changed"
done <<'TABLE'
home set to the evidence's folder, no XDG|export HOME="$work/ev"|diagnostic_log settings_file
Documents a link to the evidence's folder, no XDG|ln -s "$work/ev" "$h/Documents"|diagnostic_log
the settings' own folder a link|rm -rf "$h/config/Orlenby"; ln -s "$work/linked" "$h/config/Orlenby"|settings_file
the data's own folder a link|mkdir -p "$h/data"; ln -s "$work/linked" "$h/data/Orlenby"|signature_file
the data's inner own folder a link|mkdir -p "$h/data/Orlenby"; ln -s "$work/linked" "$h/data/Orlenby/Vantrelle"|signature_file
the data's own folder a link to the evidence's folder|mkdir -p "$h/data"; ln -s "$work/ev" "$h/data/Orlenby"|signature_file
TABLE

# ---- no home folder: nothing written, least of all in the current folder ----
rm -rf "$h"
(
  cd "$work/ev" || exit 1
  unset HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_DOCUMENTS_DIR XDG_RUNTIME_DIR
  # Without a runtime folder either: the program's own, made in TMPDIR and
  # gone when it ends (none left behind for Qt's "runtime-<user>").
  mkdir -p "$work/tmp" && export TMPDIR="$work/tmp"
  rc=0
  timeout 120 "$exe" /a main.db "$work/out/case.oxsdb" "$work/out/r.htm" >"$work/stdout" 2>"$work/err" </dev/null ||
    rc=$?
  [ "$rc" = 0 ] || fail "without a home folder: exit $rc: $(cat "$work/err")"
  [ "$(cat "$work/stdout")" = 1 ] || fail "without a home folder: printed '$(cat "$work/stdout")'"
  [ "$(ls -A)" = "main.db" ] || fail "without a home folder, files in the current folder: $(ls -A)"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "without a runtime folder, left in TMPDIR: $(ls -A "$TMPDIR")"
  for what in "diagnostic log" "settings file"; do
    grep -qi "no $what is written: no home folder" "$work/err" || fail "without a home folder: '$what' not told: $(cat "$work/err")"
  done
  exit $failed
) || failed=1
[ ! -e "$h" ] || fail "without HOME a home folder was made"
[ "$(md5sum <"$work/ev/main.db")" = "$ev_md5" ] || fail "the evidence changed"

exit $failed
