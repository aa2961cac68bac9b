#include "recovery/FreedCellRebuild.h"

#include <algorithm>

#include "recovery/RecordHeader.h"
#include "util/Zavivevu.h"

namespace vt {

int64_t SerialTypeSize(int64_t serial) {
    static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (serial < 0) return -1;
    if (serial < 10) return sizes[serial];
    if (serial < 12) return -1;
    return (serial - 12) / 2;
}

namespace {

int32_t VarintSize(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    if (u > 0x00FFFFFFFFFFFFFFULL) return 9;
    int32_t n = 1;
    while (u >= 0x80) {
        u >>= 7;
        ++n;
    }
    return n;
}

// Serial types a one-byte header entry can hold.
const std::vector<int64_t>& OneByteSerialTypes() {
    static const std::vector<int64_t> all = [] {
        std::vector<int64_t> v;
        for (int64_t s = 0; s < 128; ++s)
            if (s != 10 && s != 11) v.push_back(s);
        return v;
    }();
    return all;
}

}  // namespace

void FitFreedCell(const uint8_t* page, int32_t c, int32_t limit, int32_t columns, int64_t maxLocal,
                  const RebuiltFieldCheck& check, std::vector<FreedCellFit>& out, int64_t usable,
                  int64_t maxPayload) {
    if (!page || columns < 1 || c < 0 || c + 5 > limit) return;
    const uint8_t* end = page + limit;
    // A payload that spills keeps at least its header on the page; the
    // rest may be as long as the overflow pages can hold.
    const bool spills = usable > 35 && maxPayload > maxLocal;
    if (spills) maxPayload = std::min<int64_t>(maxPayload, int64_t{1} << 30);
    const int64_t fieldMax = spills ? maxPayload : limit;
    std::vector<int64_t> types;
    for (int32_t a = 1; a <= 3; ++a) {
        for (int32_t b = 1; b <= 9; ++b) {
            const int32_t h0 = c + a + b;  // the record header
            if (h0 >= limit) break;
            // Record header bytes the block header took: its length byte,
            // then (for the smallest cells) the first serial type.
            const int32_t lost = std::max(0, 4 - a - b);
            // Rowid bytes behind the block header keep a varint's form.
            bool ok = true;
            for (int32_t j = std::max(c + 4, c + a); j < h0 && ok; ++j) {
                const int32_t i = j - (c + a);
                if (i == 8) continue;
                ok = i == b - 1 ? (page[j] & 0x80) == 0 : (page[j] & 0x80) != 0;
            }
            if (!ok) continue;
            int64_t headerLength = -1;
            int32_t typesAt = c + 4;
            int32_t wanted = columns;
            if (lost == 0) {
                int32_t n = 0;
                headerLength = DecodeVarint(page + h0, end, n);
                if (n == 0 || headerLength < 2 || headerLength > 1024 || h0 + headerLength > limit) continue;
                typesAt = h0 + n;
            } else if (lost == 2) {
                wanted = columns - 1;
            }
            // The serial types that survive.
            types.clear();
            int32_t q = typesAt;
            const int32_t headerEnd = headerLength >= 0 ? h0 + static_cast<int32_t>(headerLength) : limit;
            int64_t content = 0;
            while (static_cast<int32_t>(types.size()) < wanted && q < headerEnd) {
                int32_t n = 0;
                const int64_t st = DecodeVarint(page + q, page + headerEnd, n);
                const int64_t size = SerialTypeSize(st);
                // No field is longer than the bytes left on the page (or
                // than a spilled payload may be).
                if (n == 0 || size < 0 || size > fieldMax) break;
                types.push_back(st);
                content += size;
                if (content > fieldMax) break;
                q += n;
            }
            if (static_cast<int32_t>(types.size()) != wanted) continue;
            if (headerLength >= 0 ? q != headerEnd : q - h0 > 127) continue;
            if (headerLength < 0) headerLength = q - h0;
            // Each way the first serial type may have been (none lost: one way).
            static const std::vector<int64_t> none{-1};
            const std::vector<int64_t>& firsts = lost == 2 ? OneByteSerialTypes() : none;
            // The surviving fields' checks depend only on where they start,
            // that is on the size of the first field: known per size, as
            // 1 (all pass) or 0 (one fails), -1 not tried yet.
            int8_t tailPasses[64];
            std::fill(std::begin(tailPasses), std::end(tailPasses), int8_t{-1});
            const int32_t firstColumn = lost == 2 ? 1 : 0;
            // Fields past localEnd lie on overflow pages: the caller's to check.
            auto tailPassesAt = [&](int32_t at, int64_t localEnd) {
                for (size_t k = 0; k < types.size(); ++k) {
                    const int32_t size = static_cast<int32_t>(SerialTypeSize(types[k]));
                    if (at + size > localEnd) break;
                    if (!check(firstColumn + static_cast<int32_t>(k), types[k], page + at, size)) return false;
                    at += size;
                }
                return true;
            };
            for (auto it = firsts.begin(); it != firsts.end(); ++it) {
                const int64_t first = *it;
                const int64_t firstSize = first < 0 ? 0 : SerialTypeSize(first);
                const int64_t payload = headerLength + content + firstSize;
                if (VarintSize(payload) != a) continue;
                // A spilled payload keeps SQLite's local size on the page,
                // its header among those bytes, then the first overflow
                // page's number.
                int64_t local = payload;
                if (payload > maxLocal) {
                    if (!spills || payload > maxPayload) continue;
                    local = LocalPayloadSize(usable, payload);
                    if (headerLength > local) continue;
                }
                const int64_t recordEnd = h0 + local + (local < payload ? 4 : 0);
                if (recordEnd > limit) continue;
                const int64_t localEnd = h0 + local;
                const int32_t size0 = static_cast<int32_t>(firstSize);
                if (first >= 0 && q + size0 <= localEnd && !check(0, first, page + q, size0)) continue;
                // What the checks see depends on the first field's size
                // alone (the payload, and so the local part, with it).
                bool pass;
                if (firstSize < static_cast<int64_t>(std::size(tailPasses))) {
                    int8_t& known = tailPasses[firstSize];
                    if (known < 0) known = tailPassesAt(q + size0, localEnd) ? 1 : 0;
                    pass = known == 1;
                } else {
                    pass = tailPassesAt(q + size0, localEnd);
                }
                if (!pass) continue;
                // Room for every way still to try, taken once.
                if (out.size() == out.capacity()) out.reserve(out.size() + static_cast<size_t>(firsts.end() - it));
                FreedCellFit fit;
                fit.End = static_cast<int32_t>(recordEnd);
                fit.PayloadBytes = a;
                fit.RowidBytes = b;
                fit.LostTypes = first < 0 ? 0 : 1;
                fit.PayloadLength = payload;
                fit.PayloadStart = h0;
                fit.LocalBytes = static_cast<int32_t>(local);
                fit.Fields.reserve(types.size() + 1);
                int32_t at = q;
                auto add = [&](int64_t st) {
                    const int32_t size = static_cast<int32_t>(SerialTypeSize(st));
                    fit.Fields.push_back({st, at, size});
                    at += size;
                };
                if (first >= 0) add(first);
                for (const int64_t st : types) add(st);
                out.push_back(std::move(fit));
            }
        }
    }
}

}  // namespace vt
