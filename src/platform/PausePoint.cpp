/*
 * Decides from VT_PAUSE_AT and VT_PAUSE_DIR whether a named point holds the process; if it does,
 * it writes a line to the "reached" FIFO, then blocks reading "go". Held parses the setting and
 * Hold does that exchange.
 */
#include "platform/PausePoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileGate.h"

namespace vt {

namespace {

// Whether the test holds the process at this point (for this file).
bool Held(const char* name, const std::string* path) {
    const char* at = std::getenv("VT_PAUSE_AT");
    // Hold reads VT_PAUSE_DIR unchecked, so this gate is its precondition.
    if (!at || !std::getenv("VT_PAUSE_DIR")) return false;
    const std::string want = at;
    const size_t sep = want.find('@');
    if (want.substr(0, sep) != name) return false;
    // With no '@', sep is npos, substr takes the whole text, and any path matches.
    if (sep == std::string::npos) return true;
    const std::string file = want.substr(sep + 1);
    if (!path) return false;
    // A suffix must begin after a '/': for "open@b/c", "/a/b/c" matches, "/a/xb/c" does not.
    return *path == file ||
           (path->size() > file.size() && path->compare(path->size() - file.size(), file.size(), file) == 0 &&
            (*path)[path->size() - file.size() - 1] == '/');
}

// Tells the test the point is reached and waits for its go.
void Hold(const std::string& line) {
    const std::string dir = std::getenv("VT_PAUSE_DIR");
    // When the write fails, the process goes on unheld instead of waiting on "go".
    if (std::string error; !gate::WriteToFifo(dir + "/reached", line + "\n", error)) {
        std::fprintf(stderr, "pause point: %s\n", error.c_str());
        return;
    }
    if (const int fd = ::open((dir + "/go").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        char c = 0;
        while (true) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // Error, end of file or newline releases the hold.
            if (n <= 0 || c == '\n') break;
        }
        ::close(fd);
    }
}

}  // namespace

void PausePoint(const char* name) { PausePoint(name, {}); }

void PausePoint(const char* name, const std::function<void()>& armed) {
    // No path here, so "NAME@FILE" never holds this point.
    if (!Held(name, nullptr)) return;
    if (armed) armed();
    Hold(name);
}

void PausePointAt(const char* name, const std::string& path) {
    if (!Held(name, &path)) return;
    Hold(std::string(name) + " " + path);
}

}  // namespace vt
