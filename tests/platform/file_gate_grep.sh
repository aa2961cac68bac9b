#!/usr/bin/env bash
# Every file the program creates, replaces, writes, renames or removes goes
# through the file gate (src/platform/FileGate.h), and every SQLite
# connection through the program's VFS (platform/db.h): no other code in
# src/ or tests/vprobe calls the system, the C++ library, Qt or SQLite to
# change a file. Each hit is named with the call to use instead.
set -uo pipefail
root="${VT_SOURCE_DIR:-.}"
cd "$root" || exit 1

# The gate's own files, where the raw calls live.
gate_files='^src/platform/(FileGate|SqliteGateVfs)\.cpp:'

# pattern<TAB>what to use instead
rules=$(cat <<'RULES'
\b(unlink|unlinkat|rmdir)[[:space:]]*\(	gate::Remove (a file or empty folder this run made or adopted), gate::RemoveStale (a marked working file of a run that has ended) or gate::RemoveWorkingFolder
(^|[^_[:alnum:]:.>])(::|std::)?remove[[:space:]]*\(	gate::Remove (a file or empty folder this run made or adopted)
\b(rename|renameat|renameat2)[[:space:]]*\(	gate::Rename(from, to, error, proof): it moves only what this run made and replaces only a file it made or the proof shows the program's
(filesystem|fs)::(remove|remove_all)\b	gate::Remove / gate::RemoveWorkingFolder
(filesystem|fs)::rename\b	gate::Rename(from, to, error, proof)
(filesystem|fs)::(copy|copy_file|create_hard_link|create_symlink|create_directory_symlink|resize_file)\b	gate::CreateFile (a new file where nothing is) and a copy of the bytes through its descriptor
(filesystem|fs)::create_director(y|ies)\b	gate::MakeFolder / gate::MakeFolders, or working::MakeMarkedFolder for a private working folder
\b(mkdir|mkdirat)[[:space:]]*\(	gate::MakeFolder / gate::MakeFolders
\b(mkdtemp|mkstemp|mkostemp|tmpfile)[[:space:]]*\(	gate::MakePrivateFolder or working::MakeMarkedFolder
\btruncate[[:space:]]*\(	gate::OpenOwn(path, O_WRONLY | O_TRUNC, error, proof)
(\b(linkat|symlink|symlinkat)|::link)[[:space:]]*\(	gate::CreateWhole (a file made whole at a name where nothing is)
\b(ofstream|fstream)\b	gate::CreateFile (new) or gate::OpenOwn (a file this run made or can prove its own), then write to the descriptor
\bfopen[[:space:]]*\([^)]*"[^"]*[wa+][^"]*"	gate::CreateFile / gate::OpenOwn and fdopen on the descriptor
\bO_(CREAT|TRUNC|TMPFILE)\b	gate::CreateFile / gate::CreateWhole (new) or gate::OpenOwn (existing, the program's)
\bopen(at)?[[:space:]]*\(.*\bO_(WRONLY|RDWR)\b	gate::OpenOwn (a file this run made or can prove its own) or gate::CreateFile
QIODevice::(WriteOnly|ReadWrite|Append|Truncate)|\bQSaveFile\b	gate::CreateFile / gate::OpenOwn, then write to the descriptor
QFile::(remove|rename|copy|link)|QDir[^;]*\b(mkdir|mkpath|rmdir|rmpath|removeRecursively|rename|remove)\b	the matching gate:: call (Remove, Rename, MakeFolder, MakeFolders)
\bsqlite3_(open|open16|open_v2)[[:space:]]*\(	vt::db::Connection (platform/db.h), which opens through the program's VFS
\bsqlite3_vfs_register[[:space:]]*\(	the program's VFS only (platform/SqliteGateVfs.h)
RULES
)

hits=0
declare -A seen
while IFS=$'\t' read -r pattern instead; do
  [ -n "$pattern" ] || continue
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file_line=${hit%%:*}
    # Comments and the erase-remove idiom change no file.
    text=${hit#*:*:}
    [[ $text =~ ^[[:space:]]*(//|\*|#include) ]] && continue
    # One report per line, under the first rule it breaks.
    [ -z "${seen[$file_line:$(cut -d: -f2 <<<"$hit")]:-}" ] || continue
    seen[$file_line:$(cut -d: -f2 <<<"$hit")]=1
    [[ $text =~ erase[[:space:]]*\( ]] && continue
    if [[ $hit =~ $gate_files ]]; then continue; fi
    # The VFS registration and the one open of a connection.
    if [[ $hit =~ ^src/platform/db\.cpp: && $text =~ sqlite3_open_v2 && $text =~ kGateVfs ]]; then continue; fi
    echo "${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $(sed 's/^[[:space:]]*//' <<<"$text")"
    echo "    changes a file outside the file gate: use $instead"
    hits=$((hits + 1))
  done < <(grep -rnE --include='*.cpp' --include='*.h' -- "$pattern" src tests/vprobe 2>/dev/null)
done <<<"$rules"

if [ "$hits" -gt 0 ]; then
  echo "FAIL: $hits call(s) change files outside src/platform/FileGate.cpp (see src/platform/FileGate.h)"
  exit 1
fi
