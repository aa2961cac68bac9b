// Carving .dbb records from a raw source (file, image, EWF set, disk): the
// source is read in 64 KiB blocks by BlockScanDriver; at every "l33l" the
// 64 KiB that follow are read, the record size is probed from the signature
// of the record after it, the five scorers choose the kind, and that kind's
// reader stores the record with its absolute offset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "acquisition/BlockScanDriver.h"
#include "acquisition/DbbImport.h"
#include "evidence/blockdev.h"

namespace vt {

enum class DbbKind { User, Sms, Chatmsg, Transfer, Chat };

// The record size N a record buffer shows: the last of 256 ... 32768 whose
// probe offset N + 8 holds "l33l" within the bytes read; 0 when none does.
int32_t ProbeDbbRecordSize(const uint8_t* buf, std::size_t bytes);
// The kind whose scorer finds the most fields (user, SMS, chat message,
// transfer, chat; the earlier kind wins a tie; no field at all is a user).
DbbKind ChooseDbbKind(DbbFieldTable& fields, const uint8_t* rec, int32_t length);
const char* DbbKindLogText(DbbKind kind);

struct DbbCarveRun : CarveScanReport {
    BlockDev* Source = nullptr;
    DbbImporter* Readers = nullptr;  // stores the carved records
    uint8_t* CancelFlag = nullptr;

    // Display and the case's transaction (renewed every kDbbCommitEvery blocks).
    std::function<void(const std::string&)> Status;
    std::function<void(const std::string&)> LogLine;
    std::function<void(int64_t max)> ShowProgress;
    std::function<void(int64_t position)> Progress;
    std::function<void()> HideProgress;
    std::function<void()> Commit;

    // ---- results ----
    int64_t Signatures = 0;              // "l33l" seen
    int64_t Records = 0;                 // signatures with a size: handed to a reader
    std::map<std::string, int64_t> Kinds;  // records per kind (log text)
    // (blocks, unreadable parts, cancel and a scan that stopped early are the
    // CarveScanReport's)
};

inline constexpr int32_t kDbbCarveBlock = 65536;
inline constexpr int32_t kDbbCarveCarry = 512;
inline constexpr int32_t kDbbRecordBuffer = 65536;
inline constexpr int32_t kDbbCommitEvery = 20;
inline constexpr int64_t kDbbProgressEvery = 100;

// Runs the carve over the whole source.
void CarveDbbRecords(DbbCarveRun& run);

}  // namespace vt
