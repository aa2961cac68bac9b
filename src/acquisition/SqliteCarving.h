// The SQLite carving run: reads a source in 640 KiB blocks (BlockScanDriver),
// hands a candidate page at every examined position (every Step bytes; the
// page is as long as its cells need, up to 65536 bytes, so every SQLite page
// size carves) to TSkypeCarver, or only the pages at known offsets (a
// journal's page images), keeps the case database's transaction (renewed every 20
// blocks, so a cancelled or failed run keeps what it committed), reports
// progress, and ends with the clean-up of carved duplicates. The main form's
// carving commands and the automatic run after an import drive it through
// TForm1::SearchForSqlite; vprobe carve runs it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/BlockScanDriver.h"
#include "evidence/blockdev.h"
#include "platform/db.h"

namespace vt {

struct SqliteCarveRun : CarveScanReport {
    BlockDev* Source = nullptr;
    db::Connection* Case = nullptr;
    int32_t Step = 512;           // advance after a position that matched nothing
    // When not empty, only the pages at these offsets are carved, each
    // PageLength bytes long (a journal's page images), not every Step bytes.
    std::vector<int64_t> PageOffsets;
    int32_t PageLength = 0;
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
    std::string SignatureProblem;  // why none loaded (the run carved nothing then)
    int64_t Carved = 0;     // rows stored
    int64_t Failed = 0;     // inserts refused
    int64_t Removed = 0;    // carved duplicates removed by the clean-up
    // (blocks, unreadable parts, cancel and a scan that stopped early are the
    // CarveScanReport's; the rows carved before a stop are cleaned up too)
    // An error outside the scan (signatures, finishing steps) ended the run.
    std::string Error;
};

// Block size, candidate page length and commit interval of a run.
inline constexpr int32_t kCarveBlockSize = 0xA0000;
inline constexpr int32_t kCarveMaxPageLength = 65536;
inline constexpr int32_t kCarveCommitEvery = 20;

// Runs the carve. Returns false when no signature was loaded, when an error
// ended the scan half-way (ScanFailed: logged, the status says so, the
// clean-up still runs) or when an error outside the scan ended the run
// (logged); rows committed stay in every case.
bool CarveSqliteRecords(SqliteCarveRun& run);

// Where the page images of a rollback journal lie (the offset of each
// page's first byte): the records follow each segment's header sector, a
// page number before each page and a checksum after it; a transaction that
// spilled its cache wrote several segments, each behind its own header at a
// sector boundary (the last one of an unfinished transaction not yet
// validated: magic and count zero). The headers are read as the journal
// reader reads them (ReadJournalSegmentHeader). The journal header gives the
// sector and page size; a header that was zeroed after a commit falls back to
// 512-byte sectors and dbPageSize (0: no page image is listed then).
// pageSize gets the page size.
std::vector<int64_t> JournalPageImageOffsets(BlockDev& journal, int32_t dbPageSize, int32_t& pageSize);

// The examiner's text for a run that did not go through: the scan stopped
// early (ScanFailed) or an error ended the run (Error); "" otherwise.
std::string CarveStoppedText(const SqliteCarveRun& run);

}  // namespace vt
