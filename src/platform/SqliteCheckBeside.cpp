#include "platform/SqliteCheckBeside.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/devices.h"

namespace vt::db {

namespace {

// Large enough that the disk streams, small enough to stay out of the way.
constexpr int64_t kReadBlock = 2 << 20;
// The read-ahead never takes more of the system's cache than this share of
// the memory free when it starts (a file larger than that is read ahead only
// that far: its first pages would be pushed out again before they are used).
constexpr int64_t kCacheShareDivisor = 2;
constexpr int64_t kLeastBudget = int64_t{256} << 20;

int64_t ReadAheadBudget() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return kLeastBudget;
    return std::max(kLeastBudget, static_cast<int64_t>(pages) * size / kCacheShareDivisor);
}

}  // namespace

struct CheckBeside::State {
    std::string Path;
    CheckDepth Depth = CheckDepth::Quick;
    std::thread Checker, Reader;
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;             // under Lock
    sqlite3* Handle = nullptr;     // the check's connection while it runs, under Lock
    bool Cancelled = false;        // under Lock
    std::atomic<bool> StopReading{false};
    std::atomic<bool> CutFull{false};   // the full check is to stop: the quick check's findings are taken
    bool QuickDone = false;             // under Lock: QuickFindings holds the quick check's
    CheckFindings QuickFindings;        // under Lock
    std::atomic<int64_t> Read{0}, Size{0};
    CheckFindings Findings;        // written by Checker before Done

    void ReadAhead() {
        const int fd = OpenEvidenceReadOnly(Path);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const int64_t end = std::min<int64_t>(st.st_size, ReadAheadBudget());
            Size = std::max<int64_t>(st.st_size, 1);
            ::posix_fadvise(fd, 0, end, POSIX_FADV_SEQUENTIAL);
            // The system reads each block into its cache (readahead): the
            // pages are not copied out, and those cached already cost next to
            // nothing. Where it cannot (a file system without it), the block
            // is read here.
            void* block = MAP_FAILED;
            for (int64_t at = 0; at < end && !StopReading; at += kReadBlock) {
                const int64_t want = std::min(kReadBlock, end - at);
                if (block == MAP_FAILED && ::readahead(fd, at, static_cast<size_t>(want)) == 0) {
                    Read = at + want;
                    continue;
                }
                // The block is mapped here, not taken from the allocator:
                // freeing a block that large through it raises its threshold
                // for mapped blocks and for giving memory back, for the whole
                // process, and the work's later peak grew by megabytes with it.
                if (block == MAP_FAILED)
                    block = ::mmap(nullptr, static_cast<size_t>(kReadBlock), PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (block == MAP_FAILED) break;
                // A read error ends the read-ahead only: the check and the
                // work meet the same bytes and say what they make of them.
                if (ReadFileAt(fd, at, block, want) != want) break;
                Read = at + want;
            }
            if (block != MAP_FAILED) ::munmap(block, static_cast<size_t>(kReadBlock));
        }
        Read = Size.load();
        ::close(fd);
    }

    void Check() {
        Connection own;
        CheckFindings found;
        try {
            own.OpenEvidence(Path);
            // A check left (Cancel, or no one waits any more) stops at its
            // next steps, the mapping of named pages included.
            sqlite3_progress_handler(
                own.Handle(), 1000,
                [](void* state) {
                    const State* st = static_cast<State*>(state);
                    return st->StopReading.load() || st->CutFull.load() ? 1 : 0;
                },
                this);
            bool cancelled;
            {
                std::lock_guard<std::mutex> l(Lock);
                cancelled = Cancelled;
                if (!cancelled) Handle = own.Handle();
            }
            if (cancelled) {
                found.Stopped = "interrupted";
            } else if (Depth == CheckDepth::Integrity) {
                // The quick check first: its findings stand if the full
                // check is cut off, and damage it sees needs no more.
                found = CheckDatabase(own, CheckDepth::Quick);
                {
                    std::lock_guard<std::mutex> l(Lock);
                    QuickFindings = found;
                    QuickDone = true;
                }
                if (!found.Damaged() && !CutFull) {
                    // The comparison of each index with its table looks a
                    // row up once per index: a larger page cache than the
                    // connection's default keeps the upper levels of every
                    // index in memory.
                    own.Exec("PRAGMA cache_size = -32768");
                    CheckFindings full = CheckDatabase(own, CheckDepth::Integrity);
                    if (!CutFull) found = std::move(full);
                }
                if (CutFull) found.NotFull = "the full check was cut off when the work ended";
            } else {
                found = CheckDatabase(own, Depth);
            }
        } catch (const std::exception& e) {
            found.Stopped = e.what();
        }
        {
            std::lock_guard<std::mutex> l(Lock);
            Handle = nullptr;
        }
        own.Close();
        std::lock_guard<std::mutex> l(Lock);
        Findings = std::move(found);
        Done = true;
        Finished.notify_all();
    }
};

CheckBeside::CheckBeside() = default;

CheckBeside::~CheckBeside() {
    if (!s_) return;
    Cancel();
    if (s_->Checker.joinable()) s_->Checker.join();
    if (s_->Reader.joinable()) s_->Reader.join();
}

void CheckBeside::Start(const std::string& path, CheckDepth depth) {
    if (s_) return;
    s_ = std::make_shared<State>();
    s_->Path = path;
    s_->Depth = depth;
    State* s = s_.get();
    s->Reader = std::thread([s] { s->ReadAhead(); });
    s->Checker = std::thread([s] { s->Check(); });
}

bool CheckBeside::Started() const { return s_ != nullptr; }

double CheckBeside::ReadShare() const {
    if (!s_) return 0;
    const int64_t size = s_->Size;
    return size > 0 ? std::min(1.0, static_cast<double>(s_->Read) / static_cast<double>(size)) : 0.0;
}

CheckFindings CheckBeside::Wait(const std::function<void()>& waiting) {
    return WaitBounded(waiting, std::chrono::milliseconds(-1));
}

CheckFindings CheckBeside::WaitBounded(const std::function<void()>& waiting, std::chrono::milliseconds grace) {
    if (!s_ || !s_->Checker.joinable()) return {};
    // A negative grace waits for the check however long it takes.
    const bool bounded = grace.count() >= 0;
    const auto until = bounded ? std::chrono::steady_clock::now() + grace : std::chrono::steady_clock::time_point::max();
    {
        std::unique_lock<std::mutex> l(s_->Lock);
        while (!s_->Done) {
            if (bounded && s_->QuickDone && std::chrono::steady_clock::now() >= until && !s_->CutFull) {
                s_->CutFull = true;
                if (s_->Handle) sqlite3_interrupt(s_->Handle);
            }
            if (s_->Finished.wait_for(l, std::chrono::milliseconds(40), [this] { return s_->Done; })) break;
            if (waiting) {
                l.unlock();
                waiting();
                l.lock();
            }
        }
    }
    s_->Checker.join();
    return std::move(s_->Findings);
}

void CheckBeside::Cancel() {
    if (!s_) return;
    s_->StopReading = true;
    std::lock_guard<std::mutex> l(s_->Lock);
    s_->Cancelled = true;
    if (s_->Handle) sqlite3_interrupt(s_->Handle);
}

}  // namespace vt::db
