// EvfReadAhead: worker threads that read, inflate and check the chunks of an
// EWF set ahead of one sequential reader, in a bounded ring of chunk slots.
// Workers take the chunks in order, each with its own descriptors of the
// set's segment files and its own zlib state; the reader takes them back in its own order, so whatever it
// logs and counts for a chunk happens where a one-thread read would do it.
// Workers never log and never touch the set's own state.
//
// Memory is bounded: the ring and the workers' buffers stay within
// kEvfReadAheadBytes; a chunk size too large for it gets no workers.
// Every thread is joined by Stop and by the destructor, on every way out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "evidence/EvfChunkCodec.h"

namespace vt {

inline constexpr int64_t kEvfReadAheadBytes = 96LL * 1024 * 1024;

// The number of read workers this machine gets: its cores less one, at
// least one. VT_EWF_WORKERS in the environment sets it (0: read on the
// caller's thread only).
int32_t DefaultEvfReadWorkers();

struct EvfReadAheadPlan {
    int32_t Workers = 0;  // 0: the chunk size leaves no room for workers
    int32_t Slots = 0;
};
// The workers (at most the wanted count) and ring slots that fit the memory
// bound for the chunk size.
EvfReadAheadPlan PlanEvfReadAhead(int32_t wantedWorkers, int32_t chunkSize);

class EvfReadAhead {
public:
    enum class Mode { Media, Verify };
    struct Setup {
        const std::vector<EvfTable>* Tables = nullptr;  // not changed while the workers run
        // The set's segment files: each worker reads them through a view of
        // its own (duplicates of the set's descriptors), so the workers read
        // the very files the set opened.
        EvfSegmentFiles* Files = nullptr;
        int32_t ChunkSize = 0;
        uint64_t First = 0;       // the first chunk read
        uint64_t End = 0;         // chunks from First up to End are read
        Mode What = Mode::Media;
        bool VerifyChunks = true; // media reads compare checksums
        int64_t VolumeBytes = 0;  // verification: media size of the volume
        EvfReadAheadPlan Plan;
    };
    // What a worker made of one chunk: Media or Verify, as the mode asks.
    struct Chunk {
        EvfMediaChunk Media;
        EvfVerifyChunk Verify;
        const uint8_t* Data = nullptr;  // the chunk's bytes (Media), the bytes to hash (Verify)
    };

    // Starts the workers; throws when they cannot be made (nothing is left running).
    explicit EvfReadAhead(Setup setup);
    ~EvfReadAhead();
    EvfReadAhead(const EvfReadAhead&) = delete;
    EvfReadAhead& operator=(const EvfReadAhead&) = delete;

    // A read begins at chunk first: the chunks before it are let go. False
    // when first lies before the chunks still kept.
    bool Begin(uint64_t first);
    // Waits for chunk c; the result stays valid until a later Begin or Get
    // moves past it. nullptr when c is not one the workers read (before the
    // chunks kept, or from End on) or when a worker failed (FailureText).
    const Chunk* Get(uint64_t c);
    uint64_t Slots() const { return slots_.size(); }
    bool Failed();
    std::string FailureText();
    // Stops and joins every worker; Get returns nullptr afterwards.
    void Stop();

private:
    enum class State { Empty, Busy, Ready };
    struct Slot {
        uint64_t Index = UINT64_MAX;
        State What = State::Empty;
        Chunk Out;
        std::unique_ptr<uint8_t[]> Data;  // ChunkSize bytes
    };
    void Work();
    void Decode(EvfSegmentFiles& files, EvfChunkCodec& codec, int32_t& hint, uint64_t c, Slot& s);
    void Release(uint64_t newBase);  // m_ held

    Setup setup_;
    std::vector<Slot> slots_;
    std::mutex m_;
    std::condition_variable workCv_;
    std::condition_variable readyCv_;
    uint64_t base_ = 0;  // the first chunk kept
    uint64_t next_ = 0;  // the next chunk a worker takes
    bool stop_ = false;
    bool failed_ = false;
    std::string failure_;
    int filesPerWorker_ = 1;
    std::vector<std::thread> threads_;
};

}  // namespace vt
