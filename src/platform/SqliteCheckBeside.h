// SQLite's check of a database beside the work that reads it: the check
// runs on a connection and a thread of its own while the import or the
// recovery reads the same file, and the work takes its verdict before it
// tells or keeps anything. One sequential read of the file in large blocks,
// ahead of both, brings its pages into the system's cache: the check reads
// in b-tree order a page at a time, which the kernel cannot read ahead on a
// first read, and the work's own reads find the same pages already there.
//
// The file is only read (opened read-only, never waited on when it is not a
// regular file or block device); nothing is written anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/SqliteCheck.h"

namespace vt::db {

class CheckBeside {
public:
    CheckBeside();
    // Stops what still runs (the check is interrupted) and waits for it.
    ~CheckBeside();
    CheckBeside(const CheckBeside&) = delete;
    CheckBeside& operator=(const CheckBeside&) = delete;

    // Starts the check of the database at path, opened as evidence (read-only
    // and immutable, as the work opens it), and the read-ahead of the file.
    // A check that cannot open the file is Stopped with the reason.
    void Start(const std::string& path, CheckDepth depth = CheckDepth::Quick);
    bool Started() const;
    // The share of the file read so far (0 to 1), for the progress shown
    // while the work waits for the check.
    double ReadShare() const;
    // The check's findings, once: waits for its end, calling waiting (when
    // given) every few tens of milliseconds meanwhile, so that the window
    // can show progress and take input. Empty findings when never started.
    CheckFindings Wait(const std::function<void()>& waiting = {});
    // The same, for a check started at CheckDepth::Integrity: the quick check
    // runs first and the full one after it (only where the quick one passes);
    // a full check still running `grace` after this call is interrupted and
    // the quick check's findings are given, with NotFull saying so. The cost
    // of the full check to the work is then bounded by grace.
    CheckFindings WaitBounded(const std::function<void()>& waiting, std::chrono::milliseconds grace);
    // Interrupts the check (its findings are then Stopped) and the read-ahead.
    void Cancel();

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace vt::db
