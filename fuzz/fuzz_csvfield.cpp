// Splits arbitrary text into comma fields and words, and runs the statement
// summariser over it. The first byte picks the field number.
#include "util/Zavivevu.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t n = static_cast<int8_t>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string trimmed = vt::CsvFieldTrimmed(text, n, (data[0] & 1) != 0);
    const std::string raw = vt::CsvField(text, n, (data[0] & 2) != 0);
    if (trimmed.size() > text.size() || raw.size() > text.size()) std::abort();
    vt::WordField(text, n);
    vt::TableAffinitySignature(text);
    vt::TableAffinitySignature("CREATE TABLE t(" + text);
    vt::SQLiteify2(text);
    vt::RemoveLineBreaks(text);
    vt::LineBreaksToHtml(text);
    return 0;
}
