/*
 * Runs a crew of threads that read and decode EWF chunks into a ring of slots ahead of one
 * consumer. PlanEvfReadAhead sizes the crew and the ring against kEvfReadAheadBytes, and the
 * constructor allocates the slots and starts Work on each thread. The reader then calls Begin and
 * Get, while Work claims chunk next_, decodes it unlocked in a Busy slot and marks it Ready. The
 * ring state (base_, next_, slot states, stop_, failed_) is shared under m_. workCv_ wakes workers
 * when slots free up, and readyCv_ wakes the reader when a chunk is ready or the run ends.
 */
#include "evidence/EvfReadAhead.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vt {

int32_t DefaultEvfReadWorkers() {
    if (const char* env = std::getenv("VT_EWF_WORKERS")) {
        char* end = nullptr;
        const long v = std::strtol(env, &end, 10);
        // Only a whole, non-negative decimal counts; anything else falls back to the core count.
        // Values above 256 are capped.
        if (end != env && *end == '\0' && v >= 0) return static_cast<int32_t>(std::min<long>(v, 256));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, which also gives one worker. Eight cores give seven.
    return cores > 1 ? static_cast<int32_t>(cores - 1) : 1;
}

EvfReadAheadPlan PlanEvfReadAhead(int32_t wantedWorkers, int32_t chunkSize) {
    EvfReadAheadPlan plan;
    if (wantedWorkers <= 0 || chunkSize <= 0) return plan;
    const int64_t c = chunkSize;
    // Small chunks get a ring of 16 MiB so the workers stay well ahead of a
    // reader that takes 640 KiB at a time; large ones four slots a worker.
    for (int64_t w = wantedWorkers; w >= 1; --w) {
        // With 32 KiB chunks, 16 MiB / 32 KiB is 512 slots, which stays above 4w until w exceeds
        // 128. With 8 MiB chunks the second term is 2, so slots are 4w, and two workers already
        // need a 64 MiB ring plus their stored-chunk buffers.
        const int64_t slots = std::max<int64_t>(4 * w, std::min<int64_t>(1024, (16LL << 20) / c));
        const int64_t bytes = slots * c + w * EvfChunkCodec::MaxStoredSize(chunkSize);
        // The largest w that fits wins. If none fits, the plan stays zero.
        if (bytes <= kEvfReadAheadBytes) {
            plan.Workers = static_cast<int32_t>(w);
            plan.Slots = static_cast<int32_t>(slots);
            return plan;
        }
    }
    return plan;
}

EvfReadAhead::EvfReadAhead(Setup setup) : setup_(std::move(setup)) {
    const EvfReadAheadPlan& plan = setup_.Plan;
    // Invalid setups throw before any slot or thread exists.
    if (!setup_.Tables || !setup_.Files || setup_.ChunkSize <= 0 || plan.Workers <= 0 || plan.Slots <= 0)
        throw std::invalid_argument("EvfReadAhead: no workers planned");
    // A ring or a crew larger than the chunks left to read would only cost
    // memory and threads.
    const uint64_t chunks = setup_.End > setup_.First ? setup_.End - setup_.First : 1;
    const auto workers = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(plan.Workers), chunks));
    // The ring shrinks with the crew. An empty range still keeps one slot, since chunks is then 1.
    slots_.resize(static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(plan.Slots), chunks)));
    // Each slot owns a ChunkSize buffer for the life of the object, so decoding never allocates
    // per chunk.
    for (Slot& s : slots_) s.Data.reset(new uint8_t[static_cast<std::size_t>(setup_.ChunkSize)]);
    base_ = next_ = setup_.First;
    // The workers share a quarter of the open-file limit (the set's own
    // files have another quarter); a sequential reader needs one or two.
    rlimit rl{};
    int64_t limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = static_cast<int64_t>(rl.rlim_cur);
    // With a limit of 1024 and 7 workers, 256 / 7 = 36, which is clamped to 4 descriptors each.
    filesPerWorker_ = static_cast<int>(std::clamp<int64_t>(limit / 4 / workers, 1, 4));
    try {
        // Slots must exist before the threads start, because Work reads slots_.size() at once.
        for (int32_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Threads already started are stopped and joined before the exception leaves, so none
        // outlives the object.
        Stop();
        throw;
    }
}

EvfReadAhead::~EvfReadAhead() { Stop(); }

void EvfReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> lk(m_);
        // The flag is set under the lock, so a waiter cannot test its predicate and then miss the
        // wake.
        stop_ = true;
    }
    workCv_.notify_all();
    readyCv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    // Clearing the list makes the destructor's second call a no-op.
    threads_.clear();
}

bool EvfReadAhead::Failed() {
    std::lock_guard<std::mutex> lk(m_);
    return failed_;
}

std::string EvfReadAhead::FailureText() {
    std::lock_guard<std::mutex> lk(m_);
    return failure_;
}

void EvfReadAhead::Release(uint64_t newBase) {
    // Callers hold m_. The window never moves back.
    if (newBase <= base_) return;
    const uint64_t n = slots_.size();
    // Only chunks inside the old window can sit in slots, so at most n slots are examined however
    // far the base jumps.
    const uint64_t upto = std::min<uint64_t>(newBase, base_ + n);
    for (uint64_t c = base_; c < upto; ++c) {
        Slot& s = slots_[c % n];
        // Busy slots are left alone. Their worker sees that the chunk fell behind base_ and
        // empties the slot itself.
        if (s.Index == c && s.What == State::Ready) s.What = State::Empty;
    }
    base_ = newBase;
    // Workers skip chunks nobody will ask for.
    if (next_ < base_) next_ = base_;
    workCv_.notify_all();
}

bool EvfReadAhead::Begin(uint64_t first) {
    std::lock_guard<std::mutex> lk(m_);
    // Chunks before base_ may already be overwritten, so a read cannot restart there.
    if (first < base_) return false;
    Release(first);
    return true;
}

const EvfReadAhead::Chunk* EvfReadAhead::Get(uint64_t c) {
    std::unique_lock<std::mutex> lk(m_);
    if (stop_ || c < base_ || c >= setup_.End) return nullptr;
    const uint64_t n = slots_.size();
    // A read longer than the ring lets go of its own first chunks.
    if (c >= base_ + n) Release(c - n + 1);
    Slot& s = slots_[c % n];
    // Blocks with the lock released until the slot holds chunk c or the run ends.
    readyCv_.wait(lk, [&] { return stop_ || failed_ || (s.Index == c && s.What == State::Ready); });
    // Readiness is checked again after the wake, so a chunk that became Ready is still returned
    // even if a worker has since failed.
    if (s.Index == c && s.What == State::Ready) return &s.Out;
    return nullptr;
}

void EvfReadAhead::Decode(EvfSegmentFiles& files, EvfChunkCodec& codec, int32_t& hint, uint64_t c, Slot& s) {
    // Runs without m_ on a slot its caller marked Busy, so only this worker touches s until the
    // result is published.
    const std::vector<EvfTable>& tables = *setup_.Tables;
    const bool verify = setup_.What == Mode::Verify;
    Chunk& out = s.Out;
    out.Data = s.Data.get();
    // A chunk whose table or entries cannot be read: verification counts it
    // unreadable, a media read says where it stopped.
    auto unreadable = [&](EvfMediaChunk::Kind what, int32_t handle, int64_t fileOffset) {
        if (verify) {
            out.Verify = EvfVerifyChunk{};
            out.Verify.Unreadable = true;
            out.Verify.Reason = "Unable to read chunks" + (handle >= 0 ? FileProblem(files, handle) : std::string());
        } else {
            out.Media = EvfMediaChunk{};
            out.Media.What = what;
            out.Media.Handle = handle;
            out.Media.FileOffset = fileOffset;
            if (handle >= 0) out.Media.Reason = "Unable to read chunks" + FileProblem(files, handle);
        }
    };
    // hint is the table found for this worker's previous chunk, passed back for the next lookup.
    const int32_t ti = FindEvfTable(tables, c, hint);
    if (ti < 0) {
        unreadable(EvfMediaChunk::Kind::NoTable, -1, -1);
        return;
    }
    hint = ti;
    const EvfTable& t = tables[ti];
    const uint32_t k = static_cast<uint32_t>(c - t.FirstChunk);
    // Entries are 4 bytes each at EntriesOffset + 4k. For the last entry of a table only its own 4
    // bytes are read; otherwise the next entry is read with it and given to PlaceEvfChunk.
    const bool last = k + 1 >= t.EntryCount;
    uint8_t e[8];
    const int64_t want = last ? 4 : 8;
    if (files.ReadAt(t.Handle, e, want, t.EntriesOffset + static_cast<int64_t>(k) * 4) != want) {
        unreadable(EvfMediaChunk::Kind::NoEntries, t.Handle, t.EntriesOffset);
        return;
    }
    const EvfChunkPlace place = PlaceEvfChunk(t, k, EvfLe32(e), last ? 0 : EvfLe32(e + 4));
    if (!verify) {
        codec.DecodeMedia(files, place, setup_.VerifyChunks, s.Data.get(), out.Media);
        return;
    }
    const int64_t c64 = static_cast<int64_t>(std::min<uint64_t>(c, INT64_MAX));
    // The chunk's volume offset, saturated at INT64_MAX so c * ChunkSize cannot overflow. With 32
    // KiB chunks, chunk 10 starts at 327680.
    const int64_t start = c64 > INT64_MAX / setup_.ChunkSize ? INT64_MAX : c64 * setup_.ChunkSize;
    codec.DecodeVerify(files, place, setup_.VolumeBytes - start, s.Data.get(), out.Verify);
    // Bytes the codec returned from its own memory are copied into the slot, so the Chunk points
    // only at memory the slot owns.
    if (!out.Verify.Unreadable && out.Verify.Data != s.Data.get()) {
        std::memcpy(s.Data.get(), out.Verify.Data, static_cast<std::size_t>(out.Verify.Length));
        out.Verify.Data = s.Data.get();
    }
}

void EvfReadAhead::Work() {
    Slot* mine = nullptr;
    try {
        // Each worker has its own view of the files and its own codec, so decoding needs no lock.
        EvfSegmentFiles files(*setup_.Files, filesPerWorker_);
        EvfChunkCodec codec(setup_.ChunkSize);
        if (!codec.Ready()) throw std::runtime_error("the zlib stream cannot be set up");
        int32_t hint = 0;
        const uint64_t n = slots_.size();
        for (;;) {
            uint64_t c = 0;
            {
                std::unique_lock<std::mutex> lk(m_);
                // A chunk is taken only inside the window, and only when its slot is not still
                // being decoded for an earlier chunk.
                workCv_.wait(lk, [&] {
                    return stop_ || failed_ ||
                           (next_ < setup_.End && next_ < base_ + n && slots_[next_ % n].What != State::Busy);
                });
                // One failure stops every worker, not just the one that failed.
                if (stop_ || failed_) return;
                c = next_++;
                mine = &slots_[c % n];
                mine->Index = c;
                mine->What = State::Busy;
            }
            Decode(files, codec, hint, c, *mine);
            bool ready;
            {
                std::lock_guard<std::mutex> lk(m_);
                // If the reader moved past c during decoding, the result is discarded and the slot
                // is freed at once.
                ready = c >= base_;
                mine->What = ready ? State::Ready : State::Empty;
                mine = nullptr;
            }
            // notify_one suffices for the single reader. A freed slot may unblock any worker,
            // hence notify_all.
            if (ready) readyCv_.notify_one();
            else workCv_.notify_all();
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lk(m_);
        // A claimed slot goes back to Empty so it is not left Busy.
        if (mine) mine->What = State::Empty;
        failed_ = true;
        failure_ = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lk(m_);
        if (mine) mine->What = State::Empty;
        failed_ = true;
        failure_ = "unknown error";
    }
    // Both sides are woken, so the reader's Get returns nullptr and the other workers see failed_
    // and exit.
    readyCv_.notify_all();
    workCv_.notify_all();
}

}  // namespace vt
