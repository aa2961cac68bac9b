// How the grids turn stored values into the texts they show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vt {

// A cell's text read as a signed 64-bit decimal integer: nothing when it is
// not one (blanks, signs beyond one, other characters, overflow).
std::optional<int64_t> ReadInt64(const std::string& text);
// The same within the signed 32-bit range.
std::optional<int32_t> ReadInt32(const std::string& text);

// A stored real as a whole number: truncated toward zero; nothing when it is
// not a number or lies outside the 64-bit range.
std::optional<int64_t> RealToInt64(double d);

// The time display text of a cell: the stored number read as 64-bit Unix
// seconds, as the reports read it (text that is no such integer counts as
// 0); 0 shows empty, any other value as the time-zone service writes it.
std::string TimeDisplayText(const std::string& text, const std::function<std::string(int64_t)>& adjustForTz);

// "0" shows empty, "1" shows "Blocked", anything else as it is.
std::string BlockedDisplayText(const std::string& text);

}  // namespace vt
