// The SQLite carving run: reads a source in 640 KiB blocks (BlockScanDriver),
// hands a 4096-byte candidate page at every examined position to
// TSkypeCarver, keeps the case database's transaction (renewed every 20
// blocks, so a cancelled or failed run keeps what it committed), reports
// progress, and ends with the clean-up of carved duplicates. The main form's
// carving commands and the automatic run after an import drive it through
// TForm1::SearchForSqlite; vprobe carve runs it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "evidence/blockdev.h"
#include "platform/db.h"

namespace vt {

struct SqliteCarveRun {
    BlockDev* Source = nullptr;
    db::Connection* Case = nullptr;
    int32_t Step = 4096;          // advance after a position that matched nothing
    std::string SignaturePath;    // written with the default content when missing
    uint8_t* CancelFlag = nullptr;

    // Display: status text (panel 0), the progress bar (shown with its
    // maximum, moved, hidden), the grids unbound before rows are written,
    // and case-history lines.
    std::function<void(const std::string&)> Status;
    std::function<void(int64_t max)> ShowProgress;
    std::function<void(int64_t position)> Progress;
    std::function<void()> HideProgress;
    std::function<void()> DisconnectGrids;
    std::function<void(const std::string&)> LogLine;

    // ---- results ----
    int32_t Signatures = 0;
    int64_t Carved = 0;     // rows stored
    int64_t Failed = 0;     // inserts refused
    int64_t Removed = 0;    // carved duplicates removed by the clean-up
    int64_t Blocks = 0;
    bool Cancelled = false;
    // An error ended the block scan before the source's end: the rows carved
    // before it are kept (and cleaned up), the rest of the source was not
    // searched.
    bool ScanFailed = false;
    int64_t ScanFailedAt = 0;  // offset of the block the scan ended at
    std::string ScanError;     // what went wrong there
    // An error outside the scan (signatures, finishing steps) ended the run.
    std::string Error;
};

// Block size, candidate page length and commit interval of a run.
inline constexpr int32_t kCarveBlockSize = 0xA0000;
inline constexpr int32_t kCarvePageLength = 4096;
inline constexpr int32_t kCarveCommitEvery = 20;

// Runs the carve. Returns false when no signature was loaded, when an error
// ended the scan half-way (ScanFailed: logged, the status says so, the
// clean-up still runs) or when an error outside the scan ended the run
// (logged); rows committed stay in every case.
bool CarveSqliteRecords(SqliteCarveRun& run);

// The examiner's text for a run that did not go through: the scan stopped
// early (ScanFailed) or an error ended the run (Error); "" otherwise.
std::string CarveStoppedText(const SqliteCarveRun& run);

}  // namespace vt
