// The generated Skype main.db the main.db benchmarks read: made once by
// tools/fixtures/make_skype_maindb.py in workdir and kept there.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace bench
