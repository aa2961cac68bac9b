#include "reports/PartFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/Log.h"
#include "platform/FileGate.h"
#include "platform/WorkingFiles.h"
#include "reports/ReportPictures.h"

namespace vt {

namespace {

// mkdtemp's six characters.
constexpr std::size_t kUniquePart = 6;
// A name that leaves room for the rest within the longest file name.
constexpr std::size_t kNameRoom = 200;

struct OutputName {
    std::string Folder;  // "." for a bare file name
    std::string Name;
};

OutputName SplitOutput(const std::string& output) {
    const std::filesystem::path p(output);
    OutputName o{p.parent_path().string(), p.filename().string()};
    if (o.Folder.empty()) o.Folder = ".";
    return o;
}

// ".<name>.part-": the private folders of one output start with it (a long
// name with its first kNameRoom bytes only: outputs whose names start alike
// share it).
std::string PartPrefix(const std::string& name) { return "." + name.substr(0, kNameRoom) + ".part-"; }

// The output a private folder's mark names ("writes NAME"): the whole name,
// which tells it from another output's whose name starts the same. A name
// that cannot stand on one line of the mark is not written there.
std::vector<std::string> MarkNames(const std::string& outputName) {
    if (outputName.find('\n') != std::string::npos) return {};
    return {outputName};
}

// Whether the private folder a killed run left was made for the output of
// this name: its mark names it, or (written before marks named their
// output) names nothing while the folder's name holds the whole name.
bool LeftFor(const std::string& folder, const std::string& outputName) {
    const std::vector<std::string> named = working::NamesInMark(folder);
    if (named.empty()) return outputName.size() <= kNameRoom;
    return named.size() == 1 && named[0] == outputName;
}

// The maker's process id from the folder's mark (its second line); 0 when
// it cannot be read.
pid_t MakerOf(int markFd) {
    char buf[128] = {};
    const ssize_t n = ::pread(markFd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    const char* line = std::strchr(buf, '\n');
    if (!line) return 0;
    const long pid = std::strtol(line + 1, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool ProcessLives(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The only name the program writes in an output's private folder: the
// output's own (the workbook library's scratch files are unlinked as soon
// as they are made).
working::NamesWritten WrittenIn(const std::string& outputName) {
    return [outputName](const std::string& name) { return name == outputName; };
}

// The same for a folder this run is writing: the output's name only when
// the file there is the one this run made (something put at that name
// while the run wrote is not the program's, and keeps the folder).
working::NamesWritten MadeIn(const std::string& folder, const std::string& outputName) {
    return [folder, outputName](const std::string& name) {
        return name == outputName && gate::IsOwn(folder + "/" + name);
    };
}

// Removes a private folder: first the pictures folders in it (a report's,
// and an earlier report's it was replacing), then the folder.
bool RemovePartFolder(const std::string& folder, const std::string& outputName, std::string& error,
                      bool thisRun = false) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0 && working::IsMarkedFolder(folder)) {
        std::vector<std::string> folders;
        const int listFd = ::dup(dirFd);
        if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                struct stat st {};
                if (name != "." && name != ".." &&
                    ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    folders.push_back(name);
            }
            ::closedir(dir);
        } else if (listFd >= 0) {
            ::close(listFd);
        }
        for (const std::string& name : folders) {
            std::string why;
            if (!RemoveProgramPictures(folder, name, why))
                Log::Warning("The pictures folder " + folder + "/" + name + " stays: " + why);
        }
    }
    if (dirFd >= 0) ::close(dirFd);
    return working::RemoveMarkedFolder(folder, thisRun ? MadeIn(folder, outputName) : WrittenIn(outputName), error);
}

// Opens the mark of the private folder, for its lock.
int OpenMark(const std::string& folder) {
    return ::open((folder + "/" + working::kMarkFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

PartFile::~PartFile() { Abandon(); }

bool PartFile::Make(const std::string& output, std::string& error) {
    Abandon();
    const OutputName o = SplitOutput(output);
    // A report's pictures folder holds that report's pictures and nothing
    // else: no output (nor its private folder) goes into it.
    if (const std::string pictures = ReportPictures::PicturesFolderAround(output); !pictures.empty()) {
        error = output + " would lie in " + pictures + ", a report's pictures folder: no other output goes there";
        return false;
    }
    RemoveLeftoverParts(output);
    std::string folder = working::MakeMarkedFolder(o.Folder, PartPrefix(o.Name), error, MarkNames(o.Name));
    if (folder.empty()) return false;
    // The lock on the mark tells a later run that this folder is still being
    // written, whatever became of the process id in it.
    const int fd = OpenMark(folder);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        error = "the working folder " + folder + " cannot be held: " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        std::string ignored;
        working::RemoveMarkedFolder(folder, WrittenIn(o.Name), ignored);
        return false;
    }
    output_ = output;
    folder_ = std::move(folder);
    path_ = folder_ + "/" + o.Name;
    holdFd_ = fd;
    return true;
}

bool PartFile::PutInPlace(std::string& error, const gate::Proof& earlier) {
    const bool ok = Place(error, earlier);
    Abandon();
    return ok;
}

bool PartFile::Place(std::string& error, const gate::Proof& earlier) {
    if (folder_.empty()) {
        error = "no file was written";
        return false;
    }
    bool ok = true;
    std::string why;
    // A file a library wrote itself (a workbook) lies in the private folder
    // this run made: that proves it the program's.
    if (!gate::IsOwn(path_) && !gate::Adopt(path_, why)) {
        error = why;
        ok = false;
    }
    // The output the examiner named: only a regular file there (no link,
    // folder, FIFO or source: the gate refuses those) that the writer proves
    // an earlier output of the program's is replaced.
    std::string refused;
    const gate::Proof proven = [&](const std::string& p) {
        if (earlier && earlier(p)) return true;
        refused = p + " is a file the program did not write: it is not replaced";
        return false;
    };
    if (ok && !gate::Rename(path_, output_, why, proven)) {
        error = refused.empty() ? why : refused;
        ok = false;
    }
    return ok;
}

void PartFile::Abandon() {
    if (folder_.empty()) return;
    std::string error;
    if (!RemovePartFolder(folder_, SplitOutput(output_).Name, error, true))
        Log::Warning("The working folder stays: " + error);
    if (holdFd_ >= 0) ::close(holdFd_);
    holdFd_ = -1;
    folder_.clear();
    path_.clear();
    output_.clear();
}

void RemoveLeftoverParts(const std::string& output) {
    const OutputName o = SplitOutput(output);
    const std::string prefix = PartPrefix(o.Name);
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(o.Folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + kUniquePart && name.compare(0, prefix.size(), prefix) == 0)
                found.push_back(o.Folder + "/" + name);
        }
        ::closedir(dir);
    }
    for (const std::string& folder : found) {
        if (!working::IsMarkedFolder(folder)) continue;  // not ours: it stays
        if (!LeftFor(folder, o.Name)) continue;          // another output's
        const int fd = OpenMark(folder);
        if (fd < 0) continue;
        // Still held, or its maker still runs: it is being written.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && !ProcessLives(MakerOf(fd))) {
            std::string error;
            // Proven an ended run's (its mark locked here, its maker gone).
            if (gate::Adopt(folder, error) && RemovePartFolder(folder, o.Name, error))
                Log::Send("Removed the working folder " + folder + " that an ended run left");
            else
                Log::Warning("The working folder an ended run left stays: " + error);
        }
        ::close(fd);
    }
}

}  // namespace vt
