#include "acquisition/IphoneBackup.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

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
    const std::string manifest = (fs::path(folder) / "Manifest.db").string();
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(manifest, ec))) {
        const std::string id = SkypeFileIdInManifest(manifest);
        if (!id.empty()) {
            found.NamedBy = manifest;
            // Since iOS 10 a file lies in the folder named for its first two
            // digits; before, directly in the backup.
            std::string path = (fs::path(folder) / id.substr(0, 2) / id).string();
            if (!IsFileId(id)) {
                found.Problem = "the manifest names it under the file ID \"" + id + "\", which is no file ID";
                return found;
            }
            if (!fs::exists(fs::symlink_status(path, ec))) {
                const std::string flat = (fs::path(folder) / id).string();
                if (fs::exists(fs::symlink_status(flat, ec))) path = flat;
            }
            if (scanning) scanning(path);
            found.Problem = NamedDatabaseProblem(folder, path);
            if (found.Problem.empty()) found.Path = path;
            else found.Problem = path + ": " + found.Problem;
            return found;
        }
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
