#include "acquisition/IphoneBackup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "acquisition/BackupManifestMbdb.h"
#include "acquisition/EvidenceFolder.h"
#include "platform/Log.h"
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

// The main.db the backup's Manifest.db names for Skype: its file ID, ""
// when the manifest is missing or names none.
std::string SkypeFileIdInManifest(const std::string& manifest) {
    try {
        db::Connection c;
        c.OpenEvidence(manifest);
        db::Statement q = c.Prepare(
            "select fileID from Files where (relativePath like '%/main.db' or relativePath = 'main.db') and "
            "(domain like '%skype%' or relativePath like '%skype%') order by domain, relativePath limit 1");
        if (q.Step()) return q.Text(0);
    } catch (const std::exception& e) {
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
// ("" when it was).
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
    if (!list.Damage.empty()) {
        Log::Warning("The iPhone backup's " + manifest + " is damaged: " + list.Damage);
        if (!best) why = list.Damage;
    }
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
    if (!IsSkypeMainDb(path)) return "it is no Skype database SQLite can read";
    return {};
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
            return found;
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
        return found;
    };
    const std::string manifest = (fs::path(folder) / "Manifest.db").string();
    if (fs::is_regular_file(fs::symlink_status(manifest, ec))) {
        const std::string id = SkypeFileIdInManifest(manifest);
        if (!id.empty()) return named(manifest, id);
    }
    // Backups before iOS 10 list their files in Manifest.mbdb.
    const std::string mbdb = (fs::path(folder) / "Manifest.mbdb").string();
    if (fs::exists(fs::symlink_status(mbdb, ec))) {
        std::string why;
        const std::string id = SkypeFileIdInMbdb(folder, mbdb, why);
        if (!id.empty()) return named(mbdb, id);
        // What the manifest lists is not known whole: the scan that follows
        // may not find the backup's own database.
        if (!why.empty()) found.PassedOver.push_back(mbdb + " (" + why + ")");
    }
    // No manifest names it: the first Skype database among the files.
    const char* const who = "FindSkypeDatabase";
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    for (const EvidenceFolderEntry& e : EvidenceFolderEntries(folder, folder, who, nullptr, &found.PassedOver)) {
        if (e.IsRegularFile) files.push_back(e.Path);
        else if (e.IsDirectory && e.Name.size() == 2 && e.Name[0] != '.') subfolders.push_back(e.Path);
        else if (!e.IsDirectory && !e.Name.empty() && e.Name[0] != '.')
            found.PassedOver.push_back(e.Path + " (" + EvidenceFileRefusal(e.Path) + ")");
    }
    for (const std::string& sub : subfolders)
        for (const EvidenceFolderEntry& e : EvidenceFolderEntries(folder, sub, who, nullptr, &found.PassedOver)) {
            if (e.IsRegularFile) files.push_back(e.Path);
            else if (!e.IsDirectory) found.PassedOver.push_back(e.Path + " (" + EvidenceFileRefusal(e.Path) + ")");
        }
    for (const std::string& path : files) {
        if (scanning) scanning(path);
        char head[32] = {};
        std::string why;
        const int fd = OpenEvidenceReadOnly(path, &why);
        PumpEvents();
        if (fd < 0) {
            found.PassedOver.push_back(path + " (" + why + ")");
            continue;
        }
        const int64_t got = ReadFileAt(fd, 0, reinterpret_cast<uint8_t*>(head), sizeof head, nullptr);
        ::close(fd);
        if (got < 6 || std::memcmp(head, "SQLite", 6) != 0) continue;
        // The first is read; any other is named, never passed over in silence.
        if (IsSkypeMainDb(path)) (found.Path.empty() ? found.Path : found.Others.emplace_back()) = path;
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
