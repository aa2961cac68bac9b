#!/usr/bin/env bash
# The program starts offscreen, writes its start lines, creates its settings
# key and closes cleanly, all inside a temporary home folder.
set -euo pipefail
exe="${VT_BUILD_DIR:?}/vantrelle"
[ -x "$exe" ] || { echo "no program at $exe"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DOCUMENTS_DIR="$home/Documents" XDG_RUNTIME_DIR="$home"
export QT_QPA_PLATFORM=offscreen VT_TEST_CLOSE_AFTER_START=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
timeout 120 "$exe"

log="$home/Documents/Vantrelle.csl"
# The log's own first line, then the messages without the time stamp each
# line starts with.
[ "$(head -n 1 "$log")" = "Vantrelle diagnostic log" ] || { echo "the log lacks its first line:"; cat "$log"; exit 1; }
mapfile -t lines < <(tail -n +2 "$log" | cut -c25-)
expect=("--------------------" "<date>" "Logging commenced" "Version: Vantrelle 1.4.1" "Form created" "Cmd line parameters = $exe" "specified dll" "init complete")
[ "${#lines[@]}" -eq "${#expect[@]}" ] || { echo "log has ${#lines[@]} lines:"; cat "$log"; exit 1; }
for i in "${!expect[@]}"; do
  if [ "${expect[$i]}" = "<date>" ]; then
    [[ "${lines[$i]}" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2})?$ ]] || { echo "bad date line: ${lines[$i]}"; exit 1; }
  elif [ "${lines[$i]}" != "${expect[$i]}" ]; then
    echo "line $i: '${lines[$i]}' != '${expect[$i]}'"; exit 1
  fi
done

settings="$home/config/Orlenby/Vantrelle.conf"
[ -f "$settings" ] || { echo "no settings key"; exit 1; }
[ "$(cat "$settings")" = "; Vantrelle settings" ] || { echo "a first start leaves the key empty:"; cat "$settings"; exit 1; }
echo ok
