/*
 * Keeps a report's pictures in a companion folder "<report file name>_files", built inside the
 * private folder and renamed beside the page. Every picture is recorded in a list file in that
 * folder: a mark line, an owner line naming the report, a "writes" line before each picture is
 * made and an MD5 line once it is written whole. That list is what later proves a folder the
 * program's: NotProgramPictures checks ownership, the owner line and that every file is listed,
 * with matching MD5, before an existing folder is moved aside or removed. Make or Without comes
 * first, then Write per picture, then PutInPlace; Discard, also run by the destructor, removes
 * what remains in the private folder.
 */
#include "reports/ReportPictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/FileGate.h"
#include "platform/Log.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The name an earlier report's folder takes inside the private folder while
// the new one is put in place.
constexpr const char* kReplacedName = "replaced_files";
// A list longer than this is not one the program wrote.
constexpr std::size_t kListLimit = std::size_t{64} << 20;
// Written before a picture is made, so a picture cut short is still named in the list and can be
// recognised and removed later.
constexpr const char* kWritesLead = "writes ";

// MD5Update takes a 32-bit length, so data is fed in pieces of at most 2^30 bytes; 3 GiB goes in
// as three updates.
std::string Md5Text(const uint8_t* data, std::size_t size) {
    MD5_CTX c;
    MD5Init(&c);
    for (std::size_t done = 0; done < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(size - done, 1u << 30));
        MD5Update(&c, data + done, n);
        done += n;
    }
    uint8_t d[16];
    MD5Final(d, &c);
    return DigestToHex(d);
}

// The MD5 of the regular file open on fd, read to its end; "" when it
// cannot be read.
std::string Md5OfFile(int fd) {
    // Retries on EINTR. A read error gives "", which never equals a listed 32-character digest, so
    // such a file counts as not the program's.
    MD5_CTX c;
    MD5Init(&c);
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "";
        if (n == 0) break;
        MD5Update(&c, buf, static_cast<uint32_t>(n));
    }
    uint8_t d[16];
    MD5Final(d, &c);
    return DigestToHex(d);
}

bool WriteLine(int fd, const std::string& line) { return gate::WriteAll(fd, line); }

// Opens a regular file inside the folder dirFd for reading: no link
// followed, no FIFO waited on, nothing but a regular file.
int OpenRegular(int dirFd, const std::string& name) {
    // O_NONBLOCK keeps a FIFO from blocking the open. The fstat on the opened descriptor then
    // rejects anything not regular, with errno set to EINVAL.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// What a folder's list says: the MD5 of each picture written whole, and
// every name the program wrote or began to write there.
struct PictureList {
    std::string Owner;  // the line naming the report the folder belongs to ("" in an earlier version's)
    std::map<std::string, std::string> Whole;  // name -> MD5
    std::set<std::string> Named;
};

// Reads the list of the folder dirFd; false when there is none of the
// program's (no list, not a regular file, not starting with the mark).
bool ReadList(int dirFd, PictureList& list) {
    // Reading stops as a failure once the text passes kListLimit (64 MiB), and the text must begin
    // with the mark line.
    const int fd = OpenRegular(dirFd, ReportPictures::kPictureListName);
    if (fd < 0) return false;
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() > kListLimit) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string mark = std::string(ReportPictures::kPictureListMark) + "\n";
    if (!ok || text.rfind(mark, 0) != 0) return false;
    // Only complete lines count. "writes a.jpg" adds a.jpg to Named only. A 32-character digest, a
    // space and a name records the digest in Whole and the name in Named. Any other line is
    // ignored.
    for (std::size_t at = mark.size(); at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line its writer did not finish
        const std::string line = text.substr(at, end - at);
        // The owner line is accepted only as the first line after the mark.
        const bool second = at == mark.size();
        at = end + 1;
        // The owner's line comes right after the mark, before any picture's.
        if (second && line.rfind(ReportPictures::kOwnerLead, 0) == 0) {
            list.Owner = line;
        } else if (line.rfind(kWritesLead, 0) == 0) {
            list.Named.insert(line.substr(std::strlen(kWritesLead)));
        } else if (line.size() > 33 && line[32] == ' ') {
            const std::string name = line.substr(33);
            list.Whole[name] = line.substr(0, 32);
            list.Named.insert(name);
        }
    }
    return true;
}

// Rejects the empty name, the dot names, any name with a slash, and the list's own name, so a
// listed or written name stays inside the folder and cannot replace the list.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != ReportPictures::kPictureListName;
}

// For "out/report.htm" the name part is "report.htm" and the folder part is "out"; a bare
// "report.htm" has the folder ".".
std::string PartOf(const std::string& path, bool folder) {
    const std::filesystem::path p(path);
    if (!folder) return p.filename().string();
    const std::string f = p.parent_path().string();
    return f.empty() ? "." : f;
}

}  // namespace

// Returns "" when the entry name in parentFd is the program's pictures folder, otherwise the first
// reason it is not. The entry must be a folder, not a link, and owned by the effective user, with
// a readable list whose owner matches ownerLine when one is given. Every other entry must be a
// regular file the list names; with written set, each must also match its listed MD5.
std::string NotProgramPictures(int parentFd, const std::string& name, bool written, const std::string& ownerLine) {
    struct stat st {};
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::string("it cannot be examined: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to somebody else";
    const int dirFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
    PictureList list;
    std::string why;
    if (!ReadList(dirFd, list)) {
        why = std::string("it holds no list ") + ReportPictures::kPictureListName +
              " of pictures the program wrote there";
    } else if (!ownerLine.empty() && list.Owner.empty()) {
        why = "its list does not name the report it belongs to (an earlier version of the program wrote it, "
              "for a report of this name or of another)";
    } else if (!ownerLine.empty() && list.Owner != ownerLine) {
        why = "it holds the pictures of another report, " + list.Owner.substr(std::strlen(ReportPictures::kOwnerLead));
    }
    // fdopendir takes the duplicate and closedir closes it, while dirFd stays open for fstatat and
    // openat below.
    const int listFd = why.empty() ? ::dup(dirFd) : -1;
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (why.empty() && !dir) why = std::string("it cannot be read: ") + std::strerror(errno);
    if (dir == nullptr && listFd >= 0) ::close(listFd);
    // The scan stops at the first reason found.
    while (dir && why.empty()) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string n = entry->d_name;
        if (n == "." || n == ".." || n == ReportPictures::kPictureListName) continue;
        struct stat fs {};
        const bool regular = ::fstatat(dirFd, n.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fs.st_mode);
        if (!regular || !list.Named.count(n)) {
            why = "it holds " + n + ", which the program did not write there";
        } else if (written) {
            const auto listed = list.Whole.find(n);
            const int fd = OpenRegular(dirFd, n);
            const std::string md5 = fd >= 0 ? Md5OfFile(fd) : "";
            if (fd >= 0) ::close(fd);
            if (listed == list.Whole.end() || md5 != listed->second)
                why = "its " + n + " is not the picture the program wrote there";
        }
    }
    if (dir) ::closedir(dir);
    ::close(dirFd);
    return why;
}

// Checks with written false, since pictures cut short may be present. The list is read again for
// the names, only plain names are passed, and the gate reruns the full check through proof right
// before anything is removed.
bool RemoveProgramPictures(const std::string& parentFolder, const std::string& name, std::string& why) {
    // Proven the program's (every entry one its list names) before and, by
    // the gate, again right before anything goes.
    auto notOurs = [&]() {
        const int parentFd = ::open(parentFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd < 0) return std::string("its folder cannot be opened: ") + std::strerror(errno);
        std::string reason = NotProgramPictures(parentFd, name, false);
        ::close(parentFd);
        return reason;
    };
    why = notOurs();
    if (!why.empty()) return false;
    const std::string path = parentFolder + "/" + name;
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    PictureList list;
    if (dirFd < 0 || !ReadList(dirFd, list)) {
        why = std::string("it cannot be opened: ") + std::strerror(errno);
        if (dirFd >= 0) ::close(dirFd);
        return false;
    }
    ::close(dirFd);
    std::vector<std::string> names;
    for (const std::string& n : list.Named)
        if (PlainName(n)) names.push_back(n);
    std::string error;
    const gate::Proof proof = [&](const std::string&) { return notOurs().empty(); };
    if (!gate::RemoveProvenFolder(path, proof, names, ReportPictures::kPictureListName, error)) {
        why = error;
        return false;
    }
    return true;
}

// "out/report.htm" gives "report.htm_files".
std::string ReportPictures::FolderName(const std::string& reportPath) {
    return PartOf(reportPath, false) + "_files";
}

// Control characters, DEL and '%' in the report's file name become %XX, so a newline becomes %0A
// and the owner stays on one line. Bytes from 0x80 up are kept as they are.
std::string ReportPictures::OwnerLine(const std::string& reportPath) {
    static const char* hex = "0123456789ABCDEF";
    std::string line = kOwnerLead;
    for (const unsigned char c : PartOf(reportPath, false)) {
        if (c >= 0x20 && c != 0x7F && c != '%') {
            line += static_cast<char>(c);
        } else {
            line += '%';
            line += hex[c >> 4];
            line += hex[c & 15];
        }
    }
    return line;
}

// A report in "/" gives "/report.htm_files" and not "//report.htm_files".
std::string ReportPictures::FolderBeside(const std::string& reportPath) {
    const std::string folder = PartOf(reportPath, true);
    return (folder == "/" ? "" : folder) + "/" + FolderName(reportPath);
}

// Walks from the path's folder up to the root and returns the first folder holding a valid list,
// or "" when none is found or the path cannot be resolved.
std::string ReportPictures::PicturesFolderAround(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return "";
    for (std::filesystem::path folder = full.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        PictureList list;
        const bool pictures = dirFd >= 0 && ReadList(dirFd, list);
        if (dirFd >= 0) ::close(dirFd);
        if (pictures) return folder.string();
        if (folder == folder.root_path()) break;
    }
    return "";
}

// Percent-encodes the folder name for the page's src attribute, keeping letters, digits and
// "-._~": "my report.htm_files" with "1.jpg" gives "my%20report.htm_files/1.jpg". The picture name
// is appended unencoded.
std::string ReportPictures::Source(const std::string& name) const {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : folderName_) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "/" + name;
}

ReportPictures::~ReportPictures() { Discard(); }

// Only the first reason is kept in problem_; each one is logged.
bool ReportPictures::Fail(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    Log::Warning("Report: " + why);
    return false;
}

// Returns "" when nothing is at the name, or when it is this report's earlier folder with every
// picture whole. When the parent folder cannot be opened it also returns "" and leaves the reason
// to the caller.
std::string ReportPictures::FolderRefusal(const std::string& reportPath) {
    const std::string name = FolderName(reportPath);
    const int parentFd = ::open(PartOf(reportPath, true).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return "";  // no folder, no pictures folder in it (the writer tells why it cannot write)
    struct stat st {};
    const bool taken = ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string why = taken ? NotProgramPictures(parentFd, name, true, OwnerLine(reportPath)) : "";
    ::close(parentFd);
    if (why.empty()) return "";
    return FolderBeside(reportPath) + " is not the pictures folder of an earlier report of this program's (" + why +
           "): it is kept; choose another name for the report";
}

// Refuses a folder it does not own before anything is written, then makes the folder inside
// partFolder and keeps its descriptor. The list starts with the mark and owner lines, so the
// folder can be proven the program's from its first moment.
bool ReportPictures::Make(const std::string& reportPath, const std::string& partFolder, std::string& error) {
    Discard();
    report_ = reportPath;
    folderName_ = FolderName(reportPath);
    part_ = partFolder;
    problem_.clear();
    if (::access(PartOf(reportPath, true).c_str(), F_OK) != 0) {
        error = "the report's folder cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    if (std::string why = FolderRefusal(reportPath); !why.empty()) {
        error = why;
        return false;
    }
    const std::string made = partFolder + "/" + folderName_;
    std::string gateError;
    if (!gate::MakeFolder(made, gateError) ||
        (dirFd_ = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        error = "the pictures folder cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    listFd_ = gate::CreateFile(made + "/" + kPictureListName, gateError, O_WRONLY);
    if (listFd_ < 0 || !WriteLine(listFd_, std::string(kPictureListMark) + "\n" + OwnerLine(reportPath) + "\n")) {
        error = "the list of pictures cannot be written: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

// part_ stays set while no folder or list is opened, so Write fails but PutInPlace still deals
// with a folder already at the name.
void ReportPictures::Without(const std::string& reportPath, const std::string& partFolder) {
    Discard();
    report_ = reportPath;
    folderName_ = FolderName(reportPath);
    part_ = partFolder;
    problem_.clear();
}

// The order is: the "writes" line, then the file is made, written and closed, then the digest
// line. The list after one picture reads "writes 1.jpg" followed by the MD5 and "1.jpg".
bool ReportPictures::Write(const std::string& name, const uint8_t* data, std::size_t size) {
    if (dirFd_ < 0 || listFd_ < 0) return Fail("the report has no pictures folder");
    if (!PlainName(name)) return Fail("no picture can be named " + name);
    const std::string shown = Shown(name);
    if (!WriteLine(listFd_, kWritesLead + name + "\n"))
        return Fail("the list of pictures cannot be written: " + std::string(std::strerror(errno)));
    const std::string picture = part_ + "/" + folderName_ + "/" + name;
    std::string gateError;
    const int fd = gate::CreateFile(picture, gateError, O_WRONLY);
    if (fd < 0) return Fail(shown + " cannot be made: " + std::strerror(errno));
    const bool wrote = gate::WriteAll(fd, data, size);
    // Kept because close may change errno.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!wrote || !closed) {
        gate::Remove(picture, gateError);  // made by this run in its private folder, cut short
        return Fail(shown + " could not be written: " + std::strerror(wrote ? errno : writeError));
    }
    if (!WriteLine(listFd_, Md5Text(data, size) + " " + name + "\n"))
        return Fail("the list of pictures cannot be written: " + std::string(std::strerror(errno)));
    return true;
}

// Neither Make nor Without has run, so there is nothing to place.
bool ReportPictures::PutInPlace(std::string& error) {
    if (dirFd_ < 0 && part_.empty()) return true;
    // A failed close is the error only when no earlier problem was recorded.
    if (listFd_ >= 0 && ::close(listFd_) != 0 && problem_.empty()) {
        listFd_ = -1;
        error = "the list of pictures could not be written: " + std::string(std::strerror(errno));
        return false;
    }
    listFd_ = -1;
    const std::string beside = FolderBeside(report_);
    const std::string made = part_ + "/" + folderName_, replaced = part_ + "/" + kReplacedName;
    const int parentFd = ::open(PartOf(report_, true).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int partFd = ::open(part_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    auto done = [&](bool ok) {
        if (parentFd >= 0) ::close(parentFd);
        if (partFd >= 0) ::close(partFd);
        return ok;
    };
    if (parentFd < 0 || partFd < 0) {
        error = "the pictures folder cannot be put in place: " + std::string(std::strerror(errno));
        return done(false);
    }
    struct stat st {};
    // The earlier folder is checked, adopted and renamed into the private folder as
    // replaced_files. It is checked again there, since it could change before the rename, and
    // renamed back when it fails.
    if (::fstatat(parentFd, folderName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // An earlier report's folder goes into the private folder, where
        // nobody else can change it, and is proven the program's there.
        const std::string owner = OwnerLine(report_);
        std::string why = NotProgramPictures(parentFd, folderName_, true, owner);
        // A page without pictures has no companion to keep out of the way.
        if (!IsMade() && !why.empty()) return done(true);
        std::string gateError;
        if (why.empty() && (!gate::Adopt(beside, gateError) || !gate::Rename(beside, replaced, gateError)))
            why = std::string("it cannot be moved: ") + std::strerror(errno);
        else if (why.empty()) {
            why = NotProgramPictures(partFd, kReplacedName, true, owner);
            if (!why.empty()) gate::Rename(replaced, beside, gateError);
            else replacedOne_ = true;
        }
        if (!why.empty()) {
            error = beside + " is not the pictures folder of an earlier report of this program's (" + why +
                    "): it is kept";
            return done(false);
        }
    }
    // On a failed rename, TakeBack restores the earlier folder.
    if (!IsMade()) return done(true);
    std::string gateError;
    if (!gate::Rename(made, beside, gateError)) {
        error = beside + " cannot be put in place: " + std::strerror(errno);
        TakeBack();
        return done(false);
    }
    placed_ = true;
    return done(true);
}

// Works in reverse order: the placed folder goes back into the private folder first, and the
// earlier one returns only once its name is free. A flag is cleared only when its rename succeeds;
// any still set is logged.
void ReportPictures::TakeBack() {
    const std::string beside = FolderBeside(report_);
    const std::string made = part_ + "/" + folderName_, replaced = part_ + "/" + kReplacedName;
    std::string gateError;
    if (placed_ && gate::Rename(beside, made, gateError)) placed_ = false;
    if (!placed_ && replacedOne_ && gate::Rename(replaced, beside, gateError)) replacedOne_ = false;
    if (placed_ || replacedOne_)
        Log::Warning("Report: the pictures folder " + beside + " could not be put back as it was");
}

// Closes both descriptors, then removes the unplaced folder and the replaced folder from the
// private folder, each only once proven the program's; a folder that is not proven stays and is
// logged. Clearing part_ makes a second call touch no files.
void ReportPictures::Discard() {
    if (listFd_ >= 0) ::close(listFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
    listFd_ = dirFd_ = -1;
    if (part_.empty()) return;
    const int partFd = ::open(part_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (partFd >= 0) {
        std::string why;
        struct stat st {};
        if (!placed_ && ::fstatat(partFd, folderName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !RemoveProgramPictures(part_, folderName_, why))
            Log::Warning("Report: the unfinished pictures folder in " + part_ + " stays: " + why);
        if (replacedOne_ && !RemoveProgramPictures(part_, kReplacedName, why))
            Log::Warning("Report: the replaced pictures folder in " + part_ + " stays: " + why);
        ::close(partFd);
    }
    placed_ = replacedOne_ = false;
    part_.clear();
}

}  // namespace vt
