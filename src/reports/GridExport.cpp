#include "reports/GridExport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "reports/OutputList.h"

namespace vt {

const std::vector<GridExportEntry>& GridExportOrder() {
    static const std::vector<GridExportEntry> order = {
        {"AccountsG", "Exporting Accounts", "Accounts", "Exporting Accounts", "Accounts"},
        {"ContactsG", "Exporting Contacts", "Contacts", "Exporting Contacts", "Contacts"},
        {"ChatsG", "Exporting Chats", "Chats", "Exporting Chats", "Chats"},
        {"MessagesG", "Exporting Messages", "Messages", "Exporting Messages", "Messages"},
        {"SmsG", "Exporting SMSs", "SMS", "Exporting SMSs", "SMS"},
        {"TransfersG", "Exporting Transfers", "Transfers", "Exporting Transfers", "Transfers"},
        {"CallHistoryG", "Exporting CallHistory", "CallHistory", "Exporting Call history", "CallHistory"},
        {"VoicemailG", "Exporting Voicemail", "Voicemail", "Exporting Voicemail", "Voicemail"},
        {"ChatsyncG", "Exporting ChatsyncIPs", "ChatsyncIPs", "Exporting ChatsyncIPs", "ChatsynIPs"},
        {"CompoundG", "Exporting Compound", "Compound", "Exporting Compund", "Compound"},
    };
    return order;
}

std::string GridExportPath(const std::string& folder, const GridExportEntry& grid, ExportFormat format) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + grid.BaseName(format) + "." + ExportExtension(format);
}

namespace {

// Throws ExportError for the first grid name at which a file of the export
// cannot be put: the export is all its files or none, so a name that takes
// no file (a folder, a FIFO, a device, a symbolic link the gate never
// replaces, a file the program did not write) refuses the whole export.
// What may be there: nothing, or a regular file the folder's export list
// proves an earlier export of the program's (replaced).
// The status shows that grid's text.
void CheckFinalNames(const std::string& folder, ExportFormat format, const GridExportCallbacks& callbacks) {
    for (const GridExportEntry& grid : GridExportOrder()) {
        const std::string path = GridExportPath(folder, grid, format);
        struct stat st {};
        const bool found = ::lstat(path.c_str(), &st) == 0;
        const int e = found ? 0 : errno;
        if (!found && e == ENOENT) continue;
        if (found && S_ISREG(st.st_mode) && outputs::kExports.Listed(path)) continue;
        if (callbacks.Status) callbacks.Status(grid.Status(format));
        if (found && S_ISREG(st.st_mode))
            throw ExportError(path, "a file the program did not write is at that name (the folder's list " +
                                        std::string(outputs::kExports.Name) +
                                        " does not name it): no file of the export was put in place");
        if (!found) {
            throw ExportError(path, std::string("the name cannot be looked at (") + std::strerror(e) +
                                        "): no file of the export was put in place");
        }
        const char* what = S_ISDIR(st.st_mode)   ? "a folder"
                           : S_ISLNK(st.st_mode) ? "a symbolic link"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                  : "no regular file";
        throw ExportError(path, std::string(what) + " is at that name: no file of the export was put in place");
    }
}

ExportResult ExportGrid(db::Connection& conn, const ExportSpec& spec, ExportFormat format, const std::string& path,
                        const ExportProgress& progress, std::unique_ptr<PartFile>& unplaced) {
    try {
        return ExportTable(conn, spec, format, path, progress, &unplaced);
    } catch (const db::Error& e) {
        throw ExportError(path, std::string("the case could not be read: ") + e.what());
    }
}

struct Job {
    ExportSpec Spec;
    std::string Path;
    std::atomic<int64_t> Done{0}, Total{0};
    std::atomic<bool> Finished{false}, Stop{false};
    ExportResult Result;
    std::unique_ptr<PartFile> Part;  // the complete file, not yet in place
    std::exception_ptr Error;
    bool Cancelled = false;
};

// Every grid on worker threads; the caller's thread shows status and progress.
void ExportSideBySide(std::vector<std::unique_ptr<Job>>& jobs, ExportFormat format,
                      const GridExportCallbacks& callbacks) {
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        for (std::size_t i; (i = next++) < jobs.size();) {
            Job& job = *jobs[i];
            try {
                if (job.Stop) throw ExportCancelled();
                std::unique_ptr<db::Connection> conn = callbacks.OpenConnection();
                job.Result = ExportGrid(*conn, job.Spec, format, job.Path, [&job](int64_t done, int64_t total) {
                    job.Done = done;
                    job.Total = total;
                    return !job.Stop.load();
                }, job.Part);
            } catch (const ExportCancelled&) {
                job.Cancelled = true;
            } catch (...) {
                job.Error = std::current_exception();
                for (std::size_t k = i + 1; k < jobs.size(); ++k) jobs[k]->Stop = true;
            }
            job.Finished = true;
        }
    };
    std::vector<std::thread> threads;
    const int n = std::max(1, std::min<int>(callbacks.Threads, static_cast<int>(jobs.size())));
    for (int t = 0; t < n; ++t) threads.emplace_back(worker);
    std::size_t shown = jobs.size();
    for (;;) {
        std::size_t first = 0;
        while (first < jobs.size() && jobs[first]->Finished) ++first;
        if (first == jobs.size()) break;
        if (first != shown && callbacks.Status) callbacks.Status(GridExportOrder()[first].Status(format));
        shown = first;
        int64_t done = 0, total = 0;
        for (const auto& j : jobs) {
            done += j->Done;
            total += j->Total;
        }
        if (callbacks.Progress && !callbacks.Progress(done, total))
            for (auto& j : jobs) j->Stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace

GridExportSummary ExportAllGrids(db::Connection& conn, const std::string& folder, ExportFormat format,
                                 const GridExportCallbacks& callbacks) {
    GridExportSummary summary;
    // Every name is looked at before anything is written, and again before
    // the first file is put in place.
    CheckFinalNames(folder, format, callbacks);
    // Every file waits complete in its private folder until all are: an
    // export that fails or is cancelled puts none of them in place.
    std::vector<std::pair<std::string, std::unique_ptr<PartFile>>> complete;
    auto record = [&](const std::string& path, const ExportResult& r, std::unique_ptr<PartFile> part) {
        Log::Send("ExportAllGrids " + path + " rows", r.Rows);
        complete.emplace_back(path, std::move(part));
        summary.Rows += r.Rows;
        summary.LongValues += r.LongValues;
    };
    if (!callbacks.OpenConnection || callbacks.Threads <= 1) {
        for (const GridExportEntry& grid : GridExportOrder()) {
            if (callbacks.Status) callbacks.Status(grid.Status(format));
            const std::string path = GridExportPath(folder, grid, format);
            ExportSpec spec = callbacks.Spec(grid);
            if (spec.SheetName.empty()) spec.SheetName = grid.ExcelName;
            std::unique_ptr<PartFile> part;
            const ExportResult r = ExportGrid(conn, spec, format, path, callbacks.Progress, part);
            record(path, r, std::move(part));
        }
    } else {
        std::vector<std::unique_ptr<Job>> jobs;
        for (const GridExportEntry& grid : GridExportOrder()) {
            auto job = std::make_unique<Job>();
            job->Spec = callbacks.Spec(grid);
            if (job->Spec.SheetName.empty()) job->Spec.SheetName = grid.ExcelName;
            job->Path = GridExportPath(folder, grid, format);
            jobs.push_back(std::move(job));
        }
        ExportSideBySide(jobs, format, callbacks);
        // The first failure in grid order is the one reported.
        bool cancelled = false;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& job = *jobs[i];
            if (job.Error) {
                if (callbacks.Status) callbacks.Status(GridExportOrder()[i].Status(format));
                std::rethrow_exception(job.Error);
            }
            if (job.Cancelled) cancelled = true;
            else record(job.Path, job.Result, std::move(job.Part));
        }
        if (cancelled) throw ExportCancelled();
    }
    CheckFinalNames(folder, format, callbacks);
    // The folder's list names every file before the first is put in place.
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [path, part] : complete)
        named.emplace_back(std::filesystem::path(path).filename().string(), part->Path());
    if (std::string why; !outputs::kExports.Record(folder.empty() ? "." : folder, named, why))
        throw ExportError(folder + "/" + outputs::kExports.Name, why + ": no file of the export was put in place");
    for (std::size_t i = 0; i < complete.size(); ++i) {
        auto& [path, part] = complete[i];
        if (std::string why; !part->PutInPlace(why, outputs::kExports.Proof())) {
            // The files put in place before it are whole; this one and those
            // after it are not put in place.
            if (callbacks.Status && i < GridExportOrder().size()) callbacks.Status(GridExportOrder()[i].Status(format));
            throw ExportError(path, why);
        }
        summary.Files.push_back(path);
    }
    outputs::kExports.Settle(folder.empty() ? "." : folder);
    if (callbacks.Status) callbacks.Status("Complete");
    return summary;
}

}  // namespace vt
