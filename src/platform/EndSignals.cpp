/*
 * Turns SIGTERM, SIGINT and SIGHUP into single bytes on a non-blocking pipe. WatchEndSignals makes
 * the pipe and installs the handler once. The event loop reads the number back with TakeEndSignal,
 * and after its own clean-up it calls EndWithSignal to die by that signal.
 */
#include "platform/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace vt {

namespace {

int gWrite = -1;
volatile sig_atomic_t gSeen = 0;

void OnEndSignal(int signal) {
    // A repeat of the signal already written skips the pipe and takes the default action.
    if (gSeen == signal) {
        // Asked twice: the default, at once.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    gSeen = signal;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe is non-blocking, so a full pipe drops the byte instead of stalling the handler.
    [[maybe_unused]] const ssize_t n = ::write(gWrite, &byte, 1);
    errno = saved;
}

}  // namespace

int WatchEndSignals() {
    static int readEnd = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        gWrite = fds[1];
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
            // One ignored when the program started stays ignored (nohup, a
            // job in the background of a shell).
            struct sigaction was {};
            if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &sa, nullptr);
        }
        return fds[0];
    }();
    return readEnd;
}

int TakeEndSignal(int fd) {
    unsigned char byte = 0;
    return fd >= 0 && ::read(fd, &byte, 1) == 1 ? byte : 0;
}

void EndWithSignal(int signal) {
    if (signal == 0) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace vt
