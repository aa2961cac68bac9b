// The import of a generated Skype main.db whose Messages leaves are damaged
// (every 100th leaf: 1%), once per way tools/fixtures/damage_btree_page.py
// damages a leaf, against the import of the undamaged file: the CPU seconds
// of each import into a new case, the rows it read and the ratio to the
// undamaged file's CPU. Reading on past damage must cost about what the
// rows cost, whatever the damage.
//
//   bench_maindb_import_damaged [messages] [workdir] [page size] [ways]
// messages: 1,000,000 by default; page size: 4096 (the generator's) or
// another (the file is rewritten with it by VACUUM); ways: a comma list of
// the damages (default all). The files are made once in workdir (default
// /tmp/vt-bench-maindb-import) and kept there.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "GeneratedMainDb.h"

namespace {

double CpuSeconds() {
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string work = argc > 2 ? argv[2] : "/tmp/vt-bench-maindb-import";
    const int pageSize = argc > 3 ? std::atoi(argv[3]) : 4096;
    std::vector<std::string> ways{"page",       "sector",      "cutcell",    "flip",       "twice",
                                  "lastcolumn", "lastcolumns", "recordends", "aliasfield", "rowid"};
    if (argc > 4) {
        ways.clear();
        std::stringstream list(argv[4]);
        for (std::string w; std::getline(list, w, ',');) ways.push_back(w);
    }
    std::string sound = bench::GeneratedMainDb(messages, work);
    if (sound.empty()) return 2;
    if (pageSize != 4096) {
        const std::string resized = work + "/main-" + std::to_string(messages) + "-p" + std::to_string(pageSize) + ".db";
        if (!std::filesystem::exists(resized)) {
            std::filesystem::copy_file(sound, resized);
            if (!Run("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('pragma page_size=" +
                     std::to_string(pageSize) + "'); c.execute('vacuum')\" '" + resized + "'"))
                return 2;
        }
        sound = resized;
    }
    const std::string damager = std::string(VT_SOURCE_DIR) + "/tools/fixtures/damage_btree_page.py";

    struct Case {
        std::string Way, Path;
        int Damaged = 0;
    };
    std::vector<Case> cases{{"none", sound, 0}};
    for (const std::string& way : ways) {
        const std::string path = sound.substr(0, sound.size() - 3) + "-" + way + ".db";
        const std::string pages = path + ".pages";
        if (!std::filesystem::exists(path) || !std::filesystem::exists(pages)) {
            std::filesystem::remove(path);
            std::filesystem::copy_file(sound, path);
            if (!Run("python3 '" + damager + "' '" + path + "' Messages leaf " + way + " 100 > '" + pages + "'")) {
                std::fprintf(stderr, "%s: the file could not be damaged\n", way.c_str());
                continue;
            }
        }
        int n = 0;
        if (FILE* f = std::fopen(pages.c_str(), "r")) {
            for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
            std::fclose(f);
        }
        cases.push_back({way, path, n});
    }

    double base = 0;
    std::printf("%-12s %8s %10s %8s %8s %6s\n", "damage", "leaves", "messages", "cpu_s", "wall_s", "ratio");
    for (const Case& c : cases) {
        const std::string casePath = work + "/bench-damaged.oxsdb";
        std::filesystem::remove(casePath);
        vt::CaseFile cf;
        const double cpu0 = CpuSeconds();
        const double wall = bench::Seconds([&] { bench::ImportIntoNewCase(cf, casePath, c.Path); });
        const double cpu = CpuSeconds() - cpu0;
        const vt::db::Value rows = cf.Conn.Scalar("select count(*) from Messages");
        cf.Conn.Close();
        if (c.Way == "none") base = cpu;
        std::printf("%-12s %8d %10lld %8.2f %8.2f %5.2fx\n", c.Way.c_str(), c.Damaged,
                    static_cast<long long>(std::holds_alternative<int64_t>(rows) ? std::get<int64_t>(rows) : -1), cpu,
                    wall, base > 0 ? cpu / base : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
