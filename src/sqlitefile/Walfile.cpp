/*
 * Replays a write-ahead log in two ways. WalkWalCommits checks the log as SQLite's recovery would
 * and reports which commits it reads and which it leaves unread, including frames left under a
 * header it refuses. Wal::Walk reads every frame that has a whole page, keeping the running
 * checksums and salt matches, then asks which commit to show. BuildIndex turns that answer into a
 * page-to-frame map, and the Find and Lookup calls serve pages from that map. The constructor runs
 * Walk and then BuildIndex, so the map exists even when Walk throws or returns early.
 */
#include "sqlitefile/Walfile.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "sqlitefile/WalPrompt.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Copies four bytes in the host's byte order; the checksum code uses it for the non-big-endian
// word order.
uint32_t Little32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// SQLite's running checksum over count 32-bit words (an even number).
void AddWords(const uint8_t* words, int32_t count, bool bigEndian, uint32_t& s1, uint32_t& s2) {
    // Words are taken in pairs, and `i + 1 < count` drops a trailing odd word. Each sum feeds the
    // other, so the result depends on the order of the words.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const uint8_t* p = words + static_cast<std::size_t>(i) * 4;
        s1 += (bigEndian ? Big32(p) : Little32(p)) + s2;
        s2 += (bigEndian ? Big32(p + 4) : Little32(p + 4)) + s1;
    }
}

// The only log format version SQLite writes and reads.
constexpr uint32_t kWalVersion = 3007000;

// The frame length of the run of frames after a log header SQLite does not
// take (0: no run), and the run's salts. The header's page size may be the
// damaged field: the length is the one at which a second frame follows the
// first in the run. The first frame carries the header's salts, or (the
// header's salts damaged too) the second frame carries the first's and its
// checksum runs on from the first's in either word order.
int64_t DamagedHeaderRun(BlockDev& dev, const uint8_t* header, uint32_t pageSize, uint32_t& salt1, uint32_t& salt2) {
    // The first frame header must be whole and name a nonzero page, or no run is reported.
    const int64_t size = dev.DeviceSize();
    uint8_t first[24];
    if (size < 32 + 24 || dev.ReadAbs(32, first, 24) != 24 || Big32(first) == 0) return 0;
    const bool headerSalts = Big32(&first[8]) == Big32(&header[16]) && Big32(&first[12]) == Big32(&header[20]);
    std::vector<int64_t> sizes;
    // The header's own page size is tried first. Every power of two from 512 to 65536 follows, so
    // a damaged size field can still be matched.
    if (pageSize != 0) sizes.push_back(pageSize);
    for (int64_t p = 512; p <= 65536; p *= 2) sizes.push_back(p);
    std::vector<uint8_t> frame;
    for (const int64_t p : sizes) {
        const int64_t stride = p + 24;
        // Example: p = 4096 gives stride 4120, so the second frame header lies at 32 + 4120 =
        // 4152. The file must hold both whole frames.
        if (32 + 2 * stride > size) continue;
        frame.resize(static_cast<std::size_t>(stride));
        if (dev.ReadAbs(32 + stride, frame.data(), static_cast<int32_t>(stride)) != stride) continue;
        if (std::memcmp(&frame[8], &first[8], 8) != 0) continue;
        // When the first frame carries the header's salts, matching salts in the second frame are
        // proof enough. Otherwise the second frame's checksum must continue from the first's
        // stored sums in one of the two word orders.
        bool chains = headerSalts;
        for (const bool bigEndian : {false, true}) {
            if (chains) break;
            uint32_t s1 = Big32(&first[16]), s2 = Big32(&first[20]);
            AddWords(frame.data(), 2, bigEndian, s1, s2);
            AddWords(frame.data() + 24, static_cast<int32_t>(p / 4), bigEndian, s1, s2);
            chains = s1 == Big32(&frame[16]) && s2 == Big32(&frame[20]);
        }
        if (!chains) continue;
        salt1 = Big32(&first[8]);
        salt2 = Big32(&first[12]);
        return stride;
    }
    // A single frame of the header's salts (-1: its length is not known).
    if (!headerSalts) return 0;
    // With no second frame found, only a first frame carrying the header's salts counts. Without a
    // known page size, -1 tells the caller that the run's frames cannot be stepped through.
    salt1 = Big32(&first[8]);
    salt2 = Big32(&first[12]);
    return pageSize != 0 ? pageSize + 24 : -1;
}

}  // namespace

WalCommits WalkWalCommits(BlockDev& dev) {
    WalCommits w;
    const int64_t size = dev.DeviceSize();
    uint8_t h[32];
    // A file shorter than its 32-byte header returns the default result, with Taken still false.
    if (size < 32 || dev.ReadAbs(0, h, 32) != 32) return w;
    const uint32_t magic = Big32(h);
    const uint32_t pageSize = Big32(&h[8]);
    const bool magicValid = magic == Wal::kMagicLittle || magic == Wal::kMagicBig;
    const bool bigEndian = magic == Wal::kMagicBig;
    // IsPowerOfTwo gets the size cast to int32_t. The range test runs first, so sizes above 65536
    // never reach it.
    const bool sizeValid = pageSize >= 512 && pageSize <= 65536 && IsPowerOfTwo(static_cast<int32_t>(pageSize));
    uint32_t s1 = 0, s2 = 0;
    // The header checksum covers its first 24 bytes (6 words), in the order the magic chose. With
    // a bad magic the little order is used. s1 and s2 then carry on into the first frame's sum.
    AddWords(h, 6, bigEndian, s1, s2);
    uint32_t salt1 = Big32(&h[16]), salt2 = Big32(&h[20]);
    if (!magicValid || Big32(&h[4]) != kWalVersion || !sizeValid || s1 != Big32(&h[24]) || s2 != Big32(&h[28])) {
        // SQLite reads none of a log whose header it does not take. Frames
        // of one run after it (the header's salts, or salts two frames
        // share whose checksums chain) were written under that header:
        // they are there and not read.
        const int64_t stride = DamagedHeaderRun(dev, h, sizeValid ? pageSize : 0, salt1, salt2);
        if (stride == 0) return w;
        w.Damaged = w.HeaderDamaged = true;
        // The field SQLite refuses, or the salts the run's frames disprove;
        // else the checksum no longer fits the fields (which of them, or
        // the checksum itself, the bytes cannot tell).
        const auto firstDiffering = [&h](int from, uint32_t want) {
            // Compares the header bytes with want written big-endian and returns the first byte
            // that differs. When all four agree it returns `from`.
            for (int i = 0; i < 4; ++i)
                if (h[from + i] != static_cast<uint8_t>(want >> (24 - 8 * i))) return from + i;
            return from;
        };
        if (!magicValid) {
            w.HeaderDamage = "byte " + std::to_string(firstDiffering(0, Wal::kMagicLittle)) + " (its magic)";
        } else if (Big32(&h[4]) != kWalVersion) {
            w.HeaderDamage = "byte " + std::to_string(firstDiffering(4, kWalVersion)) + " (its format version)";
        } else if (!sizeValid) {
            w.HeaderDamage = "bytes 8 to 11 (its page size " + std::to_string(pageSize) + ")";
        } else if (salt1 != Big32(&h[16]) || salt2 != Big32(&h[20])) {
            const int at = salt1 != Big32(&h[16]) ? firstDiffering(16, salt1) : firstDiffering(20, salt2);
            w.HeaderDamage = "byte " + std::to_string(at) + " (its salts: the run's frames carry other ones)";
        } else {
            w.HeaderDamage = "bytes 12 to 15 or 24 to 31 (its checksum does not fit its fields; the salts and page "
                             "size are the run's frames')";
        }
        // The header itself is where SQLite stops, so the stop is frame 1 at offset 0, before any
        // frame.
        w.StopFrame = 1;
        w.StopOffset = 0;
        // A stride of -1 skips this loop. Otherwise each run-salted commit frame counts as not
        // read, and RunLastCommitFrame keeps the 1-based number of the last one.
        for (int64_t at = 32; stride > 0 && at + stride <= size; at += stride) {
            uint8_t f[24];
            if (dev.ReadAbs(at, f, 24) != 24) break;
            if (Big32(&f[8]) == salt1 && Big32(&f[12]) == salt2 && Big32(&f[4]) != 0) {
                ++w.CommitsNotRead;
                w.RunLastCommitFrame = (at - 32) / stride + 1;
                std::memcpy(w.RunSalts, &f[8], 8);
            }
        }
        return w;
    }
    w.Taken = true;
    std::memcpy(w.RunSalts, &h[16], 8);
    w.PageSize = static_cast<int32_t>(pageSize);
    const int64_t frameSize = static_cast<int64_t>(pageSize) + 24;
    // Only whole frames are counted. Example: page size 4096 and size 32 + 3*4120 + 100 give 3
    // frames; the 100-byte tail is ignored.
    w.Frames = (size - 32) / frameSize;
    std::vector<uint8_t> frame(static_cast<std::size_t>(frameSize));
    std::vector<uint32_t> pending;  // pages of read frames after the last commit
    for (int64_t i = 0; i < w.Frames; ++i) {
        const int64_t at = 32 + i * frameSize;
        const bool whole = dev.ReadAbs(at, frame.data(), static_cast<int32_t>(frameSize)) == frameSize;
        // A short read leaves `current` false, but `commit` is still read from the buffer,
        // whatever bytes it holds.
        const bool current = whole && Big32(&frame[8]) == salt1 && Big32(&frame[12]) == salt2;
        const bool commit = Big32(&frame[4]) != 0;
        // RunLastCommitFrame follows every commit of the header's salts, even past the stop, so it
        // can lie beyond LastCommitFrame.
        if (current && commit) w.RunLastCommitFrame = i + 1;
        if (w.StopFrame == 0) {
            // A frame is taken only if its salts match, it names a nonzero page and its checksum
            // continues the running sums. The sums advance only while nothing has failed yet.
            bool valid = current && Big32(&frame[0]) != 0;
            if (valid) {
                AddWords(frame.data(), 2, bigEndian, s1, s2);
                AddWords(frame.data() + 24, static_cast<int32_t>(pageSize / 4), bigEndian, s1, s2);
                valid = s1 == Big32(&frame[16]) && s2 == Big32(&frame[20]);
            }
            if (valid) {
                // Pages wait in `pending` until a commit frame closes them. Pages of a trailing
                // uncommitted run therefore never reach PagesInCommits.
                pending.push_back(Big32(&frame[0]));
                if (commit) {
                    ++w.CommitsRead;
                    w.LastCommitFrame = i + 1;
                    w.DbPages = Big32(&frame[4]);
                    w.PagesInCommits.insert(w.PagesInCommits.end(), pending.begin(), pending.end());
                    pending.clear();
                }
                continue;
            }
            // StopFrame is 1-based, while StopOffset is the failing frame's byte offset. A failing
            // frame that is itself a current commit already counts as not read.
            w.StopFrame = i + 1;
            w.StopOffset = at;
            if (current && commit) ++w.CommitsNotRead;
            continue;
        }
        // Any current commit past the stop is lost to SQLite's recovery, which marks the log
        // damaged.
        if (current && commit) {
            ++w.CommitsNotRead;
            w.Damaged = true;
        }
    }
    return w;
}

Wal::Wal(const std::string& path) {
    try {
        Walk(path);
    } catch (const std::exception& e) {
        // Only the exception's text is logged. BuildIndex still runs on the frames Walk listed
        // before it threw.
        Log::Exception("The write-ahead log cannot be read:", e);
    }
    BuildIndex();
}

Wal::~Wal() = default;

void Wal::Walk(const std::string& path) {
    uint32_t s1 = 0, s2 = 0;
    int64_t readOffset = 0;
    int32_t frameCount = 0;

    File = std::make_unique<ImageDev>(path, false, false, 0);
    FileSize = File->DeviceSize();
    if (FileSize <= 0) {
        Log::Warning("Zero byte wal file");
        return;
    }
    Log::Send("WAL file size =" + std::to_string(FileSize));
    // Progress is reported in 64 KiB units. Message 0 gives the total and message 1 the position
    // reached.
    Ui().SendMessage(WM_SEARCHPROGRESS, 0, FileSize / 65536);

    const int32_t got = File->ReadAbs(0, Header, 32);
    readOffset = 32;
    Log::Send("*** Processing wal file");
    const uint32_t magic = got >= 4 ? Big32(Header) : 0;
    if (magic != kMagicLittle && magic != kMagicBig) {
        Log::Warning("Invalid magic");
        return;
    }
    const uint32_t rawPageSize = Big32(&Header[8]);
    PageSize = static_cast<int32_t>(rawPageSize);
    Log::Send("Page Size =" + std::to_string(rawPageSize));
    // PageSize is reset to 0 on each refusal, so FrameIndexOfOffset returns -1 for every offset
    // afterward.
    if (!IsPowerOfTwo(PageSize)) {
        Log::Warning("Page Size not a power of 2");
        PageSize = 0;
        return;
    }
    if (rawPageSize < 512 || rawPageSize > 65536) {
        Log::Warning("Page Size out of range 512..65536");
        PageSize = 0;
        return;
    }
    // 56 is the 32-byte log header plus one 24-byte frame header. The page itself must fit after
    // them.
    if (FileSize < static_cast<int64_t>(PageSize) + 56) {
        Log::Warning("WAL size too small for 1 page");
        return;
    }
    Log::Send("Sequence  =" + std::to_string(static_cast<int32_t>(Big32(&Header[12]))));
    const uint32_t salt1 = Big32(&Header[16]);
    const uint32_t salt2 = Big32(&Header[20]);
    Log::Send("Salt1  =" + std::to_string(salt1));
    Log::Send("Salt2  =" + std::to_string(salt2));
    Log::Send("Checksum1  =" + std::to_string(Little32(&Header[24])));
    Log::Send("Checksum2  =" + std::to_string(Little32(&Header[28])));

    BigEndianSums = magic == kMagicBig;
    AddToChecksum(Header, 6, s1, s2);
    // Stored checksums are always read with Big32, whichever word order the sums use. Sums[0] is
    // the header's entry, and Sums[i + 1] belongs to frame i.
    const bool headerValid = StoredChecksum(&Header[24]) == s1 && StoredChecksum(&Header[28]) == s2;
    // FirstNonValidWal is 1-based. An invalid header and an invalid first frame both give 1.
    if (!headerValid) FirstNonValidWal = 1;
    Sums.push_back({s1, s2, headerValid});

    std::vector<uint8_t> page(static_cast<std::size_t>(PageSize));
    Commits = {WalPromptRequest::Latest, WalPromptRequest::None};
    int32_t commitCounter = 0;
    const int64_t stride = static_cast<int64_t>(PageSize) + 24;

    for (;;) {
        Ui().SendMessage(WM_SEARCHPROGRESS, 1, readOffset / 65536);
        if (File->ReadAbs(readOffset, FrameHeader, 24) < 24) break;
        walpages f;
        f.PageNo = static_cast<int32_t>(Big32(&FrameHeader[0]));
        f.CommitDbSize = Big32(&FrameHeader[4]);
        f.Salt1 = Big32(&FrameHeader[8]);
        f.IsCommit = f.CommitDbSize != 0;
        // CommitIndex counts the commits before this frame. A commit frame shares its index with
        // the frames it closes, so commit k covers CommitIndex k.
        f.CommitIndex = commitCounter;
        f.Used = false;
        f.FrameOffset = readOffset;
        readOffset += 24;
        // The running sums go on across frames whatever their salts, so each frame's check builds
        // on all the frames before it.
        AddToChecksum(FrameHeader, 2, s1, s2);

        // `offset` here is the page data's offset, 24 bytes past the frame's start.
        std::string line = "Page No=" + std::to_string(f.PageNo) + " offset=" + std::to_string(readOffset);
        if (f.Salt1 == salt1 && Big32(&FrameHeader[12]) == salt2) {
            f.SaltsMatch = true;
            LastValidFrame = frameCount;
            if (f.IsCommit) {
                // The suffix is the 0-based frame index. Example: the third frame starts at 32 +
                // 2*stride, readOffset is 24 further, and (2*stride + 24) / stride = 2.
                Commits.push_back(std::to_string(commitCounter) + " - " +
                                  std::to_string((readOffset - 32) / stride));
                line += " commit=" + std::to_string(commitCounter);
                ++commitCounter;
            }
        } else {
            f.SaltsMatch = false;
            // The first frame whose salts fail marks the first non-valid frame. Later frames are
            // still listed.
            if (FirstNonValidWal == -1) FirstNonValidWal = frameCount + 1;
        }

        // Only frames whose whole page can be read enter Frames and Sums. The first short read
        // ends the walk.
        if (File->ReadAbs(readOffset, page.data(), PageSize) == PageSize) {
            AddToChecksum(page.data(), PageSize / 4, s1, s2);
            const bool valid = StoredChecksum(&FrameHeader[16]) == s1 && StoredChecksum(&FrameHeader[20]) == s2;
            if (valid) {
                if (f.IsCommit) LastWalCommitFrame = frameCount;
            } else if (FirstNonValidWal == -1) {
                FirstNonValidWal = frameCount + 1;
            }
            Sums.push_back({s1, s2, valid});
            Frames.push_back(f);
            readOffset += PageSize;
            ++frameCount;
            Log::Send(line);
        } else {
            Log::Warning("WAL unable to read a page @ ofs = " + std::to_string(readOffset));
            Log::Send(line);
            break;
        }
    }

    Log::Send("WAL pages=" + std::to_string(frameCount));
    Log::Send("Last valid page (base ofs=0) =" + std::to_string(LastValidFrame));
    Log::Send("FirstNonValidWal =" + std::to_string(FirstNonValidWal));
    Log::Send("LastWalCommitFrame =" + std::to_string(LastWalCommitFrame));
    // The commit list must be complete before the question is asked, because its item indices are
    // what the answer refers to.
    AskCommit();
}

void Wal::AskCommit() {
    WalPromptRequest prompt;
    prompt.Items = Commits;
    // The form opens on "Process latest".
    prompt.Text = WalPromptRequest::Latest;
    prompt.ItemIndex = 0;
    ProcessNone = false;
    // Cancel leaves both ProcessNone (just cleared) and ChosenCommit as they were.
    if (Ui().ShowModal(prompt) != mrOk) return;
    if (prompt.Text == WalPromptRequest::None) ProcessNone = true;
    // The first two items are "Process latest" and "Process none", so item 2 is commit 0. An
    // unmatched text (index -1) gives -3.
    ChosenCommit = prompt.ItemIndex - 2;
    if (prompt.Text == WalPromptRequest::Latest) ChosenCommit = -1;
}

void Wal::BuildIndex() {
    latest_.clear();
    if (ProcessNone || Frames.empty() || LastValidFrame < 0) return;
    const int32_t last = std::min<int32_t>(LastValidFrame, static_cast<int32_t>(Frames.size()) - 1);
    // The cast turns -1 (latest) and every other negative choice into a limit that no CommitIndex
    // exceeds. Example: ChosenCommit 2 keeps frames with CommitIndex 0, 1 and 2.
    const uint32_t limit = static_cast<uint32_t>(ChosenCommit);
    for (int32_t i = 0; i <= last; ++i) {
        // Later frames overwrite earlier ones, so each page maps to its last frame up to
        // LastValidFrame within the chosen commits.
        if (static_cast<uint32_t>(Frames[i].CommitIndex) <= limit) latest_[Frames[i].PageNo] = i;
    }
}

int32_t Wal::Lookup(int32_t page) const {
    if (ProcessNone) return -1;
    auto it = latest_.find(page);
    return it == latest_.end() ? -1 : it->second;
}

int32_t Wal::FindFrameIndex(int32_t page) {
    const int32_t i = Lookup(page);
    // Unlike Lookup, a hit here marks the frame used.
    if (i >= 0) Frames[i].Used = true;
    return i;
}

int64_t Wal::FindFrameOffset(int32_t page, bool markUsed) {
    const int32_t i = Lookup(page);
    if (i < 0) return -1;
    if (markUsed) Frames[i].Used = true;
    // Returns the frame header's offset, not that of its page data, which lies 24 bytes further
    // on.
    return Frames[i].FrameOffset;
}

int64_t Wal::FrameIndexOfOffset(int64_t offset) const {
    if (PageSize <= 0 || offset < 32) return -1;
    // Any offset inside a frame maps to that frame. Example: page size 4096 and offset 4152 give
    // (4120) / 4120 = 1.
    return (offset - 32) / (static_cast<int64_t>(PageSize) + 24);
}

void Wal::AddToChecksum(const uint8_t* words, int32_t count, uint32_t& s1, uint32_t& s2) const {
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const uint8_t* p = words + static_cast<std::size_t>(i) * 4;
        // Same running sum as AddWords, with the word order taken from the log's magic.
        const uint32_t x = BigEndianSums ? Big32(p) : Little32(p);
        const uint32_t y = BigEndianSums ? Big32(p + 4) : Little32(p + 4);
        s1 += x + s2;
        s2 += y + s1;
    }
}

uint32_t Wal::StoredChecksum(const uint8_t* v) { return Big32(v); }

}  // namespace vt
