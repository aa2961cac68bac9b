// One program at a time on a case: an exclusive lock held while a case is
// created or open.
//
// The lock is flock() on a lock file beside the case ("<case>.lock"), not a
// lock on the case file itself. SQLite locks the case with fcntl() record
// locks, which belong to the process and are all dropped when the process
// closes any descriptor of the file, so a lock of ours of that kind would
// vanish whenever SQLite closes a connection; flock() locks belong to our
// own descriptor and are independent of SQLite's. A separate file also
// survives the case file being replaced (a new case renamed into place gets
// a new inode, which a lock on the old file would not cover). The lock file
// is removed on release; a taker checks after locking that the file it
// locked is still the one at the path, so removal cannot let two in.
#pragma once

#include <memory>
#include <string>

namespace vt {

class CaseLock {
public:
    // The text a second program gets.
    static constexpr const char* kInUse = "the case is in use by another program";

    // Takes the lock of casePath without waiting; nullptr (error says why:
    // kInUse when another holder has it) when it cannot be had.
    static std::unique_ptr<CaseLock> Take(const std::string& casePath, std::string& error);
    ~CaseLock();
    CaseLock(const CaseLock&) = delete;
    CaseLock& operator=(const CaseLock&) = delete;

    // Whether this lock is the one of casePath (the same lock file).
    bool Covers(const std::string& casePath) const;

private:
    CaseLock(std::string casePath, int fd) : casePath_(std::move(casePath)), fd_(fd) {}
    std::string casePath_;
    int fd_ = -1;
};

std::string CaseLockPath(const std::string& casePath);

}  // namespace vt
