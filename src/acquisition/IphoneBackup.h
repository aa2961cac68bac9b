// Finding Skype's database in an iPhone backup folder, whose files carry
// opaque names: the first file (directly in the folder, else in one of its
// two-character subfolders) that begins like an SQLite database and answers
// "select skypename from accounts". Every file
// is opened read-only, and every SQLite probe read-only and immutable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// Whether the file answers the accounts query (an empty accounts table is enough).
bool IsSkypeMainDb(const std::string& path);

// The files of the folder in name order, then those of its two-character
// subfolders (backups since iOS 10), subfolder by subfolder in name order.
// Links leading out of the folder are passed over.
std::vector<std::string> BackupFolderFiles(const std::string& folder);

// The Skype database of a backup. A backup whose Manifest.db (since iOS 10)
// or Manifest.mbdb (before) names Skype's main.db (a file of a Skype domain
// or folder whose path ends in "/main.db") gives that file and no other:
// when it cannot be read whole (missing, no permission, no regular file, a
// link out of the backup, cut short, failing SQLite's quick check, no Skype
// database) Problem says why and Path stays empty. A manifest that cannot
// be read whole (SQLite's quick check of Manifest.db, a damaged record of
// Manifest.mbdb) is ManifestDamage: when it still names the database, that
// one is read; when it names none, Problem says so and no file is read.
// A backup laid out in hashed subfolders without its Manifest.db is a
// Problem too. Without a manifest that names Skype's database the folder's
// files are scanned: the first Skype database SQLite reads whole, in name
// order, is Path; Skype databases it cannot read whole, and files it
// cannot look at (no permission, a FIFO, a link out of the backup in a
// file's place), are Unreadable, and then Path stays empty and Others holds the whole ones (one of them is
// read in its place only by the examiner's choice). Files the scan could
// not look at are listed in PassedOver ("path (why)").
struct BackupSkypeDatabase {
    std::string Path;                     // the database to read ("" when none)
    std::string NamedBy;                  // the manifest that names it ("" for a scan)
    std::string Problem;                  // why the named database is not read
    std::string ManifestDamage;           // why the manifest cannot be read whole
    std::vector<std::string> PassedOver;  // what the scan could not look at
    std::vector<std::string> Others;      // further Skype databases a scan found (not read)
    std::vector<std::string> Unreadable;  // Skype databases (or files that may be) a scan cannot read whole
};
BackupSkypeDatabase LocateSkypeDatabase(const std::string& folder,
                                        const std::function<void(const std::string&)>& scanning = {});

// The first Skype database among the folder's files; scanning(path) is
// called before each file is looked at.
std::optional<std::string> FindSkypeDatabase(const std::string& folder,
                                             const std::function<void(const std::string&)>& scanning = {});

}  // namespace vt
