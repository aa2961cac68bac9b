/*
 * Collects half-open byte ranges, merges them once in Seal, then answers first-owned queries by
 * binary search over the sorted, disjoint list; Add may follow Seal only if Seal runs again.
 */
#include "recovery/OwnedBytes.h"

#include <algorithm>

namespace vt {

void OwnedBytes::Add(int32_t from, int32_t to) {
    if (from < to) Ranges.emplace_back(from, to);
}

void OwnedBytes::Seal() {
    std::sort(Ranges.begin(), Ranges.end());
    size_t n = 0;
    for (const auto& r : Ranges) {
        // Touching ranges merge too: [0,4) and [4,8) become [0,8).
        if (n > 0 && r.first <= Ranges[n - 1].second)
            Ranges[n - 1].second = std::max(Ranges[n - 1].second, r.second);
        else
            Ranges[n++] = r;
    }
    Ranges.resize(n);
}

int32_t OwnedBytes::FirstOwned(int32_t from, int32_t to) const {
    if (from >= to || Ranges.empty()) return to;
    // The first range that ends after from.
    auto it = std::upper_bound(Ranges.begin(), Ranges.end(), from,
                               [](int32_t x, const std::pair<int32_t, int32_t>& r) { return x < r.second; });
    if (it == Ranges.end() || it->first >= to) return to;
    // A range that starts before from but ends after it makes from itself owned.
    return std::max(from, it->first);
}

}  // namespace vt
