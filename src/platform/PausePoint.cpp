#include "platform/PausePoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vt {

void PausePoint(const char* name) { PausePoint(name, {}); }

void PausePoint(const char* name, const std::function<void()>& armed) {
    const char* at = std::getenv("VT_PAUSE_AT");
    const char* dir = std::getenv("VT_PAUSE_DIR");
    if (!at || !dir || std::strcmp(at, name) != 0) return;
    if (armed) armed();
    const std::string reached = std::string(dir) + "/reached", go = std::string(dir) + "/go";
    const std::string line = std::string(name) + "\n";
    if (const int fd = ::open(reached.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    if (const int fd = ::open(go.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        char c = 0;
        while (true) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
        }
        ::close(fd);
    }
}

}  // namespace vt
