#include "recovery/Mysearcher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <span>
#include <thread>
#include <unordered_set>

#include "evidence/blockdev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "platform/db.h"
#include "recovery/FieldText.h"
#include "recovery/LiveRowCopies.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"
#include "recovery/RecordFieldOrder.h"
#include "recovery/RecordMatcher.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/Journalfile.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {
constexpr size_t kPageBufferSize = 0xA0000;
constexpr size_t kOverflowBufferSize = 0x50000;
// A decoding thread reads one page at a time: the largest page and a margin.
constexpr size_t kWorkerPageBufferSize = 65536 + 4096;
constexpr int64_t kMaxLivePayload = 1LL << 30;   // SQLite's own largest value is 1e9 bytes

}  // namespace

Searcher::Searcher(void* caseQuery, int32_t blobClipKiB, BlockDev* device) {
    try {
        SourceDev = device;
        BlobClip = static_cast<int64_t>(blobClipKiB) << 10;
        TextLimit = 10240;
        BlobReject = 10 * BlobClip;
        CandidatePages.reserve(1000000);
        PageBuffer.assign(kPageBufferSize, 0);
        OverflowBuffer.assign(kOverflowBufferSize, 0);
        Log::Send("Capacity=" + std::to_string(CandidatePages.capacity() < 1000000 ? CandidatePages.capacity() : 1000000));
    } catch (const std::exception& e) {
        Log::Exception("The recovery cannot start:", e);
    }
}

Searcher::Searcher(const Searcher& parent, int) {
    SourceDev = parent.SourceDev;
    DbDev = parent.DbDev;
    JournalDev = parent.JournalDev;
    OwnsDevices = false;
    Parent = const_cast<Searcher*>(&parent);
    Pager = parent.Pager;
    BlobClip = parent.BlobClip;
    TextLimit = parent.TextLimit;
    BlobReject = parent.BlobReject;
    ScanFreeSpace = parent.ScanFreeSpace;
    LiveRecords = parent.LiveRecords;
    TryPartialRecords = parent.TryPartialRecords;
    RequireUtf8 = parent.RequireUtf8;
    ShowProgress = parent.ShowProgress;
    RecoveryMode = parent.RecoveryMode;
    Utf16Text = parent.Utf16Text;
    Utf16BigEndian = parent.Utf16BigEndian;
    Dbs = parent.Dbs;
    Summary = parent.Summary;
    UsableSize = parent.UsableSize;
    DbPageSize = parent.DbPageSize;
    WalPresent = parent.WalPresent;
    WalSource = parent.WalSource;
    JournalSource = parent.JournalSource;
    DbFileSize = parent.DbFileSize;
    LivePageBits = parent.LivePageBits;
    PageOwners = parent.PageOwners;
    SchemaFormat = parent.SchemaFormat;
    TrunkPageBits = parent.TrunkPageBits;
    Ties = parent.Ties;
    Copies = parent.Copies;
    // Decoders are made for every page loop: their overflow buffer is made
    // when a record first needs it.
    PageBuffer.assign(kWorkerPageBufferSize, 0);
}

Searcher::~Searcher() {
    ByteMap.reset();
    if (Ties) {
        Ties->AddLiveCells(LiveCellKeys);
        Ties->AddLiveWholeCells(LiveWholeKeys);
    }
    if (!OwnsDevices) return;
    if (JournalDev == DbDev) JournalDev = nullptr;
    delete DbDev;
    delete JournalDev;
}

int32_t Searcher::WorkerCount() const {
    if (Workers > 0) return Workers;
    // The writer is the slower side: a few decoders keep it busy, and more
    // would only take cores from it.
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    return cores <= 1 ? 1 : std::clamp(cores - 1, 2, 4);
}

void Searcher::ProcessPages(size_t count, const std::function<PageJob(size_t)>& job,
                            const std::function<void(size_t)>& pageDone) {
    auto run = [&job](Searcher& s, size_t i) {
        const PageJob j = job(i);
        static const std::string none;
        s.ProcessPage(static_cast<int32_t>(i), j.Offset, j.Length, j.SourceKind, j.Liveness,
                      j.TableName ? *j.TableName : none, j.PagerMode);
    };
    const int32_t threads = WorkerCount();
    if (threads <= 1 || count < 2) {
        for (size_t i = 0; i < count; ++i) {
            run(*this, i);
            if (pageDone) pageDone(i);
        }
        return;
    }
    // The column masks the decoders read are made once, here.
    for (TDb* d : Dbs)
        for (TsqlTable* t : d->Tables)
            if (t)
                for (const auto& c : t->Columns) c->AdmitsClass(TypeClass::NUL);
    // Chunk c holds pages [starts[c], starts[c + 1]): 32 pages, fewer in
    // a short loop (a small table's pages) and in the first chunks, so that
    // the writer begins once a few pages are decoded instead of waiting for
    // one decoder to read 32 (a third of a small table) while the others
    // sit idle.
    const size_t threadCount = static_cast<size_t>(threads);
    const size_t chunkPages = std::clamp<size_t>((count + threadCount * 4 - 1) / (threadCount * 4), 1, 32);
    std::vector<size_t> starts{0};
    while (starts.back() < count) {
        const size_t ramp = size_t(4) << std::min<size_t>((starts.size() - 1) / threadCount, 3);
        starts.push_back(std::min(count, starts.back() + std::min(chunkPages, ramp)));
    }
    const size_t chunks = starts.size() - 1;
    // Chunks decoded ahead of the writer at most (bounds the rows held).
    // The writer is the slower side on the whole, but a chunk of slow pages
    // holds it up unless the other decoders may go on past it. On a busy
    // machine the writer of a million-row table waited for decoders a
    // tenth of a second and more with two chunks per decoder, a few
    // hundredths with four; eight left it no wait, but the rows held then
    // outgrow the caches before the writer reads them (and 1 MiB more).
    const size_t window = static_cast<size_t>(threads) * 4;
    struct Chunk {
        RowBatch Rows;
        bool Done = false;
    };
    std::vector<Chunk> work(chunks);
    std::mutex mu;
    std::condition_variable doneCv, spaceCv;
    size_t written = 0;  // chunks the writer has finished
    std::vector<RowBatch> spare;  // written batches, their buffers kept for reuse
    int32_t sleepers = 0;  // workers waiting for the writer
    bool stopped = false;  // the writer gave up: workers take no more chunks
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<Searcher>> decoders;
    for (int32_t n = 0; n < threads; ++n) decoders.push_back(std::unique_ptr<Searcher>(new Searcher(*this, 0)));
    std::vector<std::thread> pool;
    for (int32_t n = 0; n < threads; ++n) {
        pool.emplace_back([&, n] {
            Searcher& s = *decoders[static_cast<size_t>(n)];
            for (;;) {
                const size_t c = next.fetch_add(1);
                if (c >= chunks) break;
                {
                    std::unique_lock<std::mutex> lock(mu);
                    if (c >= written + window && !stopped) {
                        ++sleepers;
                        spaceCv.wait(lock, [&] { return stopped || c < written + window; });
                        --sleepers;
                    }
                    if (stopped) break;
                    if (!spare.empty()) {
                        work[c].Rows = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                s.Handed = &work[c].Rows;
                try {
                    for (size_t i = starts[c]; i < starts[c + 1]; ++i) run(s, i);
                } catch (const std::exception& e) {
                    Log::Exception("A page could not be decoded; the recovery goes on with the next:", e);
                } catch (...) {
                    Log::Error("A page could not be decoded; the recovery goes on with the next");
                }
                s.Handed = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    work[c].Done = true;
                }
                doneCv.notify_all();
            }
        });
    }
    // A failure of the writer (a commit on a full disk, a callback) ends
    // the run as it would on one thread; the workers are stopped and
    // joined first.
    try {
        for (size_t c = 0; c < chunks; ++c) {
            {
                std::unique_lock<std::mutex> lock(mu);
                while (!work[c].Done) {
                    // Nothing to write: every sleeping worker may go on.
                    if (sleepers > 0) spaceCv.notify_all();
                    doneCv.wait_for(lock, std::chrono::milliseconds(50));
                    lock.unlock();
                    PumpEvents();
                    lock.lock();
                }
            }
            RowBatch rows = std::move(work[c].Rows);
            for (size_t i = 0; i < rows.Rows.size(); ++i) {
                // The copy check of a row two ahead starts its read now.
                if (Copies && i + 2 < rows.Rows.size() && rows.Rows[i + 2].Table)
                    Copies->Prefetch(*rows.Rows[i + 2].Table, rows.Rows[i + 2].Fingerprint);
                WriteRow(rows, rows.Rows[i]);
            }
            rows.Clear();
            for (size_t i = starts[c]; i < starts[c + 1]; ++i) {
                if (i % 16 == 0) {
                    SendProgress(4, RowsAdded);
                    SendProgress(1, static_cast<int64_t>(i));
                }
                if (pageDone) pageDone(i);
            }
            PumpEvents();
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mu);
                written = c + 1;
                spare.push_back(std::move(rows));
                // Sleeping workers are woken a batch of chunks at a time.
                wake = sleepers > 0 && (written % (window / 4) == 0 || written == chunks);
            }
            if (wake) spaceCv.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mu);
            stopped = true;
        }
        next.store(chunks);
        spaceCv.notify_all();
        for (std::thread& t : pool) t.join();
        throw;
    }
    for (std::thread& t : pool) t.join();
}

void Searcher::SendProgress(int kind, int64_t value) { Ui().SendMessage(WM_SEARCHPROGRESS, kind, value); }

// ---------------------------------------------------------------- models

int Searcher::AddDb(TDb* db, bool quiet) {
    db->SchemaMD5();
    Dbs.push_back(db);
    if (!quiet) {
        Log::Send("Adding DB " + db->DbPath);
        Summary.DbNo = db->DbNo;
        Summary.PageSize = db->PageSize;
        for (TsqlTable* t : db->Tables) {
            if (StatusBar) StatusBar("Parsing added table : " + t->Name);
            PumpEvents();
        }
    }
    db->SortTables();
    return 1;
}

void Searcher::AddCandidatePage(int64_t offset) {
    ++CandidateCount;
    CandidatePages.push_back(offset == 0 ? 100 : offset);
}

void Searcher::RefreshTables() { for (TDb* d : Dbs) d->RefreshTables(); }
void Searcher::StartTransactions() { for (TDb* d : Dbs) d->StartTransaction(); }
void Searcher::CommitTransactions() {
    // Only open transactions are committed: the model pauses on a commit
    // that finds none.
    for (TDb* d : Dbs)
        if (d->Connection && d->Connection->InTransaction()) d->Commit();
}
void Searcher::LogTableCounts() { for (TDb* d : Dbs) d->LogTableCounts(); }
void Searcher::LogConstraints() {
    Log::Send("Constraints");
    for (TDb* d : Dbs) d->LogConstraints();
}
void Searcher::SetTablesUniDirectional(bool on) { for (TDb* d : Dbs) d->SetTablesUniDirectional(on); }

// ---------------------------------------------------------------- page reads

int32_t Searcher::ReadPageBytes(int64_t& offset, int32_t length, int32_t sourceKind, int32_t pagerMode,
                                std::string& label, std::string& liveness) {
    if (length <= 0) return 0;
    if (static_cast<size_t>(length) > PageBuffer.size()) length = static_cast<int32_t>(PageBuffer.size());
    // The sources and the pager keep a position: one reader at a time.
    std::unique_lock<std::mutex> lock;
    if (Parent) lock = std::unique_lock<std::mutex>(Parent->ReadLock);
    if (Pager) {
        Pager->IsLive = liveness;
        int32_t page = 0, commit = 0, salt = 0;
        const int32_t got = Pager->ReadAbs(offset, std::span<uint8_t>(PageBuffer), length, label, page, commit,
                                           salt, pagerMode, sourceKind == 0);
        PageNumber = page;
        CommitIndex = commit;
        Salt = static_cast<uint32_t>(salt);
        liveness = Pager->IsLive;
        // In the committed state the live pass read every live page: a page
        // the search of the file reads is none, whichever image it is.
        if (sourceKind == 0 && !LiveRecords && Pager->CommittedView()) liveness = "False";
        // The file's own image of a page where that state has another (one
        // the transaction wrote, or added past the committed end): its
        // records' overflow chains are the file's too.
        FileImage = Pager->CommittedView() && label == "DB" && (sourceKind == 1 || page > Pager->ViewPageCount());
        // A journal record whose page number names no page of the database
        // (stale or torn bytes) is labelled without one.
        if (label.rfind("Journal-", 0) == 0 && !PlausiblePage(page)) {
            label = "Journal";
            PageNumber = 0;
        }
        return got;
    }
    // No page reader: the page comes straight from the source.
    BlockDev* dev = SourceDev;
    if (!dev) return 0;
    const int32_t ps = Summary.PageSize > 0 ? Summary.PageSize : 4096;
    label = "DB";
    PageNumber = static_cast<int32_t>(offset / ps + 1);
    if (sourceKind == 1) {
        uint8_t num[4] = {0, 0, 0, 0};
        if (offset >= 4 && dev->ReadAbs(offset - 4, num, 4) == 4) PageNumber = static_cast<int32_t>(Get32(num));
        label = "Journal-" + std::to_string(PageNumber);
        if (!PlausiblePage(PageNumber)) {
            label = "Journal";
            PageNumber = 0;
        }
    }
    return dev->ReadAbs(offset, PageBuffer.data(), length);
}

bool Searcher::PlausiblePage(int64_t page) const {
    const int32_t ps = Summary.PageSize > 0 ? Summary.PageSize : 4096;
    BlockDev* dev = DbDev;
    const int64_t pages = dev ? dev->DeviceSize() / ps : 0;
    return page >= 1 && (pages == 0 || page <= pages);
}

int32_t Searcher::ReadDbPage(int32_t page, std::vector<uint8_t>& buf) {
    const int32_t ps = Summary.PageSize;
    if (page < 1 || ps <= 0) return 0;
    if (buf.size() < static_cast<size_t>(ps)) buf.assign(static_cast<size_t>(ps), 0);
    std::unique_lock<std::mutex> lock;
    if (Parent) lock = std::unique_lock<std::mutex>(Parent->ReadLock);
    if (Pager) return Pager->ReadPage(page, std::span<uint8_t>(buf), 2);
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    if (!dev) return 0;
    return dev->ReadAbs(static_cast<int64_t>(page - 1) * ps, buf.data(), ps);
}

int32_t Searcher::ReadDbBytes(int64_t page, int32_t at, uint8_t* out, int32_t n) {
    const int32_t ps = Summary.PageSize;
    if (page < 1 || ps <= 0 || at < 0 || at >= ps || n <= 0) return 0;
    std::unique_lock<std::mutex> lock;
    if (Parent) lock = std::unique_lock<std::mutex>(Parent->ReadLock);
    if (Pager) return Pager->ReadViewAt(page, at, out, n);
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    if (!dev) return 0;
    return dev->ReadAbs((page - 1) * ps + at, out, std::min(n, ps - at));
}

int64_t Searcher::DbPageCount() const {
    const int32_t ps = Summary.PageSize;
    if (ps <= 0) return 0;
    if (Pager && Pager->PageSize == ps) return Pager->ViewPageCount();
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    return dev ? dev->DeviceSize() / ps : 0;
}

// ---------------------------------------------------------------- live-table map

int32_t Searcher::OpenDb(const std::string& path, const std::string& folder, BlockDev* device) {
    SourceDev = device;
    std::error_code ec;
    // The log lies beside the file a link leads to, where SQLite keeps it.
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    const std::string wal = (ec ? path : resolved.string()) + "-wal";
    if (std::filesystem::exists(wal, ec)) {
        WalPresent = true;
        WalSource = true;
    }
    if (!MappedAhead) MapTables();
    MappedAhead = false;
    ProcessTables(wal);
    return DbPageSize;
}

void Searcher::MapTables() {
    LiveTables.clear();
    const int32_t ps = Summary.PageSize;
    if (ps <= 0) return;
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    DbFileSize = dev ? dev->DeviceSize() : 0;
    // The live structures are those of the state read: with a journal and
    // the committed state chosen, pages past its end hold none.
    const int64_t pageCount = DbPageCount();
    Ties = std::make_shared<TableTies>();
    Ties->SizePages(std::max(pageCount, DbFileSize / ps));
    std::vector<int32_t> indexRoots;
    auto reader = [this](int32_t n, std::vector<uint8_t>& b) { return ReadDbPage(n, b); };
    TableDefinition master;
    master.type = "table";
    master.name = master.tbl_name = "sqlite_master";
    master.rootpage = 1;
    master.sql = "CREATE TABLE sqlite_master(type text, name text, tbl_name text, rootpage integer, sql text)";
    WalkBtree(1, ps, pageCount, reader, master);
    Log::Send("Mapping sqlite master");
    auto join = [](const std::vector<int32_t>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
        return s;
    };
    Log::Send("Leaf Pages = " + join(master.AllPages));
    Log::Send("Interior Pages = " + join(master.InteriorPages));
    std::vector<uint8_t> buf(static_cast<size_t>(ps) * 2, 0);
    const HeaderLimits limits = HeaderLimits::Unlimited();
    for (int32_t n : master.AllPages) {
        Log::Send("sqlite_master table @ page " + std::to_string(n));
        std::fill(buf.begin(), buf.end(), 0);
        if (ReadDbPage(n, buf) <= 0) continue;
        const int32_t h = n == 1 ? 100 : 0;
        const int32_t count = Get16(&buf[h + 3]);
        Log::Send("page has records = " + std::to_string(count));
        if (buf[h] != 13) continue;
        for (int32_t k = 0; k < count; ++k) {
            try {
                const int32_t at = h + 8 + 2 * k;
                if (at + 2 > ps) break;
                const int32_t o = Get16(&buf[at]);
                CellInfo cell;
                if (ParseCell(buf.data(), ps, o, limits, cell) < 0 || !cell.Header.Accepted() ||
                    cell.Header.FieldCount < 5)
                    throw std::runtime_error("schema cell not usable");
                // The schema row's fields, from the cell's part on the page.
                int64_t pos = o + cell.VarintBytes + cell.Header.HeaderLength;
                std::string texts[3];
                int64_t rootpage = 0;
                std::string sql;
                auto readText = [&](const SerialTypeToken& t, std::string& out) {
                    if (t.Class == TypeClass::NUL) return;
                    if (t.Class != TypeClass::TXT && t.Class != TypeClass::BLB)
                        throw std::runtime_error("schema text field expected");
                    if (pos + t.Size > ps) throw std::runtime_error("schema text beyond page");
                    out = DecodeText(&buf[pos], t.Size, Utf16Text, Utf16BigEndian);
                    pos += t.Size;
                };
                for (int f = 0; f < 3; ++f) readText(cell.Header.Tokens[f], texts[f]);
                Log::Send("Mapping   " + texts[0] + "  " + texts[1]);
                const SerialTypeToken& rt = cell.Header.Tokens[3];
                if (rt.Class == TypeClass::INT) {
                    if (pos + rt.Size > ps) throw std::runtime_error("rootpage beyond page");
                    rootpage = ReadRecordInteger(&buf[pos], static_cast<int32_t>(rt.Size));
                    pos += rt.Size;
                } else if (rt.Class == TypeClass::CON) {
                    rootpage = rt.Serial == 9 ? 1 : 0;
                } else {
                    throw std::runtime_error("rootpage not an integer");
                }
                if (texts[0] == "table") {
                    // The CREATE text may continue on overflow pages: take
                    // what the page holds; the model has the full text.
                    const SerialTypeToken& st = cell.Header.Tokens[4];
                    if (st.Class == TypeClass::TXT && pos < ps)
                        sql = DecodeText(&buf[pos], std::min<int64_t>(st.Size, ps - pos), Utf16Text, Utf16BigEndian);
                    TableDefinition d;
                    d.type = texts[0];
                    d.name = texts[1];
                    d.tbl_name = texts[2];
                    d.sql = sql;
                    d.rootpage = static_cast<int32_t>(rootpage);
                    WalkBtree(d.rootpage, ps, pageCount, reader, d, UsableSize > 0 ? UsableSize : ps);
                    LiveTables.push_back(std::move(d));
                } else if (rootpage > 1 && rootpage <= pageCount) {
                    indexRoots.push_back(static_cast<int32_t>(rootpage));
                }
            } catch (const std::exception& e) {
                Log::Exception("The tables of the database could not be mapped; the recovery goes on without the map:", e);
            }
        }
    }
    // The page bitmap behind IsLivePage.
    LivePageBits.assign(static_cast<size_t>(pageCount / 8 + 1), 0);
    for (const auto& t : LiveTables)
        for (int32_t n : t.AllPages)
            if (n >= 1 && n <= pageCount) LivePageBits[static_cast<size_t>(n - 1) >> 3] |= uint8_t(1u << ((n - 1) & 7));
    // Which live table's b-tree holds each of those pages (its overflow
    // pages join them below); the tables are named once they are added.
    PageOwnerMap.clear();
    for (size_t i = 0; i < LiveTables.size(); ++i)
        for (int32_t n : LiveTables[i].AllPages)
            if (n >= 1 && n <= pageCount) PageOwnerMap.emplace_back(static_cast<uint32_t>(n), static_cast<int32_t>(i));
    PageOwners.reset();
    // Freelist trunk pages: their first bytes were overwritten with page
    // lists, so an overflow chain through one of them is damaged.
    TrunkPageBits.assign(LivePageBits.size(), 0);
    if (ReadDbPage(1, buf) > 0) {
        SchemaFormat = static_cast<int32_t>(Get32(&buf[44]));
        uint32_t trunk = Get32(&buf[32]);
        std::unordered_set<uint32_t> seen;
        while (trunk != 0 && trunk <= pageCount && seen.insert(trunk).second) {
            TrunkPageBits[(trunk - 1) >> 3] |= uint8_t(1u << ((trunk - 1) & 7));
            if (ReadDbPage(static_cast<int32_t>(trunk), buf) <= 0) break;
            trunk = Get32(&buf[0]);
        }
    }
    MapOwnedPages(pageCount, indexRoots, master.AllPages);
}

void Searcher::NamePageOwners() {
    if (PageOwnerMap.empty() && PageOwners) return;  // named already
    auto owners = std::make_shared<PageOwnerList>();
    owners->Tables.assign(LiveTables.size(), nullptr);
    for (size_t i = 0; i < LiveTables.size(); ++i)
        for (TDb* d : Dbs)
            if (!owners->Tables[i] && d) owners->Tables[i] = FindTableByName(*d, LiveTables[i].tbl_name);
    owners->Pages.swap(PageOwnerMap);
    std::stable_sort(owners->Pages.begin(), owners->Pages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    PageOwners = std::move(owners);
}

TsqlTable* Searcher::LiveTableOfPage(int64_t page) const {
    if (!PageOwners || page < 1 || page > UINT32_MAX) return nullptr;
    const auto& pages = PageOwners->Pages;
    const auto it = std::lower_bound(pages.begin(), pages.end(), static_cast<uint32_t>(page),
                                     [](const auto& e, uint32_t n) { return e.first < n; });
    if (it == pages.end() || it->first != page || it->second < 0 ||
        static_cast<size_t>(it->second) >= PageOwners->Tables.size())
        return nullptr;
    return PageOwners->Tables[static_cast<size_t>(it->second)];
}

bool Searcher::IsTrunkPage(uint32_t n) const {
    if (n < 1 || ((n - 1) >> 3) >= TrunkPageBits.size()) return false;
    return (TrunkPageBits[(n - 1) >> 3] >> ((n - 1) & 7)) & 1;
}

void Searcher::MapTablePages(int32_t page, TableDefinition& d) {
    const int32_t ps = Summary.PageSize;
    const int64_t pageCount = DbPageCount();
    WalkBtree(page, ps, pageCount, [this](int32_t n, std::vector<uint8_t>& b) { return ReadDbPage(n, b); }, d);
}

bool Searcher::IsLivePage(int64_t offset) const {
    const int32_t ps = Summary.PageSize;
    if (ps <= 0 || offset < 0 || offset % ps != 0) return false;
    const int64_t n = offset / ps;  // 0-based page index
    if (static_cast<size_t>(n >> 3) >= LivePageBits.size()) return false;
    return (LivePageBits[static_cast<size_t>(n >> 3)] >> (n & 7)) & 1;
}

void Searcher::ProcessTables(const std::string& walPath) {
    LiveRecords = true;
    TDb* first = Dbs.empty() ? nullptr : Dbs.front();
    try {
        if (ShowProgress && ProgressBar) ProgressBar(0, static_cast<int64_t>(LiveTables.size()));
        LogTableCounts();
        const int32_t ps = Summary.PageSize;
        // (The map may have been made before the tables were added.)
        NamePageOwners();
        CountLiveFields();
        if (Ties) {
            size_t rows = 0;
            for (TDb* d : Dbs)
                if (d)
                    for (TsqlTable* t : d->Tables)
                        if (t && t->SourceRows > 0) rows += static_cast<size_t>(t->SourceRows);
            Ties->ReserveLiveCells(rows);
        }
        for (size_t i = 0; i < LiveTables.size(); ++i) {
            const TableDefinition& t = LiveTables[i];
            if (ShowProgress && ProgressBar) ProgressBar(static_cast<int64_t>(i), -1);
            if (first) {
                if (first->Connection && first->Connection->InTransaction()) first->Commit();
                first->StartTransaction();
            }
            Log::Send("Processing table " + t.name);
            if (StatusBar) StatusBar("Processing live records : " + t.name);
            SendProgress(0, static_cast<int64_t>(t.AllPages.size()));
            Log::Send("\ttable pagecount " + std::to_string(t.AllPages.size()));
            ProcessPages(
                t.AllPages.size(),
                [&t, ps](size_t j) {
                    PageJob job;
                    job.Offset = static_cast<int64_t>(t.AllPages[j] - 1) * ps;
                    job.Length = ps;
                    if (job.Offset == 0) {
                        job.Offset = 100;
                        job.Length = ps - 100;
                    }
                    job.Liveness = "True";
                    job.TableName = &t.tbl_name;
                    return job;
                },
                {});
            if (first && first->Connection && first->Connection->InTransaction()) first->Commit();
        }
    } catch (const std::exception& e) {
        if (first && first->Connection && first->Connection->InTransaction()) first->Commit();
        LiveRecords = false;
        if (StatusBar) StatusBar("Complete");
        Log::Exception("The live tables could not be read whole; the recovery goes on:", e);
        return;
    }
    if (first && first->Connection && first->Connection->InTransaction()) first->Commit();
    LiveRecords = false;
    if (Ties) {
        Ties->AddLiveCells(LiveCellKeys);
        Ties->AddLiveWholeCells(LiveWholeKeys);
        Ties->Seal();
        MapChainLinks();
    }
    if (StatusBar) StatusBar("Complete");
}

void Searcher::CountLiveFields() {
    // Only a table whose live rows may end before its last column is read:
    // such a row reads NULL (or the default) there.
    std::vector<uint8_t> buf;
    for (const TableDefinition& t : LiveTables) {
        for (TDb* d : Dbs) {
            TsqlTable* table = d ? FindTableByName(*d, t.tbl_name) : nullptr;
            if (!table || table->Columns.size() < 2) continue;
            table->FewestLiveFields = 0;
            const TsqlColumn& last = *table->Columns.back();
            if (last.Probed && (last.SeenClasses & scNull) == 0 && !last.HasDefault) continue;
            const int32_t columns = static_cast<int32_t>(table->Columns.size());
            int32_t fewest = columns;
            CellInfo cell;
            for (const int32_t page : t.AllPages) {
                const int32_t got = ReadDbPage(page, buf);
                const int32_t adjust = page == 1 ? 100 : 0;
                if (got < adjust + 8 || buf[adjust] != 13) continue;
                const uint8_t* p = buf.data() + adjust;
                const int32_t length = got - adjust;
                const int32_t n = Get16(p + 3);
                for (int32_t j = 0; j < n && 8 + 2 * j + 2 <= length; ++j) {
                    const int32_t ptr = Get16(p + 8 + 2 * j) - adjust;
                    if (ptr < 8 + 2 * n || ptr >= length) continue;
                    ParseCell(p, length, ptr, HeaderLimits::Unlimited(), cell);
                    const RecordHeader& h = cell.Header;
                    if (h.HeaderLength <= 0 || !h.Accepted() || h.FieldCount <= 0) continue;
                    fewest = std::min(fewest, h.FieldCount);
                }
            }
            if (fewest < columns) {
                table->FewestLiveFields = fewest;
                Log::Send("Live records of " + table->Name + " hold " + std::to_string(fewest) + " of " +
                          std::to_string(columns) + " fields");
            }
        }
    }
}

// ---------------------------------------------------------------- search driver

void Searcher::PostSearch(BlockDev* device, int32_t pageSize, int32_t sourceKind) {
    SourceDev = device;
    Log::Send("Searcher::PostSearch DbType = " + std::to_string(sourceKind) +
              " Checking records = " + IntToStrThousands(static_cast<int64_t>(CandidatePages.size())));
    if (CandidatePages.empty()) return;
    SendProgress(0, static_cast<int64_t>(CandidatePages.size()));
    if (sourceKind == 1) JournalSource = true;
    if (sourceKind == 2) WalSource = true;
    StartTransactions();
    ProcessPages(
        CandidatePages.size(),
        [this, pageSize, sourceKind](size_t i) {
            PageJob job;
            job.Offset = CandidatePages[i];
            job.Length = pageSize;
            job.SourceKind = sourceKind;
            return job;
        },
        [this](size_t i) {
            if (ShowProgress && ProgressBar) ProgressBar(static_cast<int64_t>(i), -1);
            if (i % 1000 == 0) {
                CommitTransactions();
                StartTransactions();
            }
        });
    CommitTransactions();
    SendProgress(1, 0);
    Log::Send("Post search complete - rows added= " + IntToStrThousands(RowsWritten));
}

void Searcher::SearchDeletedPages(BlockDev* device, int32_t pageSize, int32_t sourceKind) {
    if (!device || pageSize <= 0) return;
    const int64_t size = device->DeviceSize();
    CandidatePages.clear();
    try {
        if (StatusBar) StatusBar("Searching for deleted records");
        LogConstraints();
        std::vector<int64_t> offsets;
        if (sourceKind == 1 && Pager && Pager->JournalReader) {
            // Every page image the journal holds, segment by segment.
            for (const pagedef& r : Pager->JournalReader->Records) offsets.push_back(r.JournalOffset + 4);
        } else {
            int64_t start = sourceKind == 1 ? 516 : sourceKind == 2 ? 56 : 0;
            const int64_t stride = pageSize + (sourceKind == 1 ? 8 : sourceKind == 2 ? 24 : 0);
            for (int64_t o = start; o < size; o += stride) offsets.push_back(o);
        }
        if (sourceKind == 0 && Pager && Pager->CommittedView() && Ties) {
            // A page the committed state's live chains hold whole is not
            // searched in the file; its file image (the transaction's) is
            // read by the journal's search instead of the saved one.
            Journal& journal = *Pager->JournalReader;
            for (const pagedef& r : journal.Records)
                if (Ties->IsWhole(r.PageNo))
                    if (const int32_t i = journal.FindPage(r.PageNo, false); i >= 0) journal.Records[i].Used = true;
        }
        // Nothing to read at the start: there is nothing to search.
        uint8_t probe[16];
        if (offsets.empty() || device->ReadAbs(offsets.front(), probe, sizeof probe) <= 0) {
            SetTablesUniDirectional(false);
            return;
        }
        if (ShowProgress && ProgressBar) ProgressBar(0, size / 0xA0000);
        for (int64_t o : offsets) {
            if (o >= size) continue;
            if (ShowProgress && ProgressBar) ProgressBar(o / 0xA0000, -1);
            // Pages live structures own (live overflow chains, index
            // b-trees) hold no deleted row of their own.
            if (sourceKind != 0 || (!IsLivePage(o) && !(Ties && Ties->IsWhole(o / pageSize + 1)))) AddCandidatePage(o);
            PumpEvents();
        }
        if (ShowProgress && ProgressBar) ProgressBar(0, -1);
        Log::Send("Possible pages found = " + IntToStrThousands(CandidateCount));
        StartTransactions();
        PostSearch(device, pageSize, sourceKind);
        PumpEvents();
        CommitTransactions();
        RefreshTables();
    } catch (const std::exception&) {
    }
    SetTablesUniDirectional(false);
}

// ---------------------------------------------------------------- page scan

int32_t Searcher::CheckPageHeader(const uint8_t* p, int32_t L) {
    if (!p) return 0;
    const uint32_t count = Get16(p + 3);
    if (L == 0) return count >= 1 && count <= 8192 ? static_cast<int32_t>(count) : 0;
    const uint32_t F = Get16(p + 1);
    if (F > static_cast<uint32_t>(L) || (F > 0 && F < 8)) return 0;
    if (count > static_cast<uint32_t>(L) / 8 || count == 0) return 0;
    const uint32_t S = Get16(p + 5);
    if (S < 2 * count + 8 || (F > 0 && F < S)) return 0;
    if (p[7] > 60) return 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t P = Get16(p + 8 + 2 * j);
        if (P > static_cast<uint32_t>(L) || P < S) return 0;
    }
    uint32_t block = F;
    int blocks = 0;
    while (block != 0) {
        if (block + 4 > static_cast<uint32_t>(L)) return 0;
        if (++blocks > 50) return 0;
        const uint32_t next = Get16(p + block);
        const uint32_t size = Get16(p + block + 2);
        if (next != 0 && (next <= block || next > static_cast<uint32_t>(L))) return 0;
        if (size < 4) return 0;
        block = next;
    }
    return static_cast<int32_t>(count);
}

void Searcher::MarkIndexCells(const uint8_t* page, int32_t adjust) {
    if (!ByteMap || PageBytes < 12) return;
    const bool interior = page[0] == 2;
    const int32_t header = interior ? 12 : 8;
    const int32_t skip = interior ? 4 : 0;
    const int32_t n = Get16(page + 3);
    for (int32_t j = 0; j < n && header + 2 * j + 2 <= PageBytes; ++j) {
        const int32_t ptr = Get16(page + header + 2 * j) - adjust;
        if (ptr < header + 2 * n || ptr + skip >= PageBytes) continue;
        int32_t v = 0;
        const int64_t P = DecodeVarint(page + ptr + skip, page + PageBytes, v);
        if (v == 0 || P < 0) continue;
        const int64_t local = P > MaxLocalIndexPayload(UsableSize) ? LocalIndexPayloadSize(UsableSize, P) + 4 : P;
        ByteMap->MarkRange(ptr, static_cast<int32_t>(std::min<int64_t>(ptr + skip + v + local, PageBytes)));
    }
}

void Searcher::ProcessPage(int32_t index, int64_t offset, int32_t lengthBound, int32_t sourceKind,
                           std::string liveness, const std::string& tableName, int32_t pagerMode) {
    int32_t dbIndex = -1, cellIndex = -1;
    std::string label;
    Owned.Clear();
    try {
        CurrentOffset = offset;
        Salt = 0;
        const int32_t ps = Summary.PageSize;
        const int32_t got = ReadPageBytes(CurrentOffset, ps, sourceKind, pagerMode, label, liveness);
        if (got <= 0) return;
        const bool pageOne = sourceKind == 0 && CurrentOffset == 100;
        // Bytes of this page in the buffer (page 1 starts behind the file header).
        PageBytes = std::min(got, pageOne ? ps - 100 : ps);
        if (PageBytes < 12) return;
        // Another image of a page a live b-tree of the state read holds:
        // that table is a rival of every record on it it does not take.
        ImageOfPageOf = !LiveRecords && PageNumber > 0 ? LiveTableOfPage(PageNumber) : nullptr;
        uint8_t* p = PageBuffer.data();
        // Bytes past the page never take part in a parse.
        std::memset(p + PageBytes, 0, std::min<size_t>(PageBuffer.size() - PageBytes, 16));
        const bool indexPage = p[0] == 10 || p[0] == 2;
        if (p[0] != 13 && !RecoveryMode && !(LiveRecords && indexPage)) return;
        FreeSpaceMode = false;
        int32_t cells = CheckPageHeader(p, 0);
        // A decoding worker leaves progress and events to the writer.
        if (!Handed) {
            if (index % 16 == 0) {
                SendProgress(4, RowsAdded);
                SendProgress(1, index);
            }
            PumpEvents();
        }
        if (Dbs.empty()) return;
        DbPageSize = Dbs.front()->PageSize;
        if (UsableSize <= 0 || UsableSize > DbPageSize) UsableSize = DbPageSize;
        const int32_t adjust = pageOne ? 100 : 0;
        const bool interior = p[0] == 5 || p[0] == 2;
        ByteMap = std::make_unique<Bitmapper>(std::min(PageBytes, 65536));
        ByteMap->MarkRange(0, (interior ? 12 : 8) + 2 * cells);
        if (interior) {
            const int32_t n = Get16(p + 3);
            for (int32_t j = 0; j < n && 12 + 2 * j + 2 <= PageBytes; ++j) {
                const int32_t ptr = Get16(p + 12 + 2 * j) - adjust;
                if (ptr < 12 + 2 * n || ptr + 4 >= PageBytes) continue;
                int32_t m = 0;
                DecodeVarint(p + ptr + 4, p + PageBytes, m);
                ByteMap->MarkRange(ptr, ptr + 4 + m);
            }
        }
        // An index page holds index records only: its cells are no table's
        // rows and no free space (a WITHOUT ROWID table's live pages mark
        // their cells as they read them).
        if (indexPage && !LiveRecords) MarkIndexCells(p, adjust);
        if (LiveRecords) {
            // Live pages: the b-tree said which table; every cell is read.
            if (p[0] == 13) {
                for (size_t d = 0; d < Dbs.size(); ++d) {
                    dbIndex = static_cast<int32_t>(d);
                    TsqlTable* t = FindTableByName(*Dbs[d], tableName);
                    if (t) {
                        DbPageSize = Dbs[d]->PageSize;
                        const int32_t n = Get16(p + 3);
                        for (int32_t j = 0; j < n; ++j) {
                            cellIndex = j;
                            if (8 + 2 * j + 2 > PageBytes) break;
                            const int32_t ptr = Get16(p + 8 + 2 * j) - adjust;
                            if (ptr < 8 + 2 * n || ptr >= PageBytes) continue;
                            bool ovf = false;
                            try {
                                DoRecAtOfs(DbDev ? DbDev : SourceDev, p, ptr, t->ColumnCount, t, dbIndex, ovf,
                                           liveness, label);
                            } catch (const std::exception& e) {
                                Log::Exception("DoRecAtOfs gtofs=" + std::to_string(CurrentOffset) +
                                                   "  ofs=" + std::to_string(ptr),
                                               e);
                            }
                        }
                    }
                }
            } else if (indexPage) {
                // A WITHOUT ROWID table: its rows are the cells of an index
                // b-tree, interior cells included.
                const int32_t hdr = p[0] == 2 ? 12 : 8;
                const int32_t skip = p[0] == 2 ? 4 : 0;
                for (size_t d = 0; d < Dbs.size(); ++d) {
                    dbIndex = static_cast<int32_t>(d);
                    TsqlTable* t = FindTableByName(*Dbs[d], tableName);
                    if (!t) continue;
                    DbPageSize = Dbs[d]->PageSize;
                    const int32_t n = Get16(p + 3);
                    for (int32_t j = 0; j < n; ++j) {
                        cellIndex = j;
                        if (hdr + 2 * j + 2 > PageBytes) break;
                        const int32_t ptr = Get16(p + hdr + 2 * j) - adjust;
                        if (ptr < hdr + 2 * n || ptr + skip >= PageBytes) continue;
                        bool ovf = false;
                        try {
                            DoIndexRecAtOfs(DbDev ? DbDev : SourceDev, p, ptr, ptr + skip, t, dbIndex, ovf, liveness,
                                            label);
                        } catch (const std::exception& e) {
                            Log::Exception("DoIndexRecAtOfs gtofs=" + std::to_string(CurrentOffset) +
                                               "  ofs=" + std::to_string(ptr),
                                           e);
                        }
                    }
                }
            }
        } else if (interior || indexPage) {
            // Interior cells (child page number and rowid) are structure, not
            // free space; an index page's cells are index records.
        } else {
            const int32_t first = Get16(p + 8) - adjust;
            if (first <= lengthBound && first >= 9 && first < PageBytes) {
                ParseCell(p, PageBytes, first, Limits(), Cell);
                const RecordHeader& h = Cell.Header;
                const bool usable = h.HeaderLength > 0 && Cell.ContentLength >= 0 && h.Accepted() &&
                                    !(h.FieldCount == 1 && h.Tokens[0].Class == TypeClass::NUL);
                if (usable) {
                    const RecordHeader firstHeader = h;
                    ProcessFreedPage(p, adjust, lengthBound, firstHeader, liveness, label);
                }
            }
        }
        if (ScanFreeSpace) {
            // The table whose b-tree holds the page, when the live map says.
            TsqlTable* pageTable = nullptr;
            if (!tableName.empty())
                for (TDb* d : Dbs)
                    if (!pageTable && d) pageTable = FindTableByName(*d, tableName);
            FreeSpaceScan(label, PageBytes, pageTable);
        }
        ByteMap.reset();
        Owned.Clear();
        FreeSpaceMode = false;
    } catch (const std::exception& e) {
        ByteMap.reset();
        Owned.Clear();
        FreeSpaceMode = false;
        Log::Exception("The recovery could not finish its last pass: " + std::to_string(index) + "  " + std::to_string(dbIndex) + "  " +
                           std::to_string(cellIndex),
                       e);
    }
}

int64_t Searcher::AssembleOverflow(BlockDev* dev, const uint8_t* page, int32_t cellOffset, int64_t P,
                                   int32_t V, bool& overflowed) {
    const int64_t U = UsableSize;
    const int32_t ps = Summary.PageSize > 0 ? Summary.PageSize : DbPageSize;
    const int64_t K = LocalSize(P);
    const int64_t start = cellOffset + V;
    OverflowChainNext = 0;
    ChainCut = false;
    if (start + K + 4 > PageBytes) return -1;
    // The whole payload of a live record is assembled; a candidate's only as
    // far as the overflow buffer reaches.
    // The database's chains are read in the state read (a journal's image
    // of a page, in the committed state); another device's as it stands.
    const bool viewed = Pager && dev && dev == DbDev && !FileImage;
    const int64_t pageCount = viewed ? DbPageCount() : dev && ps > 0 ? dev->DeviceSize() / ps : 0;
    // No chain holds more than the file's pages, whatever the cell claims.
    // (A copy of a live row is compared with it whole.)
    const bool whole = LiveRecords || ReadingCopy;
    const int64_t room = whole ? std::min({P, kMaxLivePayload, K + pageCount * (U - 4)})
                               : static_cast<int64_t>(kOverflowBufferSize);
    if (OverflowBuffer.size() < kOverflowBufferSize) OverflowBuffer.resize(kOverflowBufferSize);
    if (whole && OverflowBuffer.size() < static_cast<size_t>(room)) OverflowBuffer.resize(static_cast<size_t>(room));
    if (static_cast<size_t>(K) > OverflowBuffer.size()) return -1;
    std::memcpy(OverflowBuffer.data(), page + start, static_cast<size_t>(K));
    int64_t assembled = K;
    uint32_t next = Get32(page + start + K);
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> ovf(static_cast<size_t>(ps), 0);
    uint32_t from = 0;  // the page that named next (0: the cell)
    while (next != 0 && assembled < P) {
        if (next > pageCount || !seen.insert(next).second) break;
        // A deleted record's chain that runs into a page a live structure
        // owns now (a b-tree page, a live record's overflow page, a freelist
        // trunk) no longer holds its payload: the chain ends there. So does
        // one that runs into a page another freed page names as its next:
        // two chains held it, and which one wrote it last does not show.
        // (A byte copy of a live cell shares the live row's chain.)
        if (!LiveRecords && !ReadingCopy && !ReadingLiveChain &&
            (IsOwnedPage(next) || IsTrunkPage(next) || IsLivePage(static_cast<int64_t>(next - 1) * ps) ||
             (Ties && Ties->NamedByOther(next, from)))) {
            ChainCut = true;
            break;
        }
        if (LiveRecords && Ties) Ties->MarkWhole(next);
        const int64_t take = std::min<int64_t>(U - 4, P - assembled);
        if (assembled + take > static_cast<int64_t>(OverflowBuffer.size())) break;
        const int64_t at = static_cast<int64_t>(next - 1) * ps;
        if (viewed) {
            if (ReadDbBytes(next, 0, ovf.data(), ps) != ps) break;
        } else {
            std::unique_lock<std::mutex> lock;
            if (Parent) lock = std::unique_lock<std::mutex>(Parent->ReadLock);
            if (dev->ReadAbs(at, ovf.data(), ps) != ps) break;
        }
        std::memcpy(OverflowBuffer.data() + assembled, ovf.data() + 4, static_cast<size_t>(take));
        assembled += take;
        overflowed = true;
        from = next;
        next = Get32(ovf.data());
    }
    OverflowChainNext = next;
    return assembled;
}

bool Searcher::DoRecAtOfs(BlockDev* overflowDev, const uint8_t* page, int32_t cellOffset, int32_t matchResult,
                          TsqlTable* table, int32_t dbIndex, bool& overflowed, const std::string& liveness,
                          const std::string& source) {
    const bool varints = ParseCell(page, PageBytes, cellOffset, Limits(), Cell) >= 0;
    const RecordHeader& h = Cell.Header;
    const int64_t P = Cell.PayloadLength;
    const bool overflows = !PartialRecord && P > UsableSize - 35;
    // A header longer than the cell's local part (a table of many columns
    // on small pages) continues on the overflow pages: a row whose chain is
    // known (live, or a copy of or sharing a live cell's) reads it from the
    // assembled payload. The header parse of the page alone ran into the
    // bytes after the local part.
    bool chainRead = false;
    if (overflows && varints && HeaderPastLocal(page, cellOffset, P)) {
        if (!ReadHeaderAcrossChain(overflowDev, page, cellOffset, overflowed)) return false;
        chainRead = true;
    }
    if (h.HeaderLength <= 0 || Cell.ContentLength < 0 || !h.Accepted()) return false;
    // A live record whose header gives its fields more or fewer bytes than
    // its payload holds is a live row all the same: SQLite lists it and
    // gives the fields up to the first that runs past the payload, or all
    // but the last where they end before it.
    int32_t inPayload = INT32_MAX;
    if (!PartialRecord && P - h.HeaderLength != Cell.ContentLength) {
        if (!LiveRecords) return false;
        inPayload = Cell.ContentLength > P - h.HeaderLength ? FieldsInPayload(h, P - h.HeaderLength)
                                                            : h.FieldCount - 1;
    }
    if (dbIndex >= 0 && !FreeSpaceMode && ByteMap) {
        const int64_t local = overflows ? LocalPayloadSize(UsableSize, P) + 4 : P;
        ByteMap->MarkRange(cellOffset, static_cast<int32_t>(std::min<int64_t>(cellOffset + Cell.VarintBytes + local, PageBytes)));
    }
    if (dbIndex < 0 || dbIndex >= static_cast<int32_t>(Dbs.size())) return false;
    // (A live row of one NULL is a row all the same.)
    if (!LiveRecords && h.FieldCount == 1 && h.Tokens[0].Class == TypeClass::NUL) return false;
    // A cell of a page no table's b-tree lists becomes a row of the table
    // its page was matched to only as SQLite would have written it there.
    if (!LiveRecords && !FreeSpaceMode && !PartialRecord && table && !table->TakesWholeRecord(h)) return false;
    if (LiveRecords)
        NoteLiveCell(table, dbIndex, page + cellOffset,
                     std::min<int64_t>(Cell.VarintBytes + (overflows ? LocalPayloadSize(UsableSize, P) : P),
                                       PageBytes - cellOffset));
    PageLimit = PageBytes;
    OverflowAssembled = 0;
    ChainCut = false;
    TailInDoubt = false;
    if (overflows) {
        ReadingLiveChain = SharesLiveChain(page, cellOffset, P);
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{ReadingLiveChain};
        const int64_t got =
            chainRead ? ChainReadFor : AssembleOverflow(overflowDev, page, cellOffset, P, Cell.VarintBytes, overflowed);
        if (got < 0) return false;
        OverflowAssembled = got;
        // A live record that spills is known by its whole payload too; a
        // record read as its copy is one only when its whole payload is
        // the live row's (its chain may have been given to another record).
        if (Ties && (LiveRecords || ReadingCopy)) {
            const bool whole = got >= P && OverflowBuffer.size() >= static_cast<size_t>(P);
            const uint64_t key =
                whole ? TableTies::WholeKey(page + cellOffset, Cell.VarintBytes, OverflowBuffer.data(), P) : 0;
            if (LiveRecords && whole) {
                LiveWholeKeys.push_back(key);
                if (LiveWholeKeys.size() >= 4096) Ties->AddLiveWholeCells(LiveWholeKeys);
            } else if (ReadingCopy && (!whole || !Ties->IsLiveWholeCell(key))) {
                CopyRefused = true;
                return false;
            }
        }
        // A deleted record's chain that gives its payload but does not end
        // there ran into pages a later chain took: which page is its own
        // no longer shows, so only the local part is.
        if (!LiveRecords && !ReadingCopy && !ReadingLiveChain && got >= P && OverflowChainNext != 0) {
            OverflowAssembled = LocalPayloadSize(UsableSize, P);
            ChainCut = true;
        }
        // (The file's newer image of a page reads a live cell's chain as the
        // file holds it, which is not proven the record's own.)
        TailInDoubt = !LiveRecords && !ReadingCopy && (!ReadingLiveChain || FileImage) &&
                      OverflowAssembled > LocalPayloadSize(UsableSize, P);
    }
    LiveFieldsInPayload = inPayload;
    LiveFieldsShort = inPayload != INT32_MAX && Cell.ContentLength < P - h.HeaderLength;
    struct ResetFields {
        int32_t& fields;
        ~ResetFields() { fields = INT32_MAX; }
    } resetFields{LiveFieldsInPayload};
    Populate(page, cellOffset, P, h.HeaderLength, cellOffset + Cell.VarintBytes, table, Dbs[dbIndex], Cell.Rowid,
             liveness, source, Cell.VarintBytes + P);
    return true;
}

int32_t Searcher::FieldsInPayload(const RecordHeader& h, int64_t contentBytes) {
    int64_t end = 0;
    for (int32_t k = 0; k < h.FieldCount && k < static_cast<int32_t>(h.Tokens.size()); ++k) {
        end += h.Tokens[static_cast<size_t>(k)].Size;
        if (end > contentBytes) return k;
    }
    return h.FieldCount;
}

bool Searcher::SharesLiveChain(const uint8_t* page, int32_t cellOffset, int64_t P) const {
    // A record whose cell bytes, first overflow page number included, are a
    // live cell's shares that cell's chain: read through it.
    const int64_t spillAt = cellOffset + Cell.VarintBytes + LocalPayloadSize(UsableSize, P);
    return !LiveRecords && !ReadingCopy && !IndexPayload && Ties && spillAt + 4 <= PageBytes &&
           Ties->IsSpilledLiveCell(TableTies::CellKey(page + cellOffset, spillAt + 4 - cellOffset));
}

bool Searcher::HeaderPastLocal(const uint8_t* page, int32_t cellOffset, int64_t P) const {
    const int64_t at = cellOffset + Cell.VarintBytes;
    const int64_t local = LocalSize(P);
    if (at >= PageBytes) return false;
    int32_t n = 0;
    const int64_t hl = DecodeVarint(page + at, page + std::min<int64_t>(PageBytes, at + local), n);
    return n > 0 && static_cast<uint64_t>(hl) > static_cast<uint64_t>(local);
}

bool Searcher::ReadHeaderAcrossChain(BlockDev* dev, const uint8_t* page, int32_t cellOffset, bool& overflowed) {
    // Only a chain that is the row's own gives its header: a freed chain's
    // later pages may be another record's.
    const int64_t P = Cell.PayloadLength;
    ReadingLiveChain = SharesLiveChain(page, cellOffset, P);
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{ReadingLiveChain};
    if (!LiveRecords && !ReadingCopy && !ReadingLiveChain) return true;  // the page's parse stands
    const int64_t got = AssembleOverflow(dev, page, cellOffset, P, Cell.VarintBytes, overflowed);
    ChainReadFor = got;
    const auto refuse = [&](const std::string& why) {
        Cell.Header.FieldCount = -1;
        // A live row lost is told; a candidate is refused as quietly as any.
        if (LiveRecords)
            Log::Warning("Live record at offset " + std::to_string(CurrentOffset + cellOffset) + " (" +
                         std::to_string(P) + " payload bytes): " + why + "; not read");
        return false;
    };
    if (got <= 0) return refuse("its overflow chain could not be read");
    const uint8_t* b = OverflowBuffer.data();
    ParseRecordHeader(b, b + got, P, Limits(), Cell.Header);
    Cell.ContentLength = Cell.Header.ContentLength;
    if (Cell.Header.Accepted()) return true;
    int32_t n = 0;
    const int64_t hl = DecodeVarint(b, b + got, n);
    const std::string claim = "its header (" + std::to_string(hl) + " bytes)";
    if (n > 0 && hl > P) return refuse(claim + " is longer than its payload");
    if (n > 0 && hl > got) return refuse(claim + " runs past the " + std::to_string(got) + " bytes its overflow chain gives");
    return refuse(claim + ", read across its overflow chain, is not a valid record header");
}

int64_t Searcher::MaxLocal() const {
    return IndexPayload ? MaxLocalIndexPayload(UsableSize) : MaxLocalPayload(UsableSize);
}

int64_t Searcher::LocalSize(int64_t payloadLength) const {
    return IndexPayload ? LocalIndexPayloadSize(UsableSize, payloadLength) : LocalPayloadSize(UsableSize, payloadLength);
}

const std::vector<int32_t>& Searcher::FieldOrderOf(const TsqlTable* table) {
    if (Parent) {
        std::lock_guard<std::mutex> lock(Parent->OrderLock);
        return Parent->FieldOrderOf(table);
    }
    auto it = FieldOrders.find(table);
    if (it != FieldOrders.end()) return it->second;
    std::vector<std::string> names;
    for (const auto& c : table->Columns) names.push_back(c->Name);
    std::string sql = table->CleanSql;
    if (sql.empty())
        for (const TableDefinition& d : LiveTables)
            if (UpperAscii(d.tbl_name) == UpperAscii(table->Name)) sql = d.sql;
    std::vector<int32_t> order = KeyFirstFieldOrder(sql, names);
    if (order.empty()) Log::Warning("No primary key found for the rows of " + table->Name + "; fields kept in record order");
    return FieldOrders.emplace(table, std::move(order)).first->second;
}

bool Searcher::DoIndexRecAtOfs(BlockDev* overflowDev, const uint8_t* page, int32_t cellOffset, int32_t payloadOffset,
                               TsqlTable* table, int32_t dbIndex, bool& overflowed, const std::string& liveness,
                               const std::string& source) {
    if (payloadOffset < 0 || payloadOffset >= PageBytes) return false;
    Cell.PayloadLength = 0;
    Cell.VarintBytes = 0;
    Cell.Rowid = 0;
    Cell.ContentLength = -1;
    const uint8_t* end = page + PageBytes;
    int32_t n = 0;
    const int64_t P = DecodeVarint(page + payloadOffset, end, n);
    if (n == 0 || P <= 1 || P > kMaxLivePayload) return false;
    Cell.PayloadLength = P;
    Cell.VarintBytes = n;
    struct Restore {
        Searcher& s;
        ~Restore() {
            s.IndexPayload = false;
            s.FieldColumns = nullptr;
        }
    } restore{*this};
    IndexPayload = true;
    ParseRecordHeader(page + payloadOffset + n, end, P, Limits(), Cell.Header);
    Cell.ContentLength = Cell.Header.ContentLength;
    const RecordHeader& h = Cell.Header;
    const bool overflows = P > MaxLocal();
    bool chainRead = false;
    if (overflows && HeaderPastLocal(page, payloadOffset, P)) {
        if (!ReadHeaderAcrossChain(overflowDev, page, payloadOffset, overflowed)) return false;
        chainRead = true;
    }
    if (h.HeaderLength <= 0 || !h.Accepted() || P - h.HeaderLength != Cell.ContentLength) return false;
    if (LiveRecords)
        NoteLiveCell(table, dbIndex, page + payloadOffset,
                     std::min<int64_t>(n + (overflows ? LocalSize(P) : P), PageBytes - payloadOffset));
    if (ByteMap) {
        const int64_t local = overflows ? LocalSize(P) + 4 : P;
        ByteMap->MarkRange(cellOffset, static_cast<int32_t>(std::min<int64_t>(payloadOffset + n + local, PageBytes)));
    }
    if (dbIndex < 0 || dbIndex >= static_cast<int32_t>(Dbs.size())) return false;
    PageLimit = PageBytes;
    OverflowAssembled = 0;
    TailInDoubt = false;
    if (overflows) {
        const int64_t got = chainRead ? ChainReadFor : AssembleOverflow(overflowDev, page, payloadOffset, P, n, overflowed);
        if (got < 0) return false;
        OverflowAssembled = got;
    }
    const std::vector<int32_t>& order = FieldOrderOf(table);
    if (order.size() == table->Columns.size()) FieldColumns = &order;
    Populate(page, cellOffset, P, h.HeaderLength, payloadOffset + n, table, Dbs[dbIndex], 0, liveness, source,
             payloadOffset - cellOffset + n + P);
    return true;
}

}  // namespace vt
