#include "util/FileIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vt {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, PathAtOrBelowComparesWholeParts) {
    const struct {
        const char* path;
        const char* folder;
        bool below;
    } cases[] = {
        {"/ev", "/ev", true},           {"/ev/a/b", "/ev", true},  {"/ev/a", "/ev/", true},
        {"/ev2/a", "/ev", false},       {"/e", "/ev", false},      {"/", "/ev", false},
        {"/other/ev/a", "/ev", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathAtOrBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

// An output is refused when it is a protected file by name (also one that
// does not exist yet), by the file itself (a hard link), or lies inside a
// protected folder, also through a link to it.
TEST(FileIdentity, OutputOverProtectedByNameFileOrFolder) {
    const fs::path dir = fs::temp_directory_path() / ("vt_identity_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ev");
    std::ofstream(dir / "ev" / "main.db") << "db";
    fs::create_hard_link(dir / "ev" / "main.db", dir / "hard");
    fs::create_directory_symlink(dir / "ev", dir / "to-ev");
    const std::vector<std::string> source = FilesOfSource((dir / "ev" / "main.db").string());
    const std::vector<std::string> folder = {(dir / "ev").string()};
    EXPECT_EQ(OutputOverProtected((dir / "hard").string(), source), source[0]);
    EXPECT_EQ(OutputOverProtected((dir / "ev" / "main.db-journal").string(), source), source[1]);
    EXPECT_EQ(OutputOverProtected((dir / "ev" / "x" / ".." / "main.db-wal").string(), source), source[2]);
    EXPECT_EQ(OutputOverProtected((dir / "main.db-journal").string(), source), "");
    EXPECT_EQ(OutputOverProtected((dir / "to-ev" / "new" / "report.htm").string(), folder), folder[0]);
    EXPECT_EQ(OutputOverProtected((dir / "ev2" / "report.htm").string(), folder), "");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
