/*
 * Carves .dbb records out of a raw source. CarveDbbRecords runs a BlockScanDriver over the device,
 * and at each signature found in a block's owned bytes it reads one record buffer at that absolute
 * offset. ProbeDbbRecordSize takes the record size from where the next record's signature stands.
 * ChooseDbbKind then picks the kind from five scores of one shared DbbFieldTable, and that kind's
 * DbbImporter reader stores the record. Counts and the scan's outcome go back into the
 * DbbCarveRun, whose callbacks carry logging, progress and commits.
 */
#include "acquisition/DbbCarving.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "acquisition/BlockScanDriver.h"
#include "evidence/UnreadableMet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

// The sizes are tried in rising order, so the largest match wins. Signatures at bytes 520 and 4104
// match sizes 512 and 4096, and 4096 is returned. A probe whose four bytes would pass the end of
// what was read is not tried.
int32_t ProbeDbbRecordSize(const uint8_t* buf, std::size_t bytes) {
    int32_t n = 0;
    for (int32_t size = 256; size <= 32768; size *= 2) {
        const std::size_t at = static_cast<std::size_t>(size) + 8;
        if (at + 4 <= bytes && HasDbbSignature(buf + at, 4)) n = size;
    }
    return n;
}

DbbKind ChooseDbbKind(DbbFieldTable& f, const uint8_t* rec, int32_t length) {
    const int32_t user = f.ScoreUserDbb(rec, length);
    const int32_t sms = f.ScoreSmsDbb(rec, length);
    const int32_t msg = f.ScoreChatmsgDbb(rec, length);
    const int32_t xfer = f.ScoreTransferDbb(rec, length);
    const int32_t chat = f.ScoreChatDbb(rec, length);
    DbbKind kind = DbbKind::User;
    int32_t best = user;
    // Only a strictly higher score replaces the best, so a tie keeps the earlier kind and all-zero
    // scores leave User.
    for (auto [k, score] : {std::pair{DbbKind::Sms, sms}, std::pair{DbbKind::Chatmsg, msg},
                            std::pair{DbbKind::Transfer, xfer}, std::pair{DbbKind::Chat, chat}}) {
        if (score > best) {
            best = score;
            kind = k;
        }
    }
    return kind;
}

// The text is both the logged line and the key under which run.Kinds counts the kind.
const char* DbbKindLogText(DbbKind kind) {
    switch (kind) {
        case DbbKind::User: return "Found user";
        case DbbKind::Sms: return "Found sms";
        case DbbKind::Chatmsg: return "Found message";
        case DbbKind::Transfer: return "Found transfer";
        case DbbKind::Chat: return "Found chats";
    }
    return "";
}

void CarveDbbRecords(DbbCarveRun& run) {
    if (!run.Source || !run.Readers) return;
    BlockDev& src = *run.Source;
    DbbImporter& readers = *run.Readers;
    auto log = [&](const std::string& t) {
        if (run.LogLine) run.LogLine(t);
        else Log::Send(t);
    };
    const int64_t size = src.DeviceSize();
    const int64_t unreadableBefore = UnreadableBytesMet(src);
    if (run.ShowProgress) run.ShowProgress(size);

    std::vector<uint8_t> record(static_cast<std::size_t>(kDbbRecordBuffer));
    DbbFieldTable scores;
    auto carveAt = [&](int64_t at) {
        // Every signature is counted here, even one whose read fails or shows no size; Records
        // counts only those handed to a reader.
        ++run.Signatures;
        const int32_t got = std::clamp(src.ReadAbs(at, record.data(), kDbbRecordBuffer), 0, kDbbRecordBuffer);
        if (got <= 0) return;
        // Bytes the read did not deliver are zero, never the last record's.
        std::memset(record.data() + got, 0, static_cast<std::size_t>(kDbbRecordBuffer - got));
        // The size is probed only within the bytes actually read, so the zero fill never supplies
        // a signature.
        const int32_t n = ProbeDbbRecordSize(record.data(), static_cast<std::size_t>(got));
        if (n == 0) return;
        ++run.Records;
        log("Found " + std::to_string(n) + " DBB at " + IntToStrThousands(at));
        const DbbKind kind = ChooseDbbKind(scores, record.data(), n);
        log(DbbKindLogText(kind));
        ++run.Kinds[DbbKindLogText(kind)];
        switch (kind) {
            // An empty path together with a record sends each reader down its single-record
            // branch, which stores the record at the absolute offset at.
            case DbbKind::User: readers.ReadUserDbb("", n, record.data(), at); break;
            case DbbKind::Sms: readers.ReadSmsDbb("", n, record.data(), at); break;
            case DbbKind::Chatmsg: readers.ReadChatmsgDbb("", n, record.data(), at); break;
            case DbbKind::Transfer: readers.ReadTransferDbb("", n, record.data(), at); break;
            case DbbKind::Chat: readers.ReadChatDbb("", n, record.data(), at); break;
        }
        PumpEvents();
    };

    BlockScanDriver scan(src);
    scan.BlockSize = kDbbCarveBlock;
    scan.Overlap = kDbbCarveCarry;
    scan.CommitEvery = kDbbCommitEvery;
    scan.CancelFlag = run.CancelFlag;
    scan.OnCommit = [&] {
        if (run.Commit) run.Commit();
    };
    scan.OnBlockStart = [&](const ScanBlock& b) {
        // Progress and status are shown only on every kDbbProgressEvery-th block (index 0, 100,
        // 200 and so on).
        if (b.Index % kDbbProgressEvery != 0) return;
        if (run.Progress) run.Progress(b.Offset);
        if (run.Status) run.Status(IntToStrThousands(b.Offset));
    };
    scan.OnBlock = [&](const ScanBlock& b) {
        // Every position the block owns is a possible record start; the
        // look-ahead completes a signature that straddles the block's end.
        const uint8_t* p = b.Data;
        // A signature that starts in the overlap is left to the block that owns that position, so
        // no start is carved twice.
        const uint8_t* own = b.Data + b.Own;
        const uint8_t* end = b.Data + b.Bytes;
        while (p < own) {
            p = static_cast<const uint8_t*>(std::memchr(p, kDbbSignature[0], static_cast<std::size_t>(own - p)));
            if (p == nullptr) break;
            if (end - p >= 4 && std::memcmp(p, kDbbSignature, 4) == 0) carveAt(b.Offset + (p - b.Data));
            ++p;
        }
    };
    scan.OnError = [&](int64_t offset, const std::string& what) {
        Log::Error("A .dbb record carved at offset " + std::to_string(offset) + " is passed over: " + what);
    };
    run.TakeScan(scan.Run());
    run.CountUnreadable(src, unreadableBefore);
    if (run.HideProgress) run.HideProgress();
}

}  // namespace vt
