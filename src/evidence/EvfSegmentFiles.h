// The segment files of one EWF set, opened read-only. At most a bounded
// number of them are open at once: the least recently used file is closed
// when another must be opened, and reopened when it is needed again, so a set
// of thousands of segment files reads under an ordinary open-file limit. A
// file is known by its identity (device and inode) from its first opening: a
// reopened name that leads to another file is not read.
//
// A set's files can be shared with reader threads: a view made from the set
// reads through duplicates of the descriptors the set holds (or, for a file
// the set has closed meanwhile, the same file opened again), so every thread
// reads the files the set opened, whatever happens to their names. The set
// lends its descriptors under a lock; only its own thread closes them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

class EvfSegmentFiles {
public:
    // maxOpen <= 0 chooses a bound from the process's open-file limit.
    explicit EvfSegmentFiles(int maxOpen = 0);
    // A view of origin's files for another thread, with its own bound of
    // open descriptors; origin outlives it and adds no file meanwhile.
    EvfSegmentFiles(EvfSegmentFiles& origin, int maxOpen);
    ~EvfSegmentFiles();
    EvfSegmentFiles(const EvfSegmentFiles&) = delete;
    EvfSegmentFiles& operator=(const EvfSegmentFiles&) = delete;

    // Opens the file and adds it to the set; returns its index, or -1 when
    // it cannot be opened (nothing is added then).
    int Add(const std::string& name);
    int Count() const { return static_cast<int>(files_.size()); }
    const std::string& Name(int index) const { return files_[index].Name; }
    // The size the file had when it was added.
    int64_t FileSize(int index) const { return files_[index].Size; }
    // Reads up to n bytes at offset; returns the count read (short at the end
    // of the file), or -1 when the file cannot be (re)opened.
    int64_t ReadAt(int index, void* buffer, int64_t n, int64_t offset);
    // Reads n bytes at offset into buffer and the m bytes after them into
    // tail, in one call where the system allows; returns the total count
    // read (short at the end of the file), or -1 as ReadAt does.
    int64_t ReadAt(int index, void* buffer, int64_t n, void* tail, int64_t m, int64_t offset);
    // Why the last read of the file failed or came short of what was asked
    // before the file's end ("" when it did not): the file cannot be opened
    // again, is no longer the file first opened, a read error, the file
    // shorter than when it was added.
    const std::string& ReadProblem(int index) const { return files_[index].Problem; }
    int OpenCount() const { return openCount_; }
    int MaxOpen() const { return maxOpen_; }
    void CloseAll();

private:
    struct File {
        std::string Name;
        int Fd = -1;
        int64_t Size = 0;
        uint64_t LastUse = 0;
        dev_t Device = 0;
        ino_t Inode = 0;
        std::string Problem;  // of the last read
    };
    int Descriptor(int index);
    void CloseLeastRecent();
    // The file opened again by its name; -1 when it cannot be opened or is
    // no longer the file first opened under that name.
    int Reopen(const File& f, std::string& why) const;
    // A descriptor of file index for a view's thread, which owns it: a
    // duplicate of the one held, or the file opened again. -1 when neither
    // (why says why).
    int Lend(int index, std::string& why);
    // Notes in the file's Problem how a read of n bytes at offset that gave
    // got bytes (error: its errno) fell short.
    void NoteRead(int index, int64_t offset, int64_t n, int64_t got, int error);

    std::vector<File> files_;
    int maxOpen_;
    int openCount_ = 0;
    uint64_t clock_ = 0;
    EvfSegmentFiles* origin_ = nullptr;  // the set a view borrows from
    // Guards the descriptors and use counts of a set that lends them.
    std::mutex m_;
};

}  // namespace vt
