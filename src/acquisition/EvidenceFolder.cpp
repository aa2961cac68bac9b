/*
 * Lists one folder of an evidence tree. The root is resolved to its canonical path once, and each
 * symbolic link's canonical target is checked against it with PathAtOrBelow. Links that fail are
 * logged and reported through the optional out-parameters. Kept entries receive their kind and,
 * through stat, a device and inode pair. The list is returned sorted by name.
 */
#include "acquisition/EvidenceFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"
#include "util/FileIdentity.h"

namespace vt {

namespace fs = std::filesystem;

std::vector<EvidenceFolderEntry> EvidenceFolderEntries(const std::string& root, const std::string& folder,
                                                       const std::string& who, std::error_code* listError,
                                                       std::vector<std::string>* passedOver,
                                                       std::vector<std::pair<std::string, std::string>>* linksLeftOut) {
    std::vector<EvidenceFolderEntry> out;
    std::error_code ec;
    // Without a resolved root no link could be judged, so the call ends with no entries.
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        Log::Warning(who + " cannot list " + folder + ": " + ec.message());
        if (listError) *listError = ec;
        return out;
    }
    // increment(ec) is used instead of ++ so that a failure mid-listing stops the loop without
    // throwing, and the entries already read are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        EvidenceFolderEntry e;
        e.Path = it->path().string();
        e.Name = it->path().filename().string();
        std::error_code fec;
        e.IsLink = it->is_symlink(fec);
        if (e.IsLink) {
            const fs::path target = fs::canonical(it->path(), fec);
            // fec set means the target cannot be resolved, for example a dangling link or a loop;
            // both cases drop the entry.
            if (fec || !PathAtOrBelow(target, base)) {
                const std::string why = fec ? "it cannot be followed (" + fec.message() + ")"
                                            : "it leads out of " + root + " (to " + target.string() + ")";
                const std::string text = who + " passes over the link " + e.Path + ": " + why;
                Log::Warning(text);
                if (passedOver) passedOver->push_back(text);
                if (linksLeftOut) linksLeftOut->emplace_back(e.Path, "a link: " + why);
                continue;
            }
        }
        // These follow links, so a kept link takes its target's kind. On error they return false.
        e.IsDirectory = it->is_directory(fec);
        e.IsRegularFile = it->is_regular_file(fec);
        struct stat st {};
        // stat follows links, so a link and its target share the pair. On failure HasIdentity
        // stays false.
        if (::stat(e.Path.c_str(), &st) == 0) {
            e.HasIdentity = true;
            e.Device = static_cast<uint64_t>(st.st_dev);
            e.Inode = static_cast<uint64_t>(st.st_ino);
        }
        out.push_back(std::move(e));
    }
    if (ec) {
        Log::Warning(who + " cannot list " + folder + ": " + ec.message());
        if (listError) *listError = ec;
    }
    // Name order makes the result independent of the order the directory yields entries.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return out;
}

}  // namespace vt
