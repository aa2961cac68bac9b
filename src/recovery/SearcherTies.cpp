// What ties a record to a table (see TableTies.h): the engine's side. The
// live pass notes every live cell by its bytes and every overflow page of a
// live chain; the searches after it look records up there, so a copy of a
// live row goes to its own table, and name the doubt where a record's
// bytes fit more than one table.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "evidence/blockdev.h"
#include "platform/Log.h"
#include "recovery/LiveRowCopies.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "recovery/RecordMatcher.h"

namespace vt {

namespace {

const std::string LiveRowCopyLabel = LiveRowCopySource;

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

bool Searcher::IsOwnedPage(int64_t page) const { return Ties && Ties->IsOwned(page); }

void Searcher::NoteLiveCell(TsqlTable* table, int32_t dbIndex, const uint8_t* bytes, int64_t length) {
    if (!Ties || !table || length <= 0) return;
    if (table != TieTable) {
        TieTable = table;
        TieIndex = Ties->TableIndex(table, dbIndex);
    }
    if (TieIndex < 0) return;
    LiveCellKeys.push_back((TableTies::CellKey(bytes, length) & ~uint64_t(0xFFF)) | static_cast<uint64_t>(TieIndex));
    if (LiveCellKeys.size() >= 4096) Ties->AddLiveCells(LiveCellKeys);
}

bool Searcher::LiveCopyKey(const uint8_t* page, int32_t at, uint64_t& key) const {
    if (!Ties || at < 0 || at >= PageBytes || Cell.VarintBytes <= 0) return false;
    const int64_t P = Cell.PayloadLength;
    const int64_t local = P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) : P;
    const int64_t length = Cell.VarintBytes + local;
    if (P <= 0 || at + length > PageBytes) return false;
    key = TableTies::CellKey(page + at, length);
    Ties->PrefetchLiveCell(key);
    return true;
}

int32_t Searcher::LiveCopyOf(uint64_t key) const {
    // Only a table the ties hold (with its database) is one a copy goes to.
    const int32_t table = Ties->LiveCellTable(key);
    if (table < 0 || static_cast<size_t>(table) >= Ties->Tables.size() ||
        static_cast<size_t>(table) >= Ties->TableDbs.size() || !Ties->Tables[static_cast<size_t>(table)])
        return -1;
    return table;
}

int32_t Searcher::LiveCopyAt(const uint8_t* page, int32_t at) const {
    uint64_t key = 0;
    return LiveCopyKey(page, at, key) ? LiveCopyOf(key) : -1;
}

std::string Searcher::TableDoubt(int32_t fields, const std::vector<TsqlTable*>& fits,
                                 const TsqlTable* ownPageOf) const {
    std::vector<std::string> names;
    bool shortRecord = false;
    for (const TsqlTable* t : fits) {
        if (!t) continue;
        names.push_back(t->Name);
        // Fewer fields than the columns, outside the table's own pages:
        // written before columns were added, or by a table since dropped.
        if (t != ownPageOf && t->FewestLiveFields > 0 && fields < static_cast<int32_t>(t->Columns.size()))
            shortRecord = true;
    }
    bool dropped = false;
    if (Ties)
        for (const TableTies::Dropped& d : Ties->DroppedTables)
            if (d.Columns == fields) {
                names.push_back(d.Name + " (dropped)");
                dropped = true;
            }
    if (shortRecord && !dropped) names.push_back("a dropped table");
    if (names.size() <= 1) return {};
    std::string text(1, kTableDoubtMark);
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

std::string Searcher::PageTableDoubt(TsqlTable* pageTable, const RecordHeader& header) const {
    std::vector<TsqlTable*> fits{pageTable};
    for (TDb* db : Dbs) {
        if (!db) continue;
        int32_t start = 0;
        do {
            int32_t match = 0;
            TsqlTable* t = MatchRecordToTable(*db, header, match, start);
            if (!t) break;
            if (t != pageTable && !IsWithoutRowidTable(*t)) fits.push_back(t);
        } while (start != -1);
    }
    return TableDoubt(header.FieldCount, fits, pageTable);
}

void Searcher::MapOwnedPages(int64_t pageCount, const std::vector<int32_t>& indexRoots,
                             const std::vector<int32_t>& schemaPages) {
    const int32_t ps = Summary.PageSize;
    if (!Ties || ps <= 0) return;
    for (int64_t n = 1; n <= pageCount; ++n)
        if (IsLivePage((n - 1) * ps) || IsTrunkPage(static_cast<uint32_t>(n))) Ties->MarkOwned(n);
    for (int32_t n : schemaPages) Ties->MarkOwned(n);
    auto reader = [this](int32_t n, std::vector<uint8_t>& b) { return ReadDbPage(n, b); };
    const int32_t usable = UsableSize > 0 ? UsableSize : ps;
    for (int32_t root : indexRoots) {
        TableDefinition d;
        WalkBtree(root, ps, pageCount, reader, d, usable);
        for (int32_t n : d.AllPages) Ties->MarkOwned(n);
        MarkLiveChains(d.OverflowChains, pageCount);
    }
    // The overflow pages of every live record are owned before any record
    // that is no longer live is read (the free space of the live pages is
    // searched during the live pass, whichever table's pages come first).
    // Those pages are their table's as much as its b-tree's are: another
    // image of one (a journal's, the file's newer one) names that table
    // among the rivals of every record on it that it does not take.
    std::vector<uint64_t> spilled;
    std::vector<uint32_t> pages;
    for (size_t i = 0; i < LiveTables.size(); ++i) {
        const TableDefinition& t = LiveTables[i];
        pages.clear();
        MarkLiveChains(t.OverflowChains, pageCount, &pages);
        spilled.insert(spilled.end(), t.SpilledCellKeys.begin(), t.SpilledCellKeys.end());
        for (uint32_t n : pages)
            if (!IsLivePage(static_cast<int64_t>(n - 1) * ps)) PageOwnerMap.emplace_back(n, static_cast<int32_t>(i));
    }
    Ties->SetSpilledCells(std::move(spilled));
    std::vector<uint8_t> buf(static_cast<size_t>(ps) * 2, 0);
    // Pointer-map pages of an auto-vacuum file: page 2, then one after every
    // run of the pages a map page covers.
    if (ReadDbPage(1, buf) > 0 && Get32(&buf[52]) != 0 && UsableSize > 0) {
        const int64_t every = (UsableSize > 0 ? UsableSize : ps) / 5 + 1;
        for (int64_t n = 2; n <= pageCount; n += every) Ties->MarkWhole(n);
    }
    // Rows of the schema table that were deleted: tables since dropped.
    std::vector<std::string> live;
    for (const TableDefinition& t : LiveTables) live.push_back(Upper(t.tbl_name));
    for (int32_t n : schemaPages) {
        std::fill(buf.begin(), buf.end(), 0);
        const int32_t got = ReadDbPage(n, buf);
        if (got <= 0) continue;
        Ties->FindDroppedTables(buf.data(), std::min(got, ps), live, Utf16Text, Utf16BigEndian);
    }
    for (const TableTies::Dropped& d : Ties->DroppedTables)
        Log::Send("The schema's deleted rows name table " + d.Name + " (" + std::to_string(d.Columns) +
                  " columns), dropped");
}

void Searcher::MarkLiveChains(const std::vector<std::pair<uint32_t, int64_t>>& chains, int64_t pageCount,
                              std::vector<uint32_t>* marked) {
    const int32_t ps = Summary.PageSize;
    if (!Ties || ps <= 0) return;
    uint8_t head[4];
    for (const auto& [first, pages] : chains) {
        // As far as the payload reaches, the chain's own end, a page out of
        // the file or one marked already (chains share no page) at most.
        uint32_t n = first;
        for (int64_t k = 0; k < pages && n >= 2 && n <= pageCount && !Ties->IsWhole(n); ++k) {
            Ties->MarkWhole(n);
            if (marked) marked->push_back(n);
            if (k + 1 == pages || ReadDbBytes(n, 0, head, 4) != 4) break;
            n = Get32(head);
        }
    }
}

void Searcher::MapChainLinks() {
    const int32_t ps = Summary.PageSize;
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    if (!Ties || ps <= 0 || !dev) return;
    // Pages of the state read through it; the file's pages past its end
    // (the committed state before a journal) as they stand.
    const int64_t viewPages = DbPageCount();
    const int64_t pageCount = std::max(viewPages, dev->DeviceSize() / ps);
    std::vector<std::pair<uint32_t, uint32_t>> links;
    uint8_t head[4];
    for (int64_t n = 2; n <= pageCount && n <= UINT32_MAX; ++n) {
        if (Ties->IsOwned(n) || IsTrunkPage(static_cast<uint32_t>(n))) continue;
        if ((n <= viewPages ? ReadDbBytes(n, 0, head, 4) : dev->ReadAbs((n - 1) * ps, head, 4)) != 4) continue;
        const uint32_t next = Get32(head);
        if (next >= 2 && next <= pageCount && next != n) links.emplace_back(next, static_cast<uint32_t>(n));
    }
    Ties->SetLinks(std::move(links));
}

void Searcher::ProcessFreedPage(uint8_t* p, int32_t adjust, int32_t lengthBound, const RecordHeader& firstHeader,
                                const std::string& liveness, const std::string& label) {
    PartialRecord = false;
    std::vector<std::pair<int32_t, TsqlTable*>> fits;
    for (size_t d = 0; d < Dbs.size(); ++d) {
        int32_t start = 0;
        do {
            int32_t match = 0;
            TsqlTable* t = MatchRecordToTable(*Dbs[d], firstHeader, match, start);
            if (!t) break;
            fits.emplace_back(static_cast<int32_t>(d), t);
        } while (start != -1);
    }
    if (fits.empty()) return;
    DbPageSize = Dbs[static_cast<size_t>(fits.front().first)]->PageSize;
    const int32_t cells = CheckPageHeader(p, DbPageSize);
    BlockDev* dev = DbDev ? DbDev : SourceDev;
    // The cells and the live rows they are copies of: copies of one
    // table's live rows tie the page to that table.
    std::vector<std::pair<int32_t, int32_t>> list;
    // (The cells' keys first, their look-ups started together: a live
    // cell's key is a read from memory the caches seldom hold.)
    std::vector<std::pair<uint64_t, bool>> keys;
    for (int32_t j = 0; j < cells; ++j) {
        const int32_t ptr = Get16(p + 8 + 2 * j) - adjust;
        if (ptr > lengthBound || ptr < 2 * j + 9 || ptr >= PageBytes) break;
        uint64_t key = 0;
        const bool keyed = ParseCell(p, PageBytes, ptr, Limits(), Cell) >= 0 && Cell.Header.Accepted() &&
                           LiveCopyKey(p, ptr, key);
        list.emplace_back(ptr, -1);
        keys.emplace_back(key, keyed);
    }
    for (size_t j = 0; j < list.size(); ++j)
        if (keys[j].second) list[j].second = LiveCopyOf(keys[j].first);
    auto write = [&](int32_t ptr, TsqlTable* t, int32_t d, const std::string& source) {
        bool ovf = false;
        ReadingCopy = &source == &LiveRowCopyLabel;
        CopyRefused = false;
        try {
            DoRecAtOfs(dev, p, ptr, t->ColumnCount, t, d, ovf, liveness, source);
        } catch (const std::exception& e) {
            Log::Exception("DoRecAtOfs gtofs=" + std::to_string(CurrentOffset) + "  ofs=" + std::to_string(ptr), e);
        }
        ReadingCopy = false;
    };
    // A cell whose payload past its local part is not the live row's is
    // no copy: it is read as the page's other records are.
    for (auto& [ptr, copy] : list)
        if (copy >= 0) {
            write(ptr, Ties->Tables[static_cast<size_t>(copy)], Ties->TableDbs[static_cast<size_t>(copy)],
                  LiveRowCopyLabel);
            if (CopyRefused) copy = -1;
        }
    int32_t owner = -2;
    for (const auto& [ptr, copy] : list)
        if (copy >= 0) owner = owner == -2 || owner == copy ? copy : -1;
    // The table whose live b-tree holds the page in the state read (this
    // is another image of it) is a rival of every record it does not take.
    TsqlTable* own = ImageOfPageOf;
    bool tied = false;
    if (owner >= 0 && (!own || own == Ties->Tables[static_cast<size_t>(owner)]))
        for (const auto& f : fits)
            if (f.second == Ties->Tables[static_cast<size_t>(owner)]) {
                fits = {f};
                tied = true;
                break;
            }
    std::vector<TsqlTable*> tables;
    for (const auto& f : fits)
        if (!IsWithoutRowidTable(*f.second)) tables.push_back(f.second);
    if (own && std::find(tables.begin(), tables.end(), own) == tables.end()) tables.push_back(own);
    for (const auto& [d, t] : fits) {
        if (IsWithoutRowidTable(*t)) continue;
        DbPageSize = Dbs[static_cast<size_t>(d)]->PageSize;
        for (const auto& [ptr, copy] : list) {
            if (copy >= 0) continue;
            std::string source = label;
            if (!tied && ParseCell(p, PageBytes, ptr, Limits(), Cell) >= 0 && Cell.Header.Accepted())
                source += TableDoubt(Cell.Header.FieldCount, tables);
            write(ptr, t, d, source);
        }
    }
}

}  // namespace vt
