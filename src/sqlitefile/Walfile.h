// Wal: reads an SQLite write-ahead log ("<db>-wal"), lists its frames,
// verifies salts and checksums, and asks the user (WalPromptRequest) up to
// which commit the log is laid over the database.
//
// Layout (big-endian): a 32-byte header (magic 0x377F0682 or 0x377F0683,
// version, page size, checkpoint sequence, salt-1, salt-2, checksum-1,
// checksum-2), then frames of a 24-byte header (page number, database size
// after a commit or 0, salt-1, salt-2, checksum-1, checksum-2) and one page.
// The checksums run cumulatively over the header and every frame; the magic
// says whether their words are read big- or little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {

class ImageDev;

// One complete frame of the log.
struct walpages {
    int32_t PageNo = 0;
    uint32_t Salt1 = 0;          // reported as the salt of what the frame gives
    int64_t FrameOffset = 0;     // the frame header; its page follows 24 bytes later
    bool Used = false;           // the pager has returned this frame's page
    bool SaltsMatch = false;     // both salts equal the header's
    bool IsCommit = false;       // the database-size field is not 0
    int32_t CommitIndex = 0;     // commits with matching salts before this frame
    uint32_t CommitDbSize = 0;   // the database-size field: pages after the commit
};

// The running checksum after the header or a frame, and whether the stored
// checksum at that point equals it.
struct CheckSums {
    uint32_t Sum1 = 0;
    uint32_t Sum2 = 0;
    bool Valid = false;
};

class BlockDev;

// What SQLite reads of a write-ahead log when it opens the database: a
// header it takes (magic, version, page size, checksum), then frames up to
// the first one whose salts differ from the header's, whose page number is
// 0 or whose running checksum fails; of those, the frames up to the last
// commit. Frames of the header's salts past the one it stops at belong to
// the log's current run: when a commit lies among them, the log is damaged
// and those commits are lost to SQLite. A header SQLite does not take in any
// field (its magic included) with frames of one run after it (the header's
// salts, or two frames sharing salts whose checksums chain) is damage too.
struct WalCommits {
    bool Taken = false;            // SQLite takes the header
    int32_t PageSize = 0;
    int64_t Frames = 0;            // whole frames in the file
    int64_t CommitsRead = 0;       // commits SQLite reads
    int64_t LastCommitFrame = 0;   // 1-based frame of the last of them (0: none)
    int64_t StopFrame = 0;         // 1-based frame SQLite stops at (0: it reads to the end)
    int64_t StopOffset = 0;        // that frame's offset in the file
    int64_t CommitsNotRead = 0;    // commit frames of the current salts from StopFrame on
    bool Damaged = false;          // a commit of the current salts lies past StopFrame
    bool HeaderDamaged = false;    // the header SQLite does not take, with frames of its run after it
    uint32_t DbPages = 0;          // the database's size in pages after the last commit SQLite reads
    std::vector<uint32_t> PagesInCommits;  // the pages of the frames up to that commit
    // The run's salts (the frame header's bytes 8..15: the header's when
    // SQLite takes it) and the 1-based frame of its last commit, read or not
    // (0: none).
    uint8_t RunSalts[8] = {};
    int64_t RunLastCommitFrame = 0;
    // With HeaderDamaged: where the header is damaged, as far as its fields
    // and the run's frames tell: "byte 17 (its salts: the run's frames carry
    // other ones)"; the checksum's bytes when no field shows it.
    std::string HeaderDamage;
};

// Walks the log on dev as SQLite's recovery of the log does.
WalCommits WalkWalCommits(BlockDev& dev);

class Wal {
public:
    static constexpr uint32_t kMagicLittle = 0x377F0682;
    static constexpr uint32_t kMagicBig = 0x377F0683;

    // Opens, checks and walks the log, then asks which commit to show.
    explicit Wal(const std::string& path);
    ~Wal();
    Wal(const Wal&) = delete;
    Wal& operator=(const Wal&) = delete;

    std::vector<walpages> Frames;
    bool ProcessNone = false;
    std::unique_ptr<ImageDev> File;
    int32_t FirstNonValidWal = -1;    // 1-based first frame failing salts or checksum
    int32_t LastWalCommitFrame = -1;  // last commit frame whose checksum holds
    int32_t LastValidFrame = -1;      // last frame whose salts match
    int32_t ChosenCommit = -1;        // -1: the latest, without limit
    uint8_t Header[32] = {};
    uint8_t FrameHeader[24] = {};
    std::vector<CheckSums> Sums;
    bool BigEndianSums = false;
    int32_t PageSize = 0;
    int64_t FileSize = 0;
    // The prompt's items: "Process latest", "Process none", then one per commit.
    std::vector<std::string> Commits;

    // The latest frame of page within the chosen commit (marked used), or -1.
    int32_t FindFrameIndex(int32_t page);
    // The same frame's FrameOffset (marked used when asked), or -1.
    int64_t FindFrameOffset(int32_t page, bool markUsed);
    // Index of the frame that holds a file offset: (offset - 32) div
    // (PageSize + 24); -1 before the first frame or without a page size.
    int64_t FrameIndexOfOffset(int64_t offset) const;
    // Adds count words (pairs) to the running sums, in the log's word order.
    void AddToChecksum(const uint8_t* words, int32_t count, uint32_t& s1, uint32_t& s2) const;
    // A stored checksum word, read big-endian.
    static uint32_t StoredChecksum(const uint8_t* v);

private:
    void Walk(const std::string& path);
    void AskCommit();
    void BuildIndex();
    int32_t Lookup(int32_t page) const;

    std::unordered_map<int32_t, int32_t> latest_;   // page -> frame within the choice
};

}  // namespace vt
