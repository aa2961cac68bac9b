#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for "Open Skype
# main.DB" and the iPhone backup.
whole_part=recovery
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
