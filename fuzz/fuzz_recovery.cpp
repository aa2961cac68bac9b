// Arbitrary bytes as a database file and as candidate pages: the live-table
// map, the cell scan, the free-space scan with the rebuild of freed cells,
// matching and the row writer into an in-memory working database. Seeds:
// tools/fixtures/make_fuzz_recovery_seeds.py (small files of 512-byte pages).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "evidence/blockdev.h"
#include "platform/db.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"

namespace {

class MemoryDev : public vt::BlockDev {
public:
    std::vector<uint8_t> Bytes;
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override {
        if (offset < 0 || length <= 0 || offset >= static_cast<int64_t>(Bytes.size())) return 0;
        const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(Bytes.size()) - offset);
        std::memcpy(buffer, Bytes.data() + offset, static_cast<size_t>(n));
        return static_cast<int32_t>(n);
    }
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }
    int64_t DeviceSize() override { return static_cast<int64_t>(Bytes.size()); }
};

struct World {
    vt::db::Connection source, work;
    std::unique_ptr<vt::TDb> Db;
    World() {
        const char* creates[] = {
            "CREATE TABLE Messages (id INTEGER PRIMARY KEY, author TEXT, body_xml TEXT, timestamp INTEGER, edited REAL, guid BLOB)",
            "CREATE TABLE Contacts (id INTEGER PRIMARY KEY, skypename TEXT, birthday INTEGER)",
            "CREATE TABLE t (a, b)",
        };
        source.OpenReadWrite(":memory:");
        work.OpenReadWrite(":memory:");
        for (const char* c : creates) source.Exec(c);
        Db = std::make_unique<vt::TDb>("Vantrelle", 0, 0, &work, "fuzz.db", "", "", 512, false);
        Db->RecoveryTables = true;
        int n = 0;
        for (const char* c : creates) Db->AddSchemaTable(&source, c, n++, false, 0);
        Db->SortTables();
        if (work.InTransaction()) work.Commit();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    if (size < 2) return 0;
    // The option byte: bits 0-1 page size, bit 2 UTF-16 text, bit 3 the
    // pages read as journal pages, bit 4 two decoding threads, bits 5-7
    // reserved bytes at the end of each page.
    static const int32_t sizes[] = {512, 1024, 4096, 512};
    const uint8_t options = data[0];
    const int32_t ps = sizes[options & 3];
    static vt::Searcher* engine = nullptr;
    if (!engine) {
        engine = new vt::Searcher(nullptr, 1, nullptr);
        engine->Dbs.push_back(world->Db.get());
        engine->RecoveryMode = engine->RequireUtf8 = engine->ScanFreeSpace = true;
        engine->TryPartialRecords = true;  // as the acquisition runs it
    }
    vt::Searcher& s = *engine;
    MemoryDev dev;
    dev.Bytes.assign(data + 1, data + size);
    // Each input starts from a clean engine over its own file.
    s.LiveTables.clear();
    s.CandidatePages.clear();
    s.WalPresent = s.WalSource = s.JournalSource = s.LiveRecords = false;
    s.DbDev = &dev;
    s.SourceDev = &dev;
    s.Summary.PageSize = ps;
    world->Db->PageSize = ps;
    s.UsableSize = ps - (options >> 5);
    s.Workers = options & 16 ? 2 : 1;  // decoding threads and the one-thread path
    s.Utf16Text = options & 4;
    if (world->work.InTransaction()) world->work.Rollback();
    world->work.Begin();
    s.OpenDb("", "", &dev);  // live map and live pass
    for (int64_t o = 0; o < static_cast<int64_t>(dev.Bytes.size()); o += ps) {
        if (!s.IsLivePage(o)) s.AddCandidatePage(o);
    }
    s.PostSearch(&dev, ps, options & 8 ? 1 : 0);
    s.DbDev = s.SourceDev = nullptr;
    if (world->work.InTransaction()) world->work.Rollback();
    // Prepared once: parsing statements would cost more than the input.
    for (vt::TsqlTable* t : world->Db->Tables) {
        vt::db::Statement& del = world->work.Cached("DELETE FROM " + vt::db::QuoteIdent(t->Name));
        del.Step();
        del.Reset();
    }
    return 0;
}
