/*
 * Keeps the shared evidence that ties recovered records to tables. It holds two page bitmaps,
 * owned pages and whole pages; a sorted list of freed-chain links; sorted hash keys of live cells,
 * spilled cells and whole spilled payloads; and the names of dropped tables found in schema pages.
 * Live-cell keys carry a table index in their low 12 bits, taken from TableIndex. Decoders add
 * keys under the mutex with AddLiveCells, and lookups answer only after Seal has sorted,
 * deduplicated and bracketed them. A later AddLiveCells unseals them again. The bitmaps use
 * relaxed atomic fetch_or so that several threads can mark pages at once without losing bits.
 */
#include "recovery/TableTies.h"

#include <algorithm>
#include <cstring>

#include "recovery/CreateStatementText.h"
#include "recovery/HashSort.h"

namespace vt {

namespace {

// Changes only the ASCII letters and keeps the length, so an offset found in the upper-case copy
// is the same offset in the original text.
std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

void TableTies::SizePages(int64_t pageCount) {
    // One bit per page, rounded up: 20 pages give 20 / 8 + 1 = 3 bytes. Page 20 is at byte 19 >> 3
    // = 2, bit 19 & 7 = 3.
    ownedBytes_ = pageCount > 0 ? static_cast<size_t>(pageCount / 8 + 1) : 0;
    // At least one element is allocated so the arrays exist even for 0 pages. The range checks use
    // ownedBytes_, so nothing is read or written then.
    owned_ = std::make_unique<std::atomic<uint8_t>[]>(ownedBytes_ ? ownedBytes_ : 1);
    whole_ = std::make_unique<std::atomic<uint8_t>[]>(ownedBytes_ ? ownedBytes_ : 1);
    for (size_t i = 0; i < ownedBytes_; ++i) {
        owned_[i].store(0, std::memory_order_relaxed);
        whole_[i].store(0, std::memory_order_relaxed);
    }
}

void TableTies::MarkWhole(int64_t page) {
    // Page 0, negative pages and pages past the sized range are ignored.
    if (page < 1 || static_cast<size_t>((page - 1) >> 3) >= ownedBytes_) return;
    // A whole page is always also owned, so within the range IsWhole implies IsOwned.
    MarkOwned(page);
    whole_[static_cast<size_t>((page - 1) >> 3)].fetch_or(uint8_t(1u << ((page - 1) & 7)), std::memory_order_relaxed);
}

bool TableTies::IsWhole(int64_t page) const {
    if (page < 1 || static_cast<size_t>((page - 1) >> 3) >= ownedBytes_) return false;
    return (whole_[static_cast<size_t>((page - 1) >> 3)].load(std::memory_order_relaxed) >> ((page - 1) & 7)) & 1;
}

void TableTies::MarkOwned(int64_t page) {
    if (page < 1 || static_cast<size_t>((page - 1) >> 3) >= ownedBytes_) return;
    owned_[static_cast<size_t>((page - 1) >> 3)].fetch_or(uint8_t(1u << ((page - 1) & 7)), std::memory_order_relaxed);
}

bool TableTies::IsOwned(int64_t page) const {
    if (page < 1 || static_cast<size_t>((page - 1) >> 3) >= ownedBytes_) return false;
    return (owned_[static_cast<size_t>((page - 1) >> 3)].load(std::memory_order_relaxed) >> ((page - 1) & 7)) & 1;
}

// Sorting by (named page, naming page) puts all the pages that name one page next to each other
// for NamedByOther.
void TableTies::SetLinks(std::vector<std::pair<uint32_t, uint32_t>> links) {
    std::sort(links.begin(), links.end());
    links.shrink_to_fit();
    links_ = std::move(links);
}

bool TableTies::NamedByOther(uint32_t page, uint32_t from) const {
    // lower_bound with naming page 0 lands on the first link for this page. The scan stops at the
    // first naming page other than from, so with from = 0 any link at all counts.
    for (auto it = std::lower_bound(links_.begin(), links_.end(), std::make_pair(page, uint32_t(0)));
         it != links_.end() && it->first == page; ++it)
        if (it->second != from) return true;
    return false;
}

void TableTies::SetSpilledCells(std::vector<uint64_t> keys) {
    std::sort(keys.begin(), keys.end());
    spilled_ = std::move(keys);
}

// A binary search, so SetSpilledCells must have run first.
bool TableTies::IsSpilledLiveCell(uint64_t key) const {
    return std::binary_search(spilled_.begin(), spilled_.end(), key);
}

uint64_t TableTies::WholeKey(const uint8_t* varints, int64_t varintBytes, const uint8_t* payload, int64_t length) {
    // The varint hash is multiplied before the XOR so the two parts do not play symmetric roles.
    return CellKey(varints, varintBytes) * 0x9E3779B97F4A7C15ull ^ CellKey(payload, length);
}

void TableTies::AddLiveWholeCells(std::vector<uint64_t>& keys) {
    // The buffer is emptied after the hand-over so the decoder can refill it. This does not reset
    // sealed_.
    if (keys.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    whole_cells_.insert(whole_cells_.end(), keys.begin(), keys.end());
    keys.clear();
}

bool TableTies::IsLiveWholeCell(uint64_t key) const {
    // Before Seal this always answers false.
    return sealed_ && std::binary_search(whole_cells_.begin(), whole_cells_.end(), key);
}

uint64_t TableTies::CellKey(const uint8_t* bytes, int64_t length) {
    // The length is mixed into the seed, so inputs that differ only in trailing zero bytes still
    // hash apart.
    uint64_t h = 0x243F6A8885A308D3ull ^ static_cast<uint64_t>(length);
    int64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        // memcpy reads the 8 bytes without needing aligned access; the word's value follows the
        // host byte order.
        std::memcpy(&w, bytes + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    // The last 0 to 7 bytes are packed from bit 0 upward; with length 11, bytes 8 to 10 fill bits
    // 0 to 23.
    for (int64_t k = 0; i + k < length; ++k) w |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
    h = (h ^ w ^ 0xFF51AFD7ED558CCDull) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    return h;
}

// Tables and TableDbs are parallel vectors, and a table already present keeps its first index and
// db. The 4096 cap matches the 12 low key bits that hold the index.
int32_t TableTies::TableIndex(TsqlTable* table, int32_t db) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < Tables.size(); ++i)
        if (Tables[i] == table) return static_cast<int32_t>(i);
    if (Tables.size() >= 4096) return -1;
    Tables.push_back(table);
    TableDbs.push_back(db);
    return static_cast<int32_t>(Tables.size() - 1);
}

void TableTies::ReserveLiveCells(size_t cells) {
    std::lock_guard<std::mutex> guard(lock_);
    cells_.reserve(cells);
}

void TableTies::AddLiveCells(std::vector<uint64_t>& keys) {
    if (keys.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    cells_.insert(cells_.end(), keys.begin(), keys.end());
    // New keys unsort the array, so lookups answer -1 until Seal runs again.
    sealed_ = false;
    cellBrackets_.Clear();
    keys.clear();
}

void TableTies::Seal() {
    std::lock_guard<std::mutex> guard(lock_);
    SortHashes(cells_);
    // (Kept where it is: a copy to a smaller block would hold both at once.)
    cells_.erase(std::unique(cells_.begin(), cells_.end()), cells_.end());
    cellBrackets_.Build(cells_);
    std::sort(whole_cells_.begin(), whole_cells_.end());
    whole_cells_.erase(std::unique(whole_cells_.begin(), whole_cells_.end()), whole_cells_.end());
    sealed_ = true;
}

void TableTies::PrefetchLiveCell(uint64_t key) const {
    // Uses the same hash part as LiveCellTable, so both read the same bracket of keys.
    if (sealed_) cellBrackets_.PrefetchKeys(cells_, key & ~uint64_t(0xFFF));
}

int32_t TableTies::LiveCellTable(uint64_t key) const {
    if (!sealed_ || cells_.empty()) return -1;
    // Clearing the low 12 bits drops the table index, leaving the hash of the cell's bytes.
    const uint64_t high = key & ~uint64_t(0xFFF);
    // The keys that share high's top bits (all that differ from it in the
    // table index only among them): a cache line or two of a large file's
    // keys instead of a search down the whole array.
    const auto [lo, hi] = cellBrackets_.Of(high);
    auto it = std::lower_bound(cells_.begin() + static_cast<std::ptrdiff_t>(lo),
                               cells_.begin() + static_cast<std::ptrdiff_t>(hi), high);
    // The keys are sorted and unique, so the first key with this hash part carries the smallest
    // table index among those that share it.
    if (it == cells_.end() || (*it & ~uint64_t(0xFFF)) != high) return -1;
    // The same bytes live in two tables: no one table is proven.
    if (it + 1 != cells_.end() && (it[1] & ~uint64_t(0xFFF)) == high) return -1;
    // For example, a key whose low 12 bits are 3 ties the record to Tables[3].
    return static_cast<int32_t>(*it & 0xFFF);
}

// For CREATE TABLE IF NOT EXISTS main."t" (a INT, b TEXT, PRIMARY KEY(a)), the head " IF NOT
// EXISTS main."t" " is cut after EXISTS, trimmed, and cut after the dot to "t" before Unquote. The
// result is 2, because a and b are counted and the PRIMARY definition is not.
int32_t CreateTableColumnCount(const std::string& sql, std::string& name) {
    name.clear();
    const std::string text = sqltext::RemoveComments(sql);
    const std::string upper = UpperAscii(text);
    size_t at = upper.find("CREATE ");
    if (at == std::string::npos) return 0;
    at = upper.find("TABLE", at);
    if (at == std::string::npos) return 0;
    // Searching from CREATE also accepts words between it and TABLE, such as TEMP.
    at += 5;
    const size_t open = sqltext::FindOutside(text, '(', at);
    if (open == std::string::npos) return 0;
    const size_t close = sqltext::ClosingBracket(text, open);
    if (close == std::string::npos) return 0;
    std::string head = text.substr(at, open - at);
    // IF NOT EXISTS, a schema prefix and blanks before the name.
    const std::string headUpper = UpperAscii(head);
    if (const size_t e = headUpper.find("EXISTS"); e != std::string::npos) head = head.substr(e + 6);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.erase(head.begin());
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.pop_back();
    if (const size_t dot = sqltext::FindOutside(head, '.'); dot != std::string::npos) head = head.substr(dot + 1);
    name = sqltext::Unquote(head);
    if (name.empty()) return 0;
    const std::string_view list(text.data() + open + 1, close - open);
    int32_t columns = 0;
    for (size_t pos = 0; pos < list.size();) {
        const std::string def = sqltext::NextDefinition(list, pos);
        if (def.empty()) continue;
        std::string first, rest;
        bool quoted = false;
        sqltext::SplitNameToken(def, first, rest, quoted);
        const std::string word = UpperAscii(first);
        // A quoted first token is a column name even when it reads like a keyword, so "primary" in
        // quotes is counted.
        if (!quoted && (word == "CONSTRAINT" || word == "PRIMARY" || word == "UNIQUE" || word == "CHECK" ||
                        word == "FOREIGN"))
            continue;
        ++columns;
    }
    return columns;
}

void TableTies::FindDroppedTables(const uint8_t* page, int32_t length, const std::vector<std::string>& liveNames,
                                  bool utf16, bool bigEndian) {
    (void)bigEndian;
    if (!page || length <= 0) return;
    // The page as text: UTF-16 pages are read as their every other byte,
    // from either alignment (ASCII code units are what a CREATE holds).
    std::vector<std::string> views;
    // In UTF-16 the ASCII byte of each code unit sits at an even or odd offset depending on byte
    // order, so both alignments are searched and bigEndian is not needed.
    if (!utf16) {
        views.emplace_back(reinterpret_cast<const char*>(page), static_cast<size_t>(length));
    } else {
        for (int a = 0; a < 2; ++a) {
            std::string s;
            for (int32_t i = a; i < length; i += 2) s.push_back(static_cast<char>(page[i]));
            views.push_back(std::move(s));
        }
    }
    for (const std::string& v : views) {
        const std::string upper = UpperAscii(v);
        for (size_t at = upper.find("CREATE TABLE"); at != std::string::npos; at = upper.find("CREATE TABLE", at + 1)) {
            // A schema row's text ends at a zero byte or the page's end.
            size_t end = v.find('\0', at);
            if (end == std::string::npos) end = v.size();
            std::string name;
            const int32_t columns = CreateTableColumnCount(v.substr(at, end - at), name);
            if (columns <= 0) continue;
            const std::string key = UpperAscii(name);
            // liveNames is compared as given, so it must already be upper case.
            if (std::find(liveNames.begin(), liveNames.end(), key) != liveNames.end()) continue;
            bool known = false;
            for (const Dropped& d : DroppedTables) known = known || UpperAscii(d.Name) == key;
            // A name is kept once, with the column count of the first statement found for it.
            if (!known) DroppedTables.push_back({name, columns});
        }
    }
}

}  // namespace vt
