// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), turned
// into something its event loop reads, so it ends the way it ends when its
// window is closed: its files of the moment (the runtime folder) removed.
// The handler only writes the signal's number into a pipe (async-signal-
// safe); the program watches the pipe's reading end and, once it has ended
// cleanly, ends with the signal as it would have without the handler.
#pragma once

namespace vt {

// Installs the handlers once and returns the pipe's reading end (non-
// blocking), or -1 when no pipe could be made (the defaults stay then). A
// signal ignored when the program started stays ignored (nohup). A
// second signal of the same kind, while the first is being handled, ends the
// program at once as the default would.
int WatchEndSignals();

// The signal read from the pipe (0 when none is waiting).
int TakeEndSignal(int fd);

// Ends the process with signal (the default action, after everything the
// program removes on the way out was removed). Does nothing for 0.
void EndWithSignal(int signal);

}  // namespace vt
