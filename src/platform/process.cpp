/*
 * Starts other programs from an argument vector through posix_spawnp, each in a session of its
 * own, with SIGXFSZ set back to its default in the child, and a detached thread reaps each child
 * so none stays a zombie. StartDetachedProcess and OpenInBrowser do not spawn directly: they call
 * the function held in a function-local static, which SpawnDetached fills by default.
 * ScopedProcessStarter swaps that static for the lifetime of an object and puts the old one back
 * afterwards. OpenInBrowser tries the given browser first and falls back to kSystemOpener.
 */
#include "platform/process.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vt {

namespace {

bool SpawnDetached(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "no program given";
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the buffers of argv's strings, so args is valid only while argv lives;
    // the trailing nullptr is the end marker the spawn call needs.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: closing the program does not close the browser.
    // The started program gets the signals' defaults that this one changed.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting errno, which is why rc and not
    // errno goes to strerror below.
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    // Reap the child whenever it ends so that it never stays a zombie.
    std::thread([pid] {
        int status = 0;
        // Retry only when a signal interrupted the wait; any other failure ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

ScopedProcessStarter::Starter& CurrentStarter() {
    // Built on first use, so the default starter exists before any ScopedProcessStarter moves it
    // out.
    static ScopedProcessStarter::Starter starter = SpawnDetached;
    return starter;
}

}  // namespace

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool StartDetachedProcess(const std::vector<std::string>& argv, std::string* error) {
    return CurrentStarter()(argv, error);
}

std::vector<std::string> OpenInBrowser(const std::string& browserPath, const std::string& file) {
    if (!browserPath.empty()) {
        std::vector<std::string> argv{browserPath, file};
        if (StartDetachedProcess(argv)) return argv;
    }
    std::vector<std::string> argv{kSystemOpener, file};
    if (StartDetachedProcess(argv)) return argv;
    return {};
}

// The current starter is moved into previous_ before the new one is installed, and the destructor
// moves it back, so nested scopes must end in the reverse order of their creation.
ScopedProcessStarter::ScopedProcessStarter(Starter starter) : previous_(std::move(CurrentStarter())) {
    CurrentStarter() = std::move(starter);
}

ScopedProcessStarter::~ScopedProcessStarter() { CurrentStarter() = std::move(previous_); }

}  // namespace vt
