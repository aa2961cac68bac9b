// The cost of SQLite's own check of a database read (db::CheckDatabase:
// "PRAGMA quick_check" on the evidence opened immutable) against one read
// of every row of every table through SQLite, and against the import of the
// same database into a new case, on a generated Skype main.db.
//
//   bench_sqlite_check [messages] [workdir]
// The source is made once by tools/fixtures/make_skype_maindb.py and kept in
// workdir (default /tmp/vt-bench-maindb-import, shared with
// bench_maindb_import). Each step runs on a cold SQLite page cache (a new
// connection); the file itself stays in the system's cache after the first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/SkypeImport.h"
#include "app/CaseFile.h"
#include "app/CaseSchema.h"
#include "GeneratedMainDb.h"
#include "platform/SqliteCheck.h"

using bench::Seconds;

int main(int argc, char** argv) {
    const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string work = argc > 2 ? argv[2] : "/tmp/vt-bench-maindb-import";
    const std::string src = bench::GeneratedMainDb(messages, work);
    if (src.empty()) return 2;
    // Warm the system's cache, so that every step reads the same way.
    Seconds([&] {
        vt::db::Connection c;
        c.OpenEvidence(src);
        c.Exec("select count(*) from messages");
    });

    int64_t rows = 0;
    const double read = Seconds([&] {
        vt::db::Connection c;
        c.OpenEvidence(src);
        std::vector<std::string> tables;
        vt::db::Statement t = c.Prepare("select name from sqlite_master where type = 'table'");
        while (t.Step()) tables.push_back(t.Text(0));
        for (const std::string& name : tables) {
            vt::db::Statement q = c.Prepare("select * from " + vt::db::QuoteIdent(name));
            while (q.Step()) {
                for (int i = 0; i < q.ColumnCount(); ++i) (void)q.TextView(i);
                ++rows;
            }
        }
    });

    bool damaged = true;
    const double check = Seconds([&] {
        vt::db::Connection c;
        c.OpenEvidence(src);
        damaged = vt::db::CheckDatabase(c).Damaged();
    });
    if (damaged) {
        std::fprintf(stderr, "SQLite's check fails on %s\n", src.c_str());
        return 1;
    }

    const std::string casePath = work + "/check-bench.oxsdb";
    std::filesystem::remove(casePath);
    const double import = Seconds([&] {
        vt::CaseFile cf;
        bench::ImportIntoNewCase(cf, casePath, src);
    });
    std::filesystem::remove(casePath);

    const double mib = static_cast<double>(std::filesystem::file_size(src)) / (1024.0 * 1024.0);
    std::printf("database %s: %.1f MiB, %lld rows\n", src.c_str(), mib, static_cast<long long>(rows));
    std::printf("read of every row: %.2f s\n", read);
    std::printf("quick_check:       %.2f s (%.0f%% of the read, %.0f MiB/s)\n", check, 100.0 * check / read, mib / check);
    std::printf("import into case:  %.2f s (the check adds %.0f%%)\n", import, 100.0 * check / import);
    return 0;
}
