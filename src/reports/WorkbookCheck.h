// Reading back a workbook the program closed, before it is put in place:
// the workbook library does not check every write of its own scratch files,
// so a full disk or a file-size limit can leave a well-formed but short
// sheet, or an empty part, inside a workbook that closed without an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// Checks the .xlsx at path: its central directory is read whole; every part
// inflates to the size and CRC-32 the directory records; every XML part
// ends with the closing tag of its root element; worksheet N
// ("xl/worksheets/sheetN.xml") holds exactly cellsPerSheet[N-1] cells.
// Returns "" when all hold, else what is wrong.
std::string CheckWorkbook(const std::string& path, const std::vector<int64_t>& cellsPerSheet);

}  // namespace vt
