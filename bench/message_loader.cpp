// Writes 1,000,000 messages into a new case file through the messages bulk
// loader, in batches as the .dbb reader hands them over, checks that every
// row landed exactly once and prints the rate.
//
//   bench_message_loader [rows] [batch]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CaseFile.h"
#include "app/CaseSchema.h"
#include "app/MessageLoader.h"

int main(int argc, char** argv) {
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int64_t batch = argc > 2 ? std::atoll(argv[2]) : 10000;
    // Non-positive counts end the run with exit code 2 before any file is made; a batch of zero
    // would otherwise never advance i and the outer loop would not end.
    if (rows <= 0 || batch <= 0) return 2;

    // The folder carries the process id, so two runs at once each get their own case file.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vt_bench_loader_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bench.oxsdb").string();

    vt::CaseFile cf;
    cf.OpenNew(path);
    vt::CreateCaseSchema(cf.Conn);
    vt::InsertMarkerRow(cf.Conn, "bench");
    vt::MessageLoader loader(cf.Conn);
    loader.DefineColumns();

    std::vector<vt::msgstruct> queue;
    queue.reserve(static_cast<size_t>(batch));
    int64_t written = 0;
    std::chrono::duration<double> loading{0};
    // The outer loop never advances i itself; each pass fills the queue with at most batch rows,
    // so 25,000 rows in batches of 10,000 load as 10,000, 10,000 and 5,000.
    for (int64_t i = 0; i < rows;) {
        queue.clear();
        for (int64_t k = 0; k < batch && i < rows; ++k, ++i) {
            vt::msgstruct m;
            m.acolour = static_cast<int32_t>(i % 97);
            m.dcolour = 0x00804020;
            // Offsets step by 1024 from 2^33, so every row gets a different ofs; the distinct
            // count below depends on this to detect a row written twice.
            m.ofs = i * 1024 + (int64_t{1} << 33);
            m.author = "author" + std::to_string(i % 211);
            m.authordisplayname = "Author Name " + std::to_string(i % 211);
            m.dialogpartner = "partner" + std::to_string(i % 53);
            m.message = "A chat message of ordinary length, number " + std::to_string(i);
            m.time = 1300000000.0 + static_cast<double>(i);
            queue.push_back(std::move(m));
        }
        // Only Load is timed, not the building of the queue, so rows_per_second is the loader's
        // rate alone.
        const auto t0 = std::chrono::steady_clock::now();
        written += loader.Load(queue);
        loading += std::chrono::steady_clock::now() - t0;
    }

    const auto count = std::get<int64_t>(cf.Conn.Scalar("select count(*) from Messages"));
    const auto distinct = std::get<int64_t>(cf.Conn.Scalar("select count(distinct ofs) from Messages"));
    // All three must equal rows: Load's own total, the rows actually in Messages, and the distinct
    // offsets, which fall short of the count when a row lands twice.
    const bool once = written == rows && count == rows && distinct == rows;
    std::printf("rows=%lld batch=%lld written=%lld in_table=%lld distinct_ofs=%lld exactly_once=%s\n",
                static_cast<long long>(rows), static_cast<long long>(batch), static_cast<long long>(written),
                static_cast<long long>(count), static_cast<long long>(distinct), once ? "yes" : "NO");
    std::printf("load_seconds=%.3f rows_per_second=%.0f\n", loading.count(),
                static_cast<double>(written) / loading.count());
    cf.Close();
    // The error_code form keeps a failed cleanup from throwing after the results are printed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return once ? 0 : 1;
}
