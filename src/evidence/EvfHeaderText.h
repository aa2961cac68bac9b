// The case and acquisition details of an EWF header or header2 section,
// from its inflated text to the descriptive lines of the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

struct EvfHeaderEntry {
    std::string Id;     // identifier from the third line ("c", "av", ...)
    std::string Label;  // "Case Number", ...; empty for identifiers without one
    std::string Value;  // the value in the same column of the fourth line
};

// The label of a header identifier (exact match); "" when it has none.
std::string EvfHeaderLabel(const std::string& id);

// The inflated section data as UTF-8 text: UTF-16LE after a byte-order mark
// FF FE, otherwise 8-bit text (bytes above 0x7F read as Latin-1). The text
// ends at the first NUL.
std::string DecodeEvfHeaderText(const uint8_t* data, std::size_t length);

// The identifier/value pairs of the text: line 3 holds the tab-separated
// identifiers, line 4 the values in the same order (lines end with LF, an
// optional CR before it is dropped). The last identifier of the line is
// kept; a value missing at the end of the value line is empty.
std::vector<EvfHeaderEntry> ParseEvfHeaderText(const std::string& text);

// One line per entry with a label and a value: label + " : " + value. The
// dates ("Acquired date", "System date") are written as dd/mm/yyyy hh:mm:ss,
// from Unix seconds or from the "yyyy m d h m s" form of the 8-bit header.
std::vector<std::string> EvfHeaderInfoLines(const std::vector<EvfHeaderEntry>& entries);

}  // namespace vt
