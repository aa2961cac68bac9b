#!/usr/bin/env bash
# Whole or nothing (tests/support/whole_or_nothing.bash) for the main.db
# import (small and past SQLite's page cache), "Open Skype main.DB" and the
# iPhone backup.
whole_part=imports
. "${VT_SOURCE_DIR:-.}/tests/support/whole_or_nothing.bash"
