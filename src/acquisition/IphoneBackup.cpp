#include "acquisition/IphoneBackup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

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
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) out.push_back(it->path().string());
    }
    if (ec) Log::Warning("FindSkypeDatabase cannot list " + folder + ": " + ec.message());
    std::sort(out.begin(), out.end());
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
