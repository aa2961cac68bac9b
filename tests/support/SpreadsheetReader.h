// The python interpreter that can read .xlsx files (python3-openpyxl) and
// the comparison of exported files with the database they came from.
#pragma once

#include <string>

#include "support/TestSupport.h"

namespace vt::test {

// "/usr/bin/python3" or "python3", whichever imports openpyxl; "" when
// neither does.
inline std::string OpenpyxlPython() {
    for (const char* py : {"/usr/bin/python3", "python3"})
        if (Run({py, "-c", "import openpyxl"}).ExitCode == 0) return py;
    return "";
}

// Runs tests/reports/compare_export.py over spec (a JSON file); its output.
inline CommandResult CompareExport(const std::string& python, const std::string& db, const std::string& spec) {
    return Run({python, SourceDir() + "/tests/reports/compare_export.py", db, spec});
}

}  // namespace vt::test

// Skips when openpyxl is missing, except in CI where it must be installed.
#define VT_NEED_OPENPYXL(var)                                                        \
    const std::string var = vt::test::OpenpyxlPython();                            \
    if (var.empty()) {                                                              \
        if (std::getenv("CI")) FAIL() << "python3-openpyxl is not installed";      \
        GTEST_SKIP() << "python3-openpyxl not installed";                          \
    }
