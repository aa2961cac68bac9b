#include "acquisition/ChatsyncExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "acquisition/CaseRowWriter.h"
#include "acquisition/EvidenceFolder.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "platform/devices.h"
#include "util/AtScopeExit.h"
#include "util/ParticipantColours.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFileHeader = 32;
constexpr int64_t kRecordHeader = 16;
constexpr int32_t kEntryType = 2;
constexpr uint8_t kPayloadLead = 0x41;
constexpr uint8_t kMarker[4] = {0x41, 0x02, 0x03, 0x00};
// Offsets after the marker, counted with the name's length L: the name from
// 4, the LAN address at 17 + L, the WAN address at 29 + L (4 bytes each).
constexpr int64_t kName = 4;
constexpr int64_t kLan = 17;
constexpr int64_t kWan = 29;
constexpr int64_t kAddress = 4;

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

std::string Address(const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Why an entry's fields cannot be what the format holds ("" when they can):
// a user name is never empty and holds no control characters, and no
// address of a user's host lies in 0.0.0.0/8 ("this network": what zeroed
// bytes read as).
std::string ImpossibleEntry(const uint8_t* name, int64_t nameLength, const uint8_t* lan, const uint8_t* wan) {
    if (nameLength == 0) return "its user name is empty";
    for (int64_t i = 0; i < nameLength; ++i)
        if (name[i] < 0x20 || name[i] == 0x7f) return "its user name holds the control byte " + std::to_string(name[i]);
    if (lan[0] == 0) return "its LAN address " + Address(lan) + " is no host's address";
    if (wan[0] == 0) return "its WAN address " + Address(wan) + " is no host's address";
    return {};
}

// The stretch of zero bytes around payload position at, when it is longer
// than any field: " (N zero bytes from payload ofs A: an entry there cannot
// be read)", else "".
std::string ZeroStretch(const uint8_t* payload, int64_t n, int64_t at) {
    if (at < 0 || at >= n || payload[at] != 0) return {};
    int64_t from = at, to = at;
    while (from > 0 && payload[from - 1] == 0) --from;
    while (to + 1 < n && payload[to + 1] == 0) ++to;
    if (to - from + 1 < 8) return {};
    return " (" + std::to_string(to - from + 1) + " zero bytes from payload ofs=" + std::to_string(from) +
           ": an entry whose marker lay there cannot be read)";
}

}  // namespace

std::vector<ChatsyncEntry> ParseChatsyncPayload(const uint8_t* payload, int64_t n, std::vector<std::string>* problems) {
    std::vector<ChatsyncEntry> out;
    if (!payload || n <= 0 || payload[0] != kPayloadLead) return out;
    // The zero byte that ends a name starting at or after a position, found
    // once for every stretch of the payload (markers may lie close together).
    int64_t zero = -1;
    for (int64_t p = 0; p + 4 <= n;) {
        if ((p & 0xFFFF) == 0) PumpEvents();
        if (std::memcmp(payload + p, kMarker, 4) != 0) {
            ++p;
            continue;
        }
        const int64_t nameAt = p + kName;
        if (zero < nameAt) {
            const void* z = nameAt < n ? std::memchr(payload + nameAt, 0, static_cast<std::size_t>(n - nameAt)) : nullptr;
            zero = z ? static_cast<const uint8_t*>(z) - payload : n;
        }
        if (zero >= n) {
            // No name after this marker is ended inside the payload.
            if (problems) problems->push_back("entry at payload ofs=" + std::to_string(p) + ": user name not ended");
            break;
        }
        const int64_t nameLength = zero - nameAt;
        if (p + kWan + nameLength + kAddress > n) {
            if (problems)
                problems->push_back("entry at payload ofs=" + std::to_string(p) + ": addresses past the payload's end");
            ++p;
            continue;
        }
        const uint8_t* lan = payload + p + kLan + nameLength;
        const uint8_t* wan = payload + p + kWan + nameLength;
        if (const std::string why = ImpossibleEntry(payload + nameAt, nameLength, lan, wan); !why.empty()) {
            // Damaged bytes, not an entry: passed over, and the scan goes on
            // right after its marker, where a whole entry may still begin.
            const int64_t zeroAt = lan[0] == 0 ? p + kLan + nameLength : wan[0] == 0 ? p + kWan + nameLength : nameAt;
            if (problems)
                problems->push_back("entry at payload ofs=" + std::to_string(p) + ": " + why +
                                    ZeroStretch(payload, n, zeroAt));
            p += 4;
            continue;
        }
        ChatsyncEntry e;
        e.UserName = AnsiToUtf8(payload + nameAt, static_cast<std::size_t>(nameLength));
        e.LanIp = Address(lan);
        e.WanIp = Address(wan);
        e.Offset = p;
        out.push_back(std::move(e));
        // On after the WAN address's first byte.
        p += kWan + 1 + nameLength;
    }
    return out;
}

ChatsyncWalk WalkChatsyncRecords(int64_t fileSize, const std::function<int64_t(int64_t, uint8_t*, int64_t)>& read,
                                 const std::function<void(int64_t, const uint8_t*, int64_t)>& onPayload) {
    ChatsyncWalk walk;
    uint8_t header[kFileHeader];
    if (fileSize < kFileHeader || read(0, header, kFileHeader) != kFileHeader) {
        walk.Problems.push_back("shorter than its " + std::to_string(kFileHeader) + "-byte header");
        return walk;
    }
    const int64_t end = Le32(header + 9);
    // Records begin after the header: an end offset inside it (a zeroed
    // header reads 0) ends the walk after the first record, so what follows
    // that record is told.
    const bool endInsideHeader = end < kFileHeader;
    std::vector<uint8_t> payload;
    int64_t offset = kFileHeader;
    do {
        PumpEvents();
        uint8_t rec[kRecordHeader];
        if (offset > fileSize - kRecordHeader) {
            // The end offset lies beyond the file: the records simply end.
            if (offset < fileSize) walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": header cut short");
            break;
        }
        if (read(offset, rec, kRecordHeader) != kRecordHeader) {
            walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": header cannot be read");
            break;
        }
        ++walk.Records;
        const int64_t length = Le32(rec);
        if (length <= 0) {
            walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": length " + std::to_string(length) +
                                    " ends the file");
            break;
        }
        const int64_t at = offset + kRecordHeader;
        if (length > fileSize - at) {
            walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": length " + std::to_string(length) +
                                    " runs past the end of the file");
            break;
        }
        if (Le32(rec + 8) == kEntryType) {
            payload.resize(static_cast<std::size_t>(length));
            if (read(at, payload.data(), length) != length) {
                walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": payload cannot be read");
                break;
            }
            ++walk.Payloads;
            onPayload(at, payload.data(), length);
        } else if (Le32(rec + 8) == 0) {
            // No record kind is 0: the field was zeroed, and what the record
            // held cannot be told.
            walk.Problems.push_back("record at ofs=" + std::to_string(offset) + ": its type field is zeroed; its " +
                                    std::to_string(length) + " bytes are passed over as damaged");
        }
        offset = at + length;
    } while (offset < end);
    if (endInsideHeader && offset < fileSize)
        walk.Problems.push_back("the header's end offset " + std::to_string(end) +
                                " lies inside the header: the " + std::to_string(fileSize - offset) +
                                " bytes after the first record (from ofs=" + std::to_string(offset) + ") are not read");
    return walk;
}

int64_t ChatsyncFileDate(int64_t mtimeUtc) {
    const time_t t = static_cast<time_t>(mtimeUtc);
    std::tm local{};
    if (!localtime_r(&t, &local)) return mtimeUtc;
    return static_cast<int64_t>(timegm(&local));
}

ChatsyncExtraction::ChatsyncExtraction(db::Connection& caseConn, const ParticipantColours& colours)
    : conn_(caseConn), colours_(colours) {}

std::string ChatsyncExtraction::IncompleteText() const {
    std::string text;
    const auto list = [&text](const std::vector<std::string>& files, const char* what) {
        if (files.empty()) return;
        text += (text.empty() ? "" : "; ") + std::to_string(files.size()) +
                (files.size() == 1 ? " file was " : " files were ") + what + ": ";
        for (std::size_t i = 0; i < files.size(); ++i) text += (i ? ", " : "") + files[i];
    };
    list(PassedOver, "passed over whole");
    list(ReadInPart, "read in part");
    return text;
}

int64_t ChatsyncExtraction::Run(const std::string& folder) {
    // Entries in name order, so every run writes its rows in the same order;
    // links leading out of the chosen folder are passed over.
    root_ = folder;
    for (const auto& entry : EvidenceFolderEntries(root_, folder, "The chatsync import", nullptr, &PassedOver)) {
        PumpEvents();
        if (Hidden(entry.Name) || !entry.IsDirectory) continue;  // a plain file there holds no entries
        ParseChatsyncFolder(entry.Path);
    }
    if (Status) Status("Completed parsing chatsync files");
    Log::Send("TForm1::ExtractIPsfromchatsync1Click " + folder + ": " + std::to_string(Files) + " files, " +
              std::to_string(Rows) + " rows, " + std::to_string(FailedInserts) + " failed, " +
              std::to_string(Problems) + " passed over");
    return Rows;
}

void ChatsyncExtraction::ParseChatsyncFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;  // a plain file in the chosen folder holds no entries
    for (const auto& entry : EvidenceFolderEntries(root_.empty() ? folder : root_, folder,
                                                   "The chatsync import", nullptr, &PassedOver)) {
        PumpEvents();
        if (Hidden(entry.Name)) continue;
        if (!entry.IsRegularFile) {
            // A FIFO, socket or folder where the files lie holds nothing readable.
            ++Problems;
            PassedOver.push_back("The chatsync import passes over " + entry.Path + ": " +
                                 EvidenceFileRefusal(entry.Path));
            continue;
        }
        ParseChatsyncFile(entry.Path);
    }
}

bool ChatsyncExtraction::ParseChatsyncFile(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const int fd = OpenEvidenceReadOnly(path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ++Problems;
        PassedOver.push_back("The chatsync import cannot open " + path + ": " + SystemErrorText(err));
        Log::Warning(PassedOver.back());
        return false;
    }
    AtScopeExit closeFile{[fd] { ::close(fd); }};
    ++Files;
    if (Status) Status("Parsing chatsync file : " + name);
    PumpEvents();
    const int64_t fileDate = ChatsyncFileDate(static_cast<int64_t>(st.st_mtime));

    CaseRowWriter rows(conn_, "decodedchatsync",
                       {"tag", "filename", "filedate", "username", "LanIP", "WanIP", "acolour", "dcolour"});
    auto read = [fd](int64_t offset, uint8_t* buffer, int64_t n) -> int64_t {
        int error = 0;
        const int64_t done = ReadFileAt(fd, offset, buffer, n, &error);
        return done == 0 && error != 0 ? -1 : done;
    };
    std::vector<std::string> entryProblems;
    db::Transaction tx(conn_);
    const ChatsyncWalk walk = WalkChatsyncRecords(
        static_cast<int64_t>(st.st_size), read, [&](int64_t offset, const uint8_t* payload, int64_t n) {
            std::vector<std::string> problems;
            for (const ChatsyncEntry& e : ParseChatsyncPayload(payload, n, &problems)) {
                const int64_t colour = colours_.ColourForName(e.UserName);
                if (rows.Insert({int64_t{0}, name, fileDate, e.UserName, e.LanIp, e.WanIp, colour, colour})) {
                    ++Rows;
                } else {
                    ++FailedInserts;
                    Log::Error("A chatsync record of " + name + " at offset " + std::to_string(offset + e.Offset) +
                               " could not be written to the case and is passed over: " + rows.LastError());
                }
            }
            for (auto& p : problems) entryProblems.push_back("record payload at ofs=" + std::to_string(offset) + ", " + p);
        });
    tx.Commit();
    std::string inPart;
    for (const auto& p : walk.Problems) {
        ++Problems;
        Log::Warning("The chatsync file " + path + " is read in part: " + p);
        inPart += (inPart.empty() ? "" : "; ") + p;
    }
    for (const auto& p : entryProblems) {
        ++Problems;
        Log::Warning("A chatsync record of " + path + " is passed over: " + p);
        inPart += (inPart.empty() ? "" : "; ") + p;
    }
    if (!inPart.empty()) ReadInPart.push_back(path + " (" + inPart + ")");
    if (Status) Status("Completed parsing chatsync files");
    return true;
}

}  // namespace vt
