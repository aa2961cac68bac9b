/*
 * Parses cell texts as strict decimal integers and turns stored time and blocked values into the
 * texts the grids show.
 */
#include "app/GridDisplay.h"

#include <limits>

namespace vt {

std::optional<int64_t> ReadInt64(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    // At most one leading sign is taken; an empty text or a lone sign is rejected next.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Gathered as a negative number: its range reaches one further.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // (kMin + digit) / 10 truncates toward zero, so this admits exactly those v for which v *
        // 10 - digit stays at or above kMin.
        if (v < (kMin + digit) / 10) return std::nullopt;
        v = v * 10 - digit;
    }
    if (negative) return v;
    // Example: "9223372036854775808" gathers to kMin, whose negation does not fit, so it is
    // rejected, while "-9223372036854775808" is accepted.
    if (v == kMin) return std::nullopt;
    return -v;
}

std::optional<int32_t> ReadInt32(const std::string& text) {
    const auto v = ReadInt64(text);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<int64_t> RealToInt64(double d) {
    // The test is written negated so that NaN, which fails both comparisons, is rejected; ±9.2e18
    // lies inside the int64 range, so the cast is defined.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(d);
}

std::string TimeDisplayText(const std::string& text, const std::function<std::string(int64_t)>& adjustForTz) {
    const int64_t seconds = ReadInt64(text).value_or(0);
    if (seconds == 0) return "";
    return adjustForTz ? adjustForTz(seconds) : text;
}

std::string BlockedDisplayText(const std::string& text) {
    if (text == "0") return "";
    if (text == "1") return "Blocked";
    return text;
}

}  // namespace vt
