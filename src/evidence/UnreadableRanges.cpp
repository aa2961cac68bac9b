#include "evidence/UnreadableRanges.h"

#include <algorithm>
#include <iterator>

namespace vt {

int64_t UnreadableRanges::Add(int64_t from, int64_t to, const std::function<void(int64_t, int64_t)>& onNew) {
    if (from >= to) return 0;
    int64_t added = 0;
    auto report = [&](int64_t a, int64_t b) {
        if (a >= b) return;
        added += b - a;
        onNew(a, b);
    };
    // The first known range that touches or follows from.
    auto it = ranges_.upper_bound(from);
    if (it != ranges_.begin() && std::prev(it)->second >= from) --it;
    int64_t at = from;
    int64_t mergedStart = from, mergedEnd = to;
    while (it != ranges_.end() && it->first <= to) {
        report(at, std::min(it->first, to));
        at = std::max(at, it->second);
        mergedStart = std::min(mergedStart, it->first);
        mergedEnd = std::max(mergedEnd, it->second);
        it = ranges_.erase(it);
    }
    report(at, to);
    ranges_[mergedStart] = mergedEnd;
    return added;
}

bool UnreadableRanges::Contains(int64_t unit) const {
    auto it = ranges_.upper_bound(unit);
    return it != ranges_.begin() && std::prev(it)->second > unit;
}

}  // namespace vt
