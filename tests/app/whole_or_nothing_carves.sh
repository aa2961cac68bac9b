#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for the carve of a
# raw, a split and an EWF image, and the unattended job over an existing case.
whole_part=carves
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
