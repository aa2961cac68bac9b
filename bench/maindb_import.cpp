// Imports a generated Skype main.db (1,000,000 messages by default, with
// proportionate contacts, chats, calls, transfers, SMS and voicemails) into
// a new case through the import driver, checks the message count and prints
// messages per second and the peak resident set size.
//
//   bench_maindb_import [messages] [workdir]
// The source is made once by tools/fixtures/make_skype_maindb.py and kept
// in workdir (default /tmp/vt-bench-maindb-import).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/SkypeImport.h"
#include "app/CaseFile.h"
#include "app/CaseSchema.h"
#include "GeneratedMainDb.h"

int main(int argc, char** argv) {
    const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::string work = argc > 2 ? argv[2] : "/tmp/vt-bench-maindb-import";
    const std::string src = bench::GeneratedMainDb(messages, work);
    if (src.empty()) return 2;
    const std::string casePath = work + "/bench.oxsdb";
    std::filesystem::remove(casePath);

    vt::CaseFile cf;
    cf.OpenNew(casePath);
    vt::CreateCaseSchema(cf.Conn);
    vt::InsertMarkerRow(cf.Conn, "bench");
    vt::db::Connection source;
    source.OpenEvidence(src);
    vt::ParticipantColours colours;
    vt::SkypeImportContext ctx(source, cf.Conn, colours);
    int statusCalls = 0;
    ctx.Status = [&](const std::string&) { ++statusCalls; };

    const auto t0 = std::chrono::steady_clock::now();
    const auto results = vt::ImportMainDb(ctx);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;

    int64_t imported = 0;
    for (const auto& r : results) {
        std::printf("%s=%lld%s ", r.CaseTable.c_str(), static_cast<long long>(r.Rows), r.Failed ? "(failed)" : "");
        if (r.CaseTable == "Messages") imported = r.Rows;
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("\nmessages=%lld seconds=%.2f messages_per_s=%.0f peak_rss_mib=%.1f\n",
                static_cast<long long>(imported), took.count(), imported / took.count(), ru.ru_maxrss / 1024.0);
    return imported == messages ? 0 : 1;
}
