/*
 * Implements the shared test helpers. TempDir makes a unique folder with mkdtemp and removes it
 * with the object. Run starts a program with posix_spawnp and collects its standard output through
 * a pipe; Shell and HaveTool pass a command line to bash through Run. The rest read and write
 * whole files, make seeded random bytes, and resolve the harness and fixture paths from
 * environment variables, falling back to values fixed when the build was configured.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vt::test {

namespace fs = std::filesystem;

// mkdtemp needs a writable, NUL-terminated buffer whose last six characters are XXXXXX, which it
// replaces in place, so the template is copied into a char vector first; a failure throws instead
// of leaving an empty path.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vt-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Reads until end of file, which comes once every write end is closed; EINTR retries the read, any
// other error stops early and returns what was read so far.
static std::string Drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n == 0) break;
        else if (errno != EINTR) break;
    }
    return out;
}

// On a failed pipe or spawn the result keeps ExitCode -1 and empty Out.
CommandResult Run(const std::vector<std::string>& argv) {
    CommandResult r;
    int pipefd[2];
    if (pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end, so only the parent reads.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH for args[0], and the child inherits the current environment,
    // including any variables a test has set.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close its write end before draining, or read would never see end of file.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return r;
    }
    // Draining before waitpid keeps a child that writes more than the pipe holds from blocking
    // forever.
    r.Out = Drain(pipefd[0]);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

CommandResult Shell(const std::string& commandLine) {
    return Run({"/bin/bash", "-c", commandLine});
}

bool HaveTool(const std::string& program) {
    // command -v exits 0 only when the name resolves; its output is discarded.
    return Shell("command -v '" + program + "' >/dev/null 2>&1").ExitCode == 0;
}

// A missing or unreadable file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same seed always gives the same bytes; each byte is the low 8 bits of one 32-bit draw.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::string VprobePath() {
    // The variable counts only when set and non-empty; otherwise the compiled-in default is used.
    if (const char* v = std::getenv("VPROBE"); v && *v) return v;
    return VT_DEFAULT_VPROBE;
}

std::string BuildDir() {
    if (const char* v = std::getenv("VT_BUILD_DIR"); v && *v) return v;
    return VT_DEFAULT_BUILD_DIR;
}

std::string SourceDir() {
    if (const char* v = std::getenv("VT_SOURCE_DIR"); v && *v) return v;
    return VT_DEFAULT_SOURCE_DIR;
}

// When the variable is unset, the fallback is ../shared/fixtures beside the source folder; "" is
// returned when the path is not a directory, without throwing.
std::string SharedFixtures() {
    std::string p;
    if (const char* v = std::getenv("VT_SHARED_FIXTURES"); v && *v) p = v;
    else p = (fs::path(SourceDir()) / ".." / "shared" / "fixtures").string();
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : std::string();
}

}  // namespace vt::test
