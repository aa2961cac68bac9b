/*
 * Keeps one process-wide list of watched journal paths, each with its hook, behind one mutex.
 * WatchJournalOf stores the journal path that JournalPathOf resolves and appends an entry; the
 * Registered handle it returns erases that entry when destroyed. Tell resolves a reported name the
 * same way, so both sides compare equal strings, copies the matching hooks under the lock and
 * calls them after releasing it.
 */
#include "platform/JournalWitness.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <vector>

namespace vt::journal_witness {

namespace {

constexpr const char* kJournalEnd = "-journal";

struct Entry {
    std::string Journal;
    Hook Told;
};

std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
std::list<Entry>& Entries() {
    static std::list<Entry> entries;
    return entries;
}

}  // namespace

// The watchers of the journal, each with its own copy of the hook, are
// called outside the lock.
bool Tell(const char* name, bool created, const struct stat* made) {
    std::string ignored;
    return Tell(name, created, made, ignored);
}

bool Tell(const char* name, bool created, const struct stat* made, std::string& error) {
    if (!name) return true;
    const std::size_t n = std::strlen(name), end = std::strlen(kJournalEnd);
    // A name no longer than "-journal", or ending otherwise, is no journal and reports success.
    if (n <= end || std::strcmp(name + n - end, kJournalEnd) != 0) return true;
    const std::string journal = JournalPathOf(std::string(name, n - end));
    std::vector<Hook> hooks;
    {
        std::lock_guard<std::mutex> hold(Mutex());
        for (const Entry& e : Entries())
            if (e.Journal == journal) hooks.push_back(e.Told);
    }
    bool recorded = true;
    for (const Hook& h : hooks) {
        std::string why;
        if (!h(journal, created, made, why)) {
            // Every hook still runs, but only the first failing hook's reason reaches error.
            if (recorded) error = why;
            recorded = false;
        }
    }
    return recorded;
}

namespace {

class Registered : public Watch {
public:
    explicit Registered(std::list<Entry>::iterator at) : at_(at) {}
    ~Registered() override {
        std::lock_guard<std::mutex> hold(Mutex());
        // std::list iterators stay valid while other entries are added or erased, so at_ still
        // names this entry.
        Entries().erase(at_);
    }

private:
    std::list<Entry>::iterator at_;
};

}  // namespace

std::string JournalPathOf(const std::string& db) {
    char buf[PATH_MAX];
    // realpath works only when db exists; otherwise its folder is resolved and db's name appended.
    // When even the folder is missing, db is used as given.
    if (::realpath(db.c_str(), buf)) return std::string(buf) + kJournalEnd;
    const std::filesystem::path p(db);
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    if (::realpath(folder.c_str(), buf)) return (std::filesystem::path(buf) / p.filename()).string() + kJournalEnd;
    return db + kJournalEnd;
}

std::unique_ptr<Watch> WatchJournalOf(const std::string& db, Hook hook) {
    Entry e{JournalPathOf(db), std::move(hook)};
    std::lock_guard<std::mutex> hold(Mutex());
    Entries().push_back(std::move(e));
    return std::make_unique<Registered>(std::prev(Entries().end()));
}

}  // namespace vt::journal_witness
