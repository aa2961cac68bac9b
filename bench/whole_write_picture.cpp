// The cost of the picture a whole write of the case takes before a command
// (and again after a rollback): every row's values of every table summed
// (TableStates), against the import that made the case and against "Tag
// All" on its messages (one UPDATE of every row), on a generated main.db.
//
//   bench_whole_write_picture [messages] [workdir]
// The source is made once by tools/fixtures/make_skype_maindb.py and kept in
// workdir (default /tmp/vt-bench-maindb-import, shared with
// bench_maindb_import); the case is made in workdir and removed after.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "GeneratedMainDb.h"
#include "app/GridTagging.h"
#include "platform/WholeWrite.h"

using bench::Seconds;

int main(int argc, char** argv) {
    const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string work = argc > 2 ? argv[2] : "/tmp/vt-bench-maindb-import";
    const std::string src = bench::GeneratedMainDb(messages, work);
    if (src.empty()) return 2;
    const std::string casePath = work + "/picture-bench.oxsdb";
    std::filesystem::remove(casePath);
    vt::CaseFile cf;
    const double import = Seconds([&] { bench::ImportIntoNewCase(cf, casePath, src); });
    size_t tables = 0;
    const double picture = Seconds([&] { tables = vt::TableStates(cf.Conn, {"Logs"}).size(); });
    const double tagAll = Seconds([&] { vt::TagWholeTable(cf.Conn, "Messages", 1); });
    const double mib = static_cast<double>(std::filesystem::file_size(casePath)) / (1024.0 * 1024.0);
    cf.Close();
    std::filesystem::remove(casePath);
    std::printf("case of %lld messages: %.1f MiB, %zu schema entries and tables\n", static_cast<long long>(messages),
                mib, tables);
    std::printf("import:              %.2f s\n", import);
    std::printf("picture (TableStates): %.2f s (%.0f MiB/s, %.0f%% of the import)\n", picture, mib / picture,
                100.0 * picture / import);
    std::printf("Tag All on messages: %.2f s (the picture adds %.0f%%)\n", tagAll, 100.0 * picture / tagAll);
    return 0;
}
