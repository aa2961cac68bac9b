#include "acquisition/IphoneBackup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "acquisition/BackupManifestMbdb.h"
#include "acquisition/EvidenceFolder.h"
#include "acquisition/MainDbImportCopy.h"
#include "platform/Log.h"
#include "platform/SqliteCheck.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "platform/devices.h"
#include "util/FileIdentity.h"

namespace vt {

bool IsSkypeMainDb(const std::string& path) {
    try {
        db::Connection c;
        c.OpenEvidence(path);
        db::Statement q = c.Prepare("select skypename from accounts");
        q.Step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Why SQLite cannot read the database at path whole ("" when it can): cut
// short of the pages its header counts, or failing SQLite's quick check.
// The file is read immutable.
std::string WholeReadProblem(const std::string& path) {
    const std::string cut = CutShortDatabase(path);
    if (!cut.empty()) return cut;
    std::string found;
    try {
        db::Connection c;
        c.OpenEvidence(path);
        found = db::CheckDatabase(c).LinesText();
    } catch (const std::exception& e) {
        found = e.what();
    }
    return found.empty() ? std::string() : "SQLite's quick check of it fails: " + found;
}

// The main.db the backup's Manifest.db names for Skype: its file ID, ""
// when it names none. damage: why the manifest cannot be read whole (""
// when it can); a manifest that names the database despite its damage still
// gives its file ID.
std::string SkypeFileIdInManifest(const std::string& folder, const std::string& manifest, std::string& damage) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(manifest, ec)) &&
        !PathAtOrBelow(ResolvedPath(manifest), ResolvedPath(folder))) {
        damage = "it is a symbolic link that leads out of the backup";
        return {};
    }
    std::string why;
    const int fd = OpenEvidenceReadOnly(manifest, &why);
    if (fd < 0) {
        damage = "it cannot be read: " + why;
        return {};
    }
    ::close(fd);
    damage = WholeReadProblem(manifest);
    try {
        db::Connection c;
        c.OpenEvidence(manifest);
        db::Statement q = c.Prepare(
            "select fileID from Files where (relativePath like '%/main.db' or relativePath = 'main.db') and "
            "(domain like '%skype%' or relativePath like '%skype%') order by domain, relativePath limit 1");
        if (q.Step()) return q.Text(0);
    } catch (const std::exception& e) {
        if (damage.empty()) damage = std::string("SQLite cannot read its list of files: ") + e.what();
        Log::Send("FindSkypeDatabase " + manifest + " cannot be read: " + e.what());
    }
    return {};
}

// SQL's "like" on ASCII letters: case does not count.
std::string AsciiLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The main.db a backup's Manifest.mbdb names for Skype, chosen as from
// Manifest.db (a path ending in "/main.db" of a Skype domain or folder, the
// first by domain and path): its file name in the backup, "" when the
// manifest names none. why: what kept the manifest from being read whole
// ("" when it was), also when it names the database before its damage.
std::string SkypeFileIdInMbdb(const std::string& folder, const std::string& manifest, std::string& why) {
    // A manifest lists a few thousand files: far below this.
    constexpr int64_t kMaxManifest = 256LL << 20;
    if (!PathAtOrBelow(ResolvedPath(manifest), ResolvedPath(folder))) {
        why = "it is a symbolic link that leads out of the backup";
        return {};
    }
    const int fd = OpenEvidenceReadOnly(manifest, &why);
    if (fd < 0) return {};
    struct stat st {};
    std::vector<uint8_t> bytes;
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxManifest) {
        why = "larger than any manifest (" + std::to_string(static_cast<int64_t>(st.st_size)) + " bytes)";
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        if (ReadFileAt(fd, 0, bytes.data(), static_cast<int64_t>(bytes.size()), nullptr) !=
            static_cast<int64_t>(bytes.size()))
            why = "it cannot be read whole";
    }
    ::close(fd);
    if (!why.empty()) return {};
    const MbdbManifest list = ParseMbdb(bytes);
    const MbdbRecord* best = nullptr;
    for (const MbdbRecord& r : list.Records) {
        const std::string path = AsciiLower(r.Path);
        const bool mainDb = r.Path == "main.db" || (path.size() >= 8 && path.compare(path.size() - 8, 8, "/main.db") == 0);
        if (!mainDb || (AsciiLower(r.Domain).find("skype") == std::string::npos && path.find("skype") == std::string::npos))
            continue;
        if (!best || std::tie(r.Domain, r.Path) < std::tie(best->Domain, best->Path)) best = &r;
    }
    why = list.Damage;
    return best ? MbdbFileName(best->Domain, best->Path) : std::string();
}

bool IsFileId(const std::string& id) {
    if (id.size() < 3 || id.size() > 128) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Why the named file cannot be read as the backup's Skype database ("" when it can).
std::string NamedDatabaseProblem(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (!fs::exists(link)) return "the backup names it, but it is not there";
    if (fs::is_symlink(link) && !PathAtOrBelow(ResolvedPath(path), ResolvedPath(folder)))
        return "it is a symbolic link that leads out of the backup";
    std::string why;
    const int fd = OpenEvidenceReadOnly(path, &why);
    if (fd < 0) return "it cannot be read: " + why;
    ::close(fd);
    // Damage SQLite's check names in a database it still reads is told by
    // the import, which keeps the rows SQLite gives and marks those of the
    // pages named; a file cut short of its pages is not read.
    const std::string cut = CutShortDatabase(path);
    if (!cut.empty()) return "it cannot be read whole: " + cut;
    if (!IsSkypeMainDb(path)) return "it is no Skype database SQLite can read";
    return {};
}

// Whether the bytes of the file hold Skype's account column name: the mark
// of a Skype database whose schema SQLite cannot read.
bool HoldsSkypeSchemaText(const std::string& path, int64_t limit = INT64_MAX) {
    static const std::string kMark = "skypename";
    std::string why;
    const int fd = OpenEvidenceReadOnly(path, &why);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(1 << 20);
    std::string carry;
    bool found = false;
    for (int64_t at = 0; !found && at < limit; at += static_cast<int64_t>(buf.size())) {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - at);
        const int64_t got = ReadFileAt(fd, at, buf.data(), want, nullptr);
        if (got <= 0) break;
        std::string text = carry;
        for (int64_t i = 0; i < got; ++i)
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(buf[static_cast<std::size_t>(i)])));
        found = text.find(kMark) != std::string::npos;
        carry = text.substr(text.size() - std::min(text.size(), kMark.size() - 1));
        PumpEvents();
    }
    ::close(fd);
    return found;
}

// How far into a file that does not begin as a database the scan looks for
// Skype's tables: the schema lies on the first pages.
constexpr int64_t kSchemaLookAhead = 256 * 1024;

// A file that begins like an SQLite database, as the scan of a backup sees
// it: a Skype database or not, and why it cannot be read whole.
struct ScannedDatabase {
    bool Skype = false;
    std::string Damage;      // "" when SQLite reads it whole
    std::string Unreadable;  // why it could not be looked at ("" when it could)
};

ScannedDatabase ScanDatabase(const std::string& path) {
    ScannedDatabase r;
    try {
        db::Connection c;
        c.OpenEvidence(path);
        db::Statement q = c.Prepare("select skypename from accounts");
        q.Step();
        r.Skype = true;
    } catch (const db::Error& e) {
        // Another program's database, or no database at all: not Skype's.
        // One SQLite calls malformed is Skype's when its bytes hold the
        // accounts table's column name; any other error kept it from
        // being looked at.
        const int code = e.Code & 0xff;
        if (code == SQLITE_CORRUPT) {
            if (HoldsSkypeSchemaText(path)) {
                r.Skype = true;
                r.Damage = CutShortDatabase(path);
                if (r.Damage.empty()) r.Damage = std::string("SQLite cannot read it: ") + e.what();
            }
        } else if (code != SQLITE_ERROR && code != SQLITE_NOTADB) {
            r.Unreadable = e.what();
        }
        return r;
    } catch (const std::exception& e) {
        r.Unreadable = e.what();
        return r;
    }
    // As for a named database: only a file cut short is not read.
    r.Damage = CutShortDatabase(path);
    return r;
}

// Whether the backup keeps its files as backups since iOS 10 do: in
// subfolders named for the first two digits of their file IDs, none
// directly in the backup, so only its Manifest.db tells what they are.
bool HashedSubfolderLayout(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    bool hashedBelow = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_regular_file(st) && name.size() == 40 && IsFileId(name)) return false;
        if (!hashedBelow && fs::is_directory(st) && name.size() == 2 && IsFileId(name + "0")) {
            std::error_code sub;
            for (fs::directory_iterator f(it->path(), sub), fend; !sub && f != fend; f.increment(sub)) {
                const std::string file = f->path().filename().string();
                if (file.size() == 40 && file.compare(0, 2, name) == 0 && IsFileId(file)) {
                    hashedBelow = true;
                    break;
                }
            }
        }
    }
    return hashedBelow;
}

}  // namespace

std::vector<std::string> BackupFolderFiles(const std::string& folder) {
    // Files directly in the folder first (older backups), then those of its
    // two-character subfolders (backups since iOS 10 keep every file in the
    // subfolder named for the first two digits of its name). Links leading
    // out of the folder are logged and passed over.
    const char* const who = "FindSkypeDatabase";
    std::vector<std::string> out;
    std::vector<std::string> subfolders;
    for (const EvidenceFolderEntry& e : EvidenceFolderEntries(folder, folder, who)) {
        if (e.IsRegularFile) out.push_back(e.Path);
        else if (e.IsDirectory && e.Name.size() == 2 && e.Name[0] != '.') subfolders.push_back(e.Path);
    }
    for (const std::string& sub : subfolders)
        for (const EvidenceFolderEntry& e : EvidenceFolderEntries(folder, sub, who))
            if (e.IsRegularFile) out.push_back(e.Path);
    return out;
}

BackupSkypeDatabase LocateSkypeDatabase(const std::string& folder,
                                        const std::function<void(const std::string&)>& scanning) {
    namespace fs = std::filesystem;
    BackupSkypeDatabase found;
    std::error_code ec;
    // The file a manifest names, read and no other: its name in the backup
    // is its file ID, in the subfolder of the ID's first two digits (since
    // iOS 10) or directly in the backup (before).
    const auto named = [&](const std::string& manifest, const std::string& id) {
        found.NamedBy = manifest;
        if (!IsFileId(id)) {
            found.Problem = "the manifest names it under the file ID \"" + id + "\", which is no file ID";
            return;
        }
        std::string path = (fs::path(folder) / id.substr(0, 2) / id).string();
        if (!fs::exists(fs::symlink_status(path, ec))) {
            const std::string flat = (fs::path(folder) / id).string();
            if (fs::exists(fs::symlink_status(flat, ec))) path = flat;
        }
        if (scanning) scanning(path);
        found.Problem = NamedDatabaseProblem(folder, path);
        if (found.Problem.empty()) found.Path = path;
        else found.Problem = path + ": " + found.Problem;
    };
    const std::string manifest = (fs::path(folder) / "Manifest.db").string();
    const std::string mbdb = (fs::path(folder) / "Manifest.mbdb").string();
    // What a manifest decides: the database it names, read whole or not at
    // all; when it cannot be read whole and names none, nothing (it may not
    // name Skype's database where it lies, and none is read that it does not
    // name). false: it names none and is whole.
    const auto decided = [&](const std::string& list, const std::string& id, const std::string& damage) {
        found.ManifestDamage = damage;
        if (!id.empty()) {
            named(list, id);
            return true;
        }
        if (damage.empty()) return false;
        found.NamedBy = list;
        found.Problem = list + " cannot be read whole (" + damage + ") and names no Skype database in what can be read";
        return true;
    };
    if (fs::exists(fs::symlink_status(manifest, ec))) {
        std::string damage;
        const std::string id = SkypeFileIdInManifest(folder, manifest, damage);
        if (decided(manifest, id, damage)) return found;
    } else if (!fs::exists(fs::symlink_status(mbdb, ec)) && HashedSubfolderLayout(folder)) {
        found.NamedBy = manifest;
        found.Problem = "the backup keeps its files in hashed subfolders, as backups since iOS 10 do, but " + manifest +
                        ", which names them, is missing";
        return found;
    }
    // Backups before iOS 10 list their files in Manifest.mbdb.
    if (fs::exists(fs::symlink_status(mbdb, ec))) {
        std::string why;
        const std::string id = SkypeFileIdInMbdb(folder, mbdb, why);
        if (decided(mbdb, id, why)) return found;
    }
    // No manifest names it: the first Skype database among the files.
    const char* const who = "FindSkypeDatabase";
    // A file the scan cannot look at may be the backup's Skype database.
    const auto notLookedAt = [&found](const std::string& path, const std::string& why) {
        found.Unreadable.push_back(path + " (it cannot be looked at and may be a Skype database: " + why + ")");
    };
    std::vector<std::pair<std::string, std::string>> linksOut;
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    for (const EvidenceFolderEntry& e :
         EvidenceFolderEntries(folder, folder, who, nullptr, &found.PassedOver, &linksOut)) {
        if (e.IsRegularFile) files.push_back(e.Path);
        else if (e.IsDirectory && e.Name.size() == 2 && e.Name[0] != '.') subfolders.push_back(e.Path);
        else if (!e.IsDirectory && !e.Name.empty() && e.Name[0] != '.')
            notLookedAt(e.Path, EvidenceFileRefusal(e.Path));
    }
    for (const std::string& sub : subfolders)
        for (const EvidenceFolderEntry& e :
             EvidenceFolderEntries(folder, sub, who, nullptr, &found.PassedOver, &linksOut)) {
            if (e.IsRegularFile) files.push_back(e.Path);
            else if (!e.IsDirectory) notLookedAt(e.Path, EvidenceFileRefusal(e.Path));
        }
    // A link out of the backup in a file's place (not a folder's) stands
    // where a file of the backup was.
    for (const auto& [path, why] : linksOut) {
        std::error_code linkEc;
        if (!fs::is_directory(path, linkEc)) notLookedAt(path, why);
    }
    for (const std::string& path : files) {
        if (scanning) scanning(path);
        char head[32] = {};
        std::string why;
        const int fd = OpenEvidenceReadOnly(path, &why);
        PumpEvents();
        if (fd < 0) {
            notLookedAt(path, why);
            continue;
        }
        const int64_t got = ReadFileAt(fd, 0, reinterpret_cast<uint8_t*>(head), sizeof head, nullptr);
        ::close(fd);
        if (got < 6 || std::memcmp(head, "SQLite", 6) != 0) {
            // A Skype database that lost its first bytes is no database to
            // SQLite, but it is still the file the backup holds for Skype:
            // named by its name, or by Skype's tables in its first pages.
            std::string name = fs::path(path).filename().string();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool named = name == "main.db";
            if (named || HoldsSkypeSchemaText(path, kSchemaLookAhead))
                found.Unreadable.push_back(path + " (it does not begin as an SQLite database does, and " +
                                           (named ? std::string("it is named main.db")
                                                                      : std::string("its bytes hold Skype's tables")) +
                                           ")");
            continue;
        }
        const ScannedDatabase db = ScanDatabase(path);
        if (!db.Unreadable.empty()) notLookedAt(path, db.Unreadable);
        if (!db.Skype) continue;
        if (!db.Damage.empty()) found.Unreadable.push_back(path + " (" + db.Damage + ")");
        // The first whole one is read; any other is named, never passed
        // over in silence.
        else (found.Path.empty() ? found.Path : found.Others.emplace_back()) = path;
    }
    // A Skype database that cannot be read whole may be the backup's own:
    // another is read in its place only when the examiner chooses it.
    if (!found.Unreadable.empty() && !found.Path.empty()) {
        found.Others.insert(found.Others.begin(), found.Path);
        found.Path.clear();
    }
    return found;
}

std::optional<std::string> FindSkypeDatabase(const std::string& folder,
                                             const std::function<void(const std::string&)>& scanning) {
    BackupSkypeDatabase found = LocateSkypeDatabase(folder, scanning);
    if (found.Path.empty()) return std::nullopt;
    return found.Path;
}

}  // namespace vt
