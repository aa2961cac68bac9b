// The generated Skype main.db the main.db benchmarks read: made once by
// tools/fixtures/make_skype_maindb.py in workdir and kept there.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "acquisition/SkypeImport.h"
#include "app/CaseFile.h"
#include "app/CaseSchema.h"

namespace bench {

// "<work>/main-<messages>.db", made when missing; "" when it cannot be made.
inline std::string GeneratedMainDb(int64_t messages, const std::string& work) {
    std::filesystem::create_directories(work);
    const std::string src = work + "/main-" + std::to_string(messages) + ".db";
    if (std::filesystem::exists(src)) return src;
    const std::string gen = std::string(VT_SOURCE_DIR) + "/tools/fixtures/make_skype_maindb.py";
    const std::string cmd = "python3 '" + gen + "' --out '" + src + "' --messages " + std::to_string(messages);
    return std::system(cmd.c_str()) == 0 ? src : std::string();
}

// The seconds a step takes.
inline double Seconds(const std::function<void()>& step) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A new case at casePath in cf with every table of src imported into it.
inline void ImportIntoNewCase(vt::CaseFile& cf, const std::string& casePath, const std::string& src) {
    cf.OpenNew(casePath);
    vt::CreateCaseSchema(cf.Conn);
    vt::InsertMarkerRow(cf.Conn, "bench");
    vt::db::Connection source;
    source.OpenEvidence(src);
    vt::ParticipantColours colours;
    vt::SkypeImportContext ctx(source, cf.Conn, colours);
    vt::ImportMainDb(ctx);
}

}  // namespace bench
