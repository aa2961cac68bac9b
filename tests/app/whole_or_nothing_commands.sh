#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for tag, untag,
# colours, the timeline's table and "Create new case file" over a case.
whole_part=commands
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
