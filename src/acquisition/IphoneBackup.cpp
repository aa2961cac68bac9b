#include "acquisition/IphoneBackup.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "acquisition/EvidenceFolder.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"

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

std::optional<std::string> FindSkypeDatabase(const std::string& folder,
                                             const std::function<void(const std::string&)>& scanning) {
    for (const std::string& path : BackupFolderFiles(folder)) {
        if (scanning) scanning(path);
        char head[32] = {};
        {
            std::ifstream in(path, std::ios::binary);
            PumpEvents();
            if (!in) continue;
            in.read(head, sizeof head);
        }
        if (std::memcmp(head, "SQLite", 6) != 0) continue;
        if (IsSkypeMainDb(path)) return path;
    }
    return std::nullopt;
}

}  // namespace vt
