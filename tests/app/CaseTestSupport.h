// Making case databases for the case tests.
#pragma once

#include <string>

#include "app/CaseFile.h"
#include "app/CaseSchema.h"

namespace vt::test {

inline const std::string kBanner = "Vantrelle 1.4.1";

// A new, empty case database at path, made as a case creation makes it.
inline void MakeCase(const std::string& path) {
    CaseFile cf;
    cf.OpenNew(path);
    CreateCaseSchema(cf.Conn);
    InsertMarkerRow(cf.Conn, kBanner);
}

}  // namespace vt::test
