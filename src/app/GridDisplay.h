// How the grids turn stored values into the texts they show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vt {

// The text of a time cell read as a signed 32-bit decimal integer: nothing
// when it is not one (blanks, signs beyond one, other characters, overflow).
std::optional<int32_t> ReadInt32(const std::string& text);

// The time display text of a cell: the stored number read as Unix seconds
// (text that is no 32-bit integer counts as 0); 0 shows empty, any other
// value as the time-zone service writes it.
std::string TimeDisplayText(const std::string& text, const std::function<std::string(int32_t)>& adjustForTz);

// "0" shows empty, "1" shows "Blocked", anything else as it is.
std::string BlockedDisplayText(const std::string& text);

}  // namespace vt
