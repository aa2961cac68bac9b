// The test harness's command registry. Each vprobe_*.cpp registers its
// commands with a static VprobeCommand; main() dispatches on argv[1].
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vprobe {

using Args = std::vector<std::string>;   // arguments after the command name
using Handler = std::function<int(const Args&)>;

struct Registration {
    Registration(const char* name, const char* usage, Handler handler);
};

// A usage error: main prints the message and the command's usage, exits 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure the engine has already told the user about (its message box is
// on standard error): main exits 1 without a second message.
struct AlreadyReported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Number of message boxes shown on standard error so far.
int MessagesShown();
// A case the program did not open: its own message (counted from shownBefore)
// named the case and the reason, so nothing more is said.
inline void RequireCaseOpened(bool opened, int shownBefore, const std::string& path) {
    if (opened) return;
    if (MessagesShown() > shownBefore) throw AlreadyReported("case not opened");
    throw std::runtime_error("case not opened: " + path);
}

// Writes bytes to standard output unchanged.
void WriteOut(const void* data, std::size_t n);
void WriteOut(const std::string& s);

}  // namespace vprobe

#define VPROBE_CONCAT2(a, b) a##b
#define VPROBE_CONCAT(a, b) VPROBE_CONCAT2(a, b)
// VPROBE_COMMAND("name", "usage text", [](const vprobe::Args& a) { ...; return 0; });
#define VPROBE_COMMAND(name, usage, fn) \
    static vprobe::Registration VPROBE_CONCAT(vprobe_reg_, __LINE__)(name, usage, fn)
