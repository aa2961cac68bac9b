#include "evidence/SegmentNames.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "evidence/Evfdev.h"
#include "evidence/imagedev.h"
#include "platform/FileGate.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {

// The part of a file name after its last dot ("" when none), and before it
// (both readers take a name that starts with its only dot as all extension).
std::pair<std::string, std::string> StemAndExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The start the EWF reader takes as a set's ("EVF") in the regular file at
// path; never waits on a FIFO.
bool StartsAsEwf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[3] = {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, sizeof head, 0) == 3 &&
                    std::memcmp(head, "EVF", 3) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

SegmentSetKind SegmentSetOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string ext = StemAndExtension(name).second;
    if (!ext.empty() && EvfDev::SegmentNumberOf(ext) > 0) return SegmentSetKind::Ewf;
    if (ImageDev::SegmentNumber(name)) return SegmentSetKind::Split;
    return StartsAsEwf(path) ? SegmentSetKind::Ewf : SegmentSetKind::None;
}

bool IsSegmentOfSet(SegmentSetKind kind, const std::string& sourceName, const std::string& name) {
    if (kind == SegmentSetKind::None || name.empty()) return false;
    const auto [stem, ext] = StemAndExtension(name);
    // In either case: a folder that does not tell case holds one file for both.
    if (ext.empty() || strcasecmp(stem.c_str(), StemAndExtension(sourceName).first.c_str()) != 0) return false;
    if (kind == SegmentSetKind::Split) return ImageDev::SegmentNumber(name).has_value();
    // The reader's own name for that number, compared in either case.
    const int32_t n = EvfDev::SegmentNumberOf(ext);
    return n > 0 && strcasecmp(EvfDev::SegmentFileNameOf(sourceName, n).c_str(), name.c_str()) == 0;
}

namespace {

// name's part before its last dot in lower case; for an output's name ""
// when it has no extension (no segment name lacks one).
std::string StemKey(const std::string& name, bool sourceName) {
    auto [stem, ext] = StemAndExtension(name);
    if (!sourceName && ext.empty()) return "";
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem;
}

}  // namespace

std::vector<std::string> OutputSegmentKeys(const std::filesystem::path& resolvedOutput) {
    std::vector<std::string> keys;
    for (std::filesystem::path p = resolvedOutput; p.has_filename(); p = p.parent_path()) {
        if (std::string key = StemKey(p.filename().string(), false); !key.empty()) keys.push_back(std::move(key));
        if (p == p.root_path()) break;
    }
    return keys;
}

bool SourceMeetsSegmentKeys(const std::string& source, const std::filesystem::path& resolvedSource,
                            const std::vector<std::string>& outputKeys) {
    const std::string written = StemKey(std::filesystem::path(source).lexically_normal().filename().string(), true);
    const std::string resolved = StemKey(resolvedSource.filename().string(), true);
    for (const std::string& key : outputKeys)
        if (key == written || key == resolved) return true;
    return false;
}

void AddEvidenceSource(const std::string& path) {
    // Its set is judged once, when it is recorded.
    gate::AddSourceOnce(path, [&path]() -> gate::SetRule {
        const SegmentSetKind kind = SegmentSetOf(path);
        if (kind == SegmentSetKind::None) return nullptr;
        return [kind](const std::string& sourceName, const std::string& name) {
            return IsSegmentOfSet(kind, sourceName, name);
        };
    });
}

std::string SegmentNameRefusal(const std::string& source, const std::string& path) {
    return SegmentNameRefusal(source, SegmentSetOf(source), path);
}

std::string SegmentNameRefusal(const std::string& source, SegmentSetKind kind, const std::string& path) {
    if (kind == SegmentSetKind::None) return "";
    namespace fs = std::filesystem;
    // The source by the name given and by the file a link leads to.
    std::vector<fs::path> names{fs::absolute(source).lexically_normal(), ResolvedPath(source)};
    // The output and every folder above it.
    for (fs::path p = ResolvedPath(path); p.has_filename(); p = p.parent_path()) {
        for (const fs::path& s : names)
            if (SameFile(p.parent_path().string(), s.parent_path().string()) &&
                IsSegmentOfSet(kind, s.filename().string(), p.filename().string()))
                return path + " would be read as a segment of the evidence set of " + source;
        if (p == p.root_path()) break;
    }
    return "";
}

}  // namespace vt
