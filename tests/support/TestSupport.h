// Helpers shared by the tests: temporary folders, running real tools,
// reading files, and the paths of the harness and the shared fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

// A fresh folder under the system's temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
private:
    std::filesystem::path path_;
};

struct CommandResult {
    int ExitCode = -1;
    std::string Out;   // standard output, bytes as written
};

// Runs argv without a shell; stderr passes through to the test's stderr.
CommandResult Run(const std::vector<std::string>& argv);
// Runs a shell command line (for pipelines in tests only).
CommandResult Shell(const std::string& commandLine);
// True when the program is on PATH.
bool HaveTool(const std::string& program);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// $VPROBE, else build/.../vprobe next to the test binary.
std::string VprobePath();
// The build folder ($VT_BUILD_DIR, else the folder this build was made in).
std::string BuildDir();
// The project's source folder ($VT_SOURCE_DIR, else the working folder).
std::string SourceDir();
// ../shared/fixtures beside the project ($VT_SHARED_FIXTURES); "" when absent.
std::string SharedFixtures();

}  // namespace vt::test

// Skips the current test with a reason when the condition holds.
#define VT_SKIP_IF(cond, reason) \
    do { if (cond) { GTEST_SKIP() << reason; } } while (0)
