// The checks of a hot journal's rollback before a plain import, on a given
// main.db and its journal (VT_BENCH_DB, default the recovery benchmark's):
// SQLite's rollback walked with the records it never reaches
// (WalkJournalPlayback), and SQLite's quick check of the rolled-back copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/MainDbImportCopy.h"
#include "evidence/imagedev.h"
#include "platform/db.h"
#include "sqlitefile/Journalfile.h"

namespace {

std::string Source() {
    const char* db = std::getenv("VT_BENCH_DB");
    return db ? db : "/tmp/vt-bench-recovery/main.db";
}

void JournalWalk(benchmark::State& state) {
    vt::ImageDev journal(Source() + "-journal", false, false, 0);
    for (auto _ : state) {
        const vt::JournalPlayback p = vt::WalkJournalPlayback(journal, 0);
        benchmark::DoNotOptimize(p.PagesRestored);
        if (p.Damaged) state.SkipWithError(p.Damage.c_str());
    }
}
BENCHMARK(JournalWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

void RolledBackQuickCheck(benchmark::State& state) {
    const std::string casePath = std::filesystem::temp_directory_path() / "journal_check_bench.oxsdb";
    const vt::ImportCopy copy = vt::CopyForImport(Source(), casePath);
    if (!copy.Error.empty()) {
        state.SkipWithError(copy.Error.c_str());
        return;
    }
    vt::db::Connection conn;
    vt::OpenImportCopy(conn, copy);
    for (auto _ : state) benchmark::DoNotOptimize(vt::CheckRolledBackCopy(conn, copy, casePath).JournalDamage);
    conn.Close();
    vt::RemoveImportCopy(copy);
}
BENCHMARK(RolledBackQuickCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
