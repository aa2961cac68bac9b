#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for the .dbb import,
# the .dbb carve, the chatsync import and the template import.
whole_part=dbb
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
