// Starting other programs: an argument vector handed to the program as it
// is, never through a shell, so no character of an argument (a path from
// evidence included) can change what runs. The started program runs on its
// own; nobody waits for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vt {

// Starts argv[0] (looked up in PATH when it holds no "/") with the arguments
// argv[1..] as a detached process. True when the program was started; false,
// with the reason in *error, when argv is empty or the program cannot be run.
bool StartDetachedProcess(const std::vector<std::string>& argv, std::string* error = nullptr);

// A write past the process's file-size limit then fails with "File too
// large" like any other failed write, instead of ending the program without
// a word (the default of SIGXFSZ). Programs started later get the default
// back. Called once at start-up.
void IgnoreFileSizeSignal();

// The desktop's own opener of files and addresses.
inline constexpr const char* kSystemOpener = "xdg-open";

// Opens a file in a web browser: the browser named by browserPath when it is
// set and starts, else the desktop's opener (xdg-open). The file is one
// argument of its own. Returns the argument vector that started, or an empty
// vector when neither could be started.
std::vector<std::string> OpenInBrowser(const std::string& browserPath, const std::string& file);

// Replaces the process starter for the lifetime of the object (tests record
// what would start instead of starting it). The replacement returns whether
// the program "started".
class ScopedProcessStarter {
public:
    using Starter = std::function<bool(const std::vector<std::string>& argv, std::string* error)>;
    explicit ScopedProcessStarter(Starter starter);
    ~ScopedProcessStarter();
    ScopedProcessStarter(const ScopedProcessStarter&) = delete;
    ScopedProcessStarter& operator=(const ScopedProcessStarter&) = delete;
private:
    Starter previous_;
};

}  // namespace vt
