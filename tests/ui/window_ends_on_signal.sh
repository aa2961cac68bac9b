#!/usr/bin/env bash
# The window asked to end by SIGTERM, SIGINT or SIGHUP ends as when it is
# closed: the runtime folder it made (no XDG_RUNTIME_DIR from the session)
# is removed, and it ends with that signal. Sent while it waits in its
# message loop, and at once at start-up.
set -euo pipefail
. "${VT_SOURCE_DIR:-.}/tests/support/shell_test_env.bash"
program_without_display
# Without a display the window is refused; Qt's offscreen platform stands
# in for one.
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/tmp"
left() { ls "$work/tmp"; }
for sig in TERM INT HUP; do
  for when in loop start; do
    # (With the signal's default: a shell starts a background job with
    # SIGINT ignored, and an ignored signal stays ignored.)
    env --default-signal="$sig" -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" "$exe" </dev/null >/dev/null 2>"$work/err" &
    pid=$!
    if [ "$when" = loop ]; then
      # Up and in its loop once its log says start-up is done.
      for _ in $(seq 600); do
        grep -q "init complete" "$HOME/Documents/Vantrelle.csl" 2>/dev/null && break
        sleep 0.1
      done
    else
      for _ in $(seq 600); do [ -n "$(left)" ] && break; sleep 0.01; done
    fi
    [ -n "$(left)" ] || fail "$sig ($when): the window made no runtime folder"
    kill -s "$sig" "$pid"
    rc=0; timeout 60 tail --pid="$pid" -f /dev/null || rc=$?
    [ "$rc" = 0 ] || { kill -KILL "$pid"; fail "$sig ($when): the window did not end"; }
    rc=0; wait "$pid" || rc=$?
    [ "$rc" = $((128 + $(kill -l "$sig"))) ] || fail "$sig ($when): exit $rc, not ended by the signal: $(cat "$work/err")"
    [ -z "$(left)" ] || fail "$sig ($when): left in TMPDIR: $(left)"
    rm -f "$HOME/Documents/Vantrelle.csl"
  done
done
echo ok
