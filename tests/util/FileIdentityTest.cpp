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

// Paths taken once for many checks resolve as each resolved on its own does:
// a file through a linked folder, a link to a file, a name not made yet in a
// folder made or not, "." and ".." after a link (taken from the link's
// target), a folder; the folder's resolution kept for the next name in it.
TEST(FileIdentity, TakenPathsResolveAsEachPathAlone) {
    const fs::path dir = fs::temp_directory_path() / ("vt_taken_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ev" / "sub");
    std::ofstream(dir / "ev" / "main.db") << "db";
    fs::create_directory_symlink(dir / "ev" / "sub", dir / "to-sub");
    fs::create_symlink(dir / "ev" / "main.db", dir / "link.db");
    const std::vector<std::string> paths = {
        (dir / "ev" / "main.db").string(),        (dir / "ev" / "main.db-journal").string(),
        (dir / "to-sub" / "x.dbb").string(),      (dir / "link.db").string(),
        (dir / "link.db-wal").string(),           (dir / "to-sub" / ".." / "main.db").string(),
        (dir / "none" / "deeper" / "y").string(), (dir / "ev" / ".").string(),
        (dir / "ev").string(),                    (dir / "ev" / "sub" / "").string(),
    };
    PathTaker taker;
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& p : paths) EXPECT_EQ(taker.Take(p).Resolved, ResolvedPath(p).string()) << p;
    const std::vector<TakenPath> taken = taker.TakeAll(paths);
    EXPECT_TRUE(taken[0].Exists);
    EXPECT_FALSE(taken[1].Exists);
    EXPECT_TRUE(taken[8].Folder);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
