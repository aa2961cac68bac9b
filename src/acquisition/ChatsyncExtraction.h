// Chat-synchronisation files: Skype's chatsync folder holds one subfolder
// per group of files; some of their records name a Skype user with the
// user's local (LAN) and external (WAN) IPv4 address. The extraction walks
// such a folder and writes one decodedchatsync row per entry.
//
// File layout (little-endian, signed 32-bit): a 32-byte header whose bytes
// 9..12 give the end offset; records from offset 32, each a 16-byte header
// (payload length at 0, type at 8) and its payload. Records are walked while
// the next record's offset is below the end offset, the first one always.
// A type-2 payload that begins with 0x41 is scanned for the marker
// 41 02 03 00; at marker m the user name (8-bit, ended by a zero byte)
// starts at m + 4, the LAN address at m + 17 + name length and the WAN
// address 12 bytes after it, four bytes each in written order.
//
// Every read is bounded by the payload and the file: a record length of 0
// or less, or one that runs past the end of the file, ends that file; an
// entry whose name is not ended or whose addresses lie past its payload, or
// whose fields cannot be what the format holds (an empty name, a control
// byte in it, an address in 0.0.0.0/8), is skipped. Each is logged, and the
// file counts as read in part. A row that cannot be inserted is logged and
// skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt {

namespace db { class Connection; }
class ParticipantColours;

// One user entry of a type-2 payload.
struct ChatsyncEntry {
    std::string UserName;  // UTF-8 (the file's 8-bit text read in the ANSI code page)
    std::string LanIp;     // "192.168.1.10"
    std::string WanIp;
    int64_t Offset = 0;    // the marker's offset in the payload
};

// What the walk of one file met.
struct ChatsyncWalk {
    int64_t Records = 0;     // record headers read
    int64_t Payloads = 0;    // type-2 payloads scanned
    std::vector<std::string> Problems;  // why records or entries were passed over
};

// The entries of one payload (n bytes); nothing unless it begins with 0x41.
// Reasons for entries passed over are appended to problems.
std::vector<ChatsyncEntry> ParseChatsyncPayload(const uint8_t* payload, int64_t n,
                                                std::vector<std::string>* problems = nullptr);

// Walks the records of one file of fileSize bytes. read(offset, buffer, n)
// returns the bytes read there (fewer at the end of the file, negative on
// an error). onPayload gets each type-2 record's payload and its offset in
// the file.
ChatsyncWalk WalkChatsyncRecords(int64_t fileSize,
                                 const std::function<int64_t(int64_t, uint8_t*, int64_t)>& read,
                                 const std::function<void(int64_t offset, const uint8_t*, int64_t)>& onPayload);

// The file's last-write time as the rows keep it: the local wall-clock date
// and time read as Unix seconds (no conversion to UTC).
int64_t ChatsyncFileDate(int64_t mtimeUtc);

// "Extract IPs from chatsync" over one chosen folder, into the case's
// decodedchatsync table (which the caller has made sure exists).
class ChatsyncExtraction {
public:
    ChatsyncExtraction(db::Connection& caseConn, const ParticipantColours& colours);

    // Status panel text ("Parsing chatsync file : NAME", ...); optional.
    std::function<void(const std::string&)> Status;

    // Every entry of the chosen folder whose name does not begin with "."
    // (subfolders, and plain files, which hold no entries of their own), in
    // name order; a link leading out of the chosen folder is logged and
    // passed over. Returns the rows written.
    int64_t Run(const std::string& folder);
    // Every plain file of one subfolder (no hidden files), in name order;
    // links leading out of the folder Run was given (or of this one) are
    // passed over.
    void ParseChatsyncFolder(const std::string& folder);
    // The records of one file; false when it cannot be opened or read.
    bool ParseChatsyncFile(const std::string& path);

    int64_t Files = 0;          // files walked
    int64_t Rows = 0;           // rows written
    int64_t FailedInserts = 0;  // rows refused by the case database
    int64_t Problems = 0;       // records, entries and files passed over
    // The files passed over whole (links leading out of the folder, files
    // that cannot be opened, no regular file), each as the reason's text.
    std::vector<std::string> PassedOver;
    // The files read in part: "path (why)", with every record and entry
    // passed over (a record cut short or of length 0, a header whose end
    // offset lies inside it, an entry whose fields the format cannot hold).
    std::vector<std::string> ReadInPart;
    // Both lists as one text ("" when every file was read whole).
    std::string IncompleteText() const;

private:
    db::Connection& conn_;
    const ParticipantColours& colours_;
    std::string root_;  // the folder Run was given
};

}  // namespace vt
