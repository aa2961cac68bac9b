#include "app/GridDisplay.h"

#include <limits>

namespace vt {

std::optional<int32_t> ReadInt32(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::string TimeDisplayText(const std::string& text, const std::function<std::string(int32_t)>& adjustForTz) {
    const int32_t seconds = ReadInt32(text).value_or(0);
    if (seconds == 0) return "";
    return adjustForTz ? adjustForTz(seconds) : text;
}

std::string BlockedDisplayText(const std::string& text) {
    if (text == "0") return "";
    if (text == "1") return "Blocked";
    return text;
}

}  // namespace vt
