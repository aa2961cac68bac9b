#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for the main.db
# import, small and past SQLite's page cache.
whole_part=imports
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
