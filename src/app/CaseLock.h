// One program at a time on a case: an exclusive lock held while a case is
// created or open.
//
// The lock is flock() on a lock file beside the case ("<case>.lock", named
// from the case's real path, links resolved), not a lock on the case file
// alone. SQLite locks the case with fcntl() record locks, which belong to the
// process and are all dropped when the process closes any descriptor of the
// file, so a lock of ours of that kind would vanish whenever SQLite closes a
// connection; flock() locks belong to our own descriptor and are independent
// of SQLite's. A separate file also survives the case file being replaced (a
// new case renamed into place gets a new inode). While the case file exists,
// the holder also holds flock() on a descriptor of the case file itself, so
// that a second name of the case (a hard link) is found in use as well.
//
// The lock file is one of the program's working files: created exclusively
// with the program's mark, and taken over from an earlier holder only when
// it carries the mark and nobody holds it. A file of anybody else's at that
// name is never opened for writing nor removed; the case is then refused.
// The lock file is removed on release (unless it still proves a journal,
// below); a taker checks after locking that the file it locked is still the
// one at the path, so removal cannot let two in.
//
// The lock file also records the rollback journals SQLite makes beside the
// case (and beside the case a job builds for it) while the lock is held: the
// identity (device and inode) of each, written the moment SQLite has made it
// and before SQLite writes into it, and dropped once SQLite has deleted it.
// A holder that takes the lock over from one that was killed takes these
// records with it; a lock file whose recorded journal is still there when
// its holder lets go stays, records and all, for the next holder. A journal beside a case is the program's to roll back or
// remove only when such a record proves it (ProvesJournal): its header alone
// cannot tell whose journal it is.
//
// On a medium where no lock file can be made (read-only, or a folder the
// user cannot write) the case can still be read: the lock is then a shared
// flock() on the case file alone, ReadOnly() says so, and no command may
// write the case.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/JournalWitness.h"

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

    // Locks the case file now at the path (after it was made or replaced);
    // false (error says why) when another holder has it under another name.
    bool HoldCaseFile(std::string& error);

    // Whether the case could only be locked for reading (no lock file can be
    // made in its folder); the reason is in ReadOnlyReason().
    bool ReadOnly() const { return fd_ < 0; }
    const std::string& ReadOnlyReason() const { return readOnlyReason_; }

    // The lock file's path, "" for a read-only lock.
    const std::string& LockFilePath() const { return lockPath_; }

    // Whether the file at db's "-journal" is the journal SQLite made for db
    // while this lock, or a killed holder it was taken over from, was held
    // (the same file the record names). Only the case's own journal and the
    // journal of the case a job builds for it are recorded.
    bool ProvesJournal(const std::string& db) const;
    // Drops the record of db's journal (the program removed the file).
    void ForgetJournal(const std::string& db);

private:
    struct JournalRecord {
        std::string Path;
        dev_t Dev = 0;
        ino_t Ino = 0;
    };
    // SQLite made (created) or deleted a watched journal; false (error says
    // why) when the lock file could not take the record.
    bool Heard(const std::string& journal, bool created, const struct stat* made, std::string& error);
    // Reads the records a killed holder left in the lock file.
    void ReadRecords();
    // Whether a journal this lock records is still at its path (the same file).
    bool RecordsJournalStillThere() const;
    // Writes the mark, this holder's pid and the records into the lock file;
    // false (error says why) when the file did not take them whole.
    bool WriteRecords(std::string& error);
    mutable std::mutex recordsMutex_;
    std::vector<JournalRecord> journals_;
    std::size_t written_ = 0;  // bytes of the lock file written so far
    std::vector<std::unique_ptr<journal_witness::Watch>> watches_;

    CaseLock(std::string casePath, std::string lockPath, int fd)
        : casePath_(std::move(casePath)), lockPath_(std::move(lockPath)), fd_(fd) {}
    std::string casePath_, lockPath_, readOnlyReason_;
    int fd_ = -1;      // the lock file
    int caseFd_ = -1;  // the case file itself
};

// The lock file of a case: its real path (links resolved) with ".lock".
std::string CaseLockPath(const std::string& casePath);

// Every name a case brings with it, which no output may take: the case and
// SQLite's files beside it, its lock file, and the case an unattended job
// builds for it with that case's own files and lock.
std::vector<std::string> CaseWorkingFiles(const std::string& casePath);

}  // namespace vt
