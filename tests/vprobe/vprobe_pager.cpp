// vprobe pager-info / pages: the page reader over a SQLite file, with its
// rollback journal or write-ahead log laid over it, answering the readers'
// prompts from the command line.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Vprobe.h"
#include "evidence/imagedev.h"
#include "platform/UiHost.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/WalPrompt.h"
#include "sqlitefile/Walfile.h"

namespace {

// Tells an unopenable file apart from one whose header gave no positive page size.
void RequireHeader(const vt::DBPager& pager, const std::string& path) {
    if (!pager.DbDev->Ready) throw std::runtime_error("cannot open " + path);
    if (pager.PageSize <= 0) throw std::runtime_error("no usable SQLite header in " + path);
}

// Rounds up so a trailing partial page still counts: 10000 bytes at 4096 per page gives
// (10000+4095)/4096 = 3; an empty file gives 0.
int64_t FilePages(const vt::DBPager& pager) {
    const int64_t size = pager.DbDev->DeviceSize();
    return (size + pager.PageSize - 1) / pager.PageSize;
}

// Pages of the database as the chosen commit left it: the size its commit
// frame records, else the file's own.
int64_t WalViewPages(const vt::DBPager& pager) {
    // If the log holds no frames, last becomes -1 and the loop is skipped, leaving the file's own
    // size.
    const vt::Wal& wal = *pager.WalReader;
    if (wal.ProcessNone) return FilePages(pager);
    int64_t pages = -1;
    const int64_t last = std::min<int64_t>(wal.LastValidFrame, static_cast<int64_t>(wal.Frames.size()) - 1);
    for (int64_t i = 0; i <= last; ++i) {
        const vt::walpages& f = wal.Frames[i];
        // The unsigned casts mean a negative CommitIndex ranks above every non-negative
        // ChosenCommit, which stops the scan there.
        if (static_cast<uint32_t>(f.CommitIndex) > static_cast<uint32_t>(wal.ChosenCommit)) break;
        // Each later matching commit frame overwrites pages, so the last commit at or before the
        // chosen one sets the size.
        if (f.IsCommit && f.SaltsMatch) pages = f.CommitDbSize;
    }
    return pages < 0 ? FilePages(pager) : pages;
}

int PagerInfo(const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects one database file");
    // While the scoped host is in place, the pager's prompts go to it; none are queued here, as
    // this command attaches no side file.
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    vt::DBPager pager(a[0]);
    RequireHeader(pager, a[0]);
    vprobe::WriteOut(std::to_string(pager.PageSize) + " " + std::to_string(pager.TextEncoding) + "\n");
    return 0;
}

int Pages(const vprobe::Args& a) {
    if (a.empty()) throw vprobe::UsageError("expects a database file");
    std::string db, journal, wal;
    int mode = 2;
    bool labels = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& arg = a[i];
        // value() consumes the next argument by advancing i, so the loop skips it.
        auto value = [&]() -> std::string {
            if (i + 1 >= a.size()) throw vprobe::UsageError(arg + " needs a value");
            return a[++i];
        };
        if (arg == "--mode") {
            const std::string m = value();
            if (m != "0" && m != "2") throw vprobe::UsageError("--mode is 0 or 2");
            mode = std::stoi(m);
        } else if (arg == "--journal") {
            journal = value();
            if (journal != "current" && journal != "previous")
                throw vprobe::UsageError("--journal is current or previous");
        } else if (arg == "--wal") {
            wal = value();
            if (wal != "none" && wal != "latest" && wal.find_first_not_of("0123456789") != std::string::npos)
                throw vprobe::UsageError("--wal is none, latest or a commit number");
        } else if (arg == "--labels") {
            labels = true;
        } else if (db.empty() && arg.rfind("--", 0) != 0) {
            db = arg;
        } else {
            throw vprobe::UsageError("unexpected argument " + arg);
        }
    }
    if (db.empty()) throw vprobe::UsageError("expects a database file");
    // A journal and a write-ahead log are not laid over the same read.
    if (!journal.empty() && !wal.empty()) throw vprobe::UsageError("--journal and --wal exclude each other");

    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    vt::DBPager pager(db);
    RequireHeader(pager, db);

    if (!journal.empty()) {
        // The answer is queued before the side file is attached, so it is ready when the reader
        // asks.
        host.QueueModal("TJournalPromptForm", [journal](vt::ModalForm&) {
            return journal == "previous" ? vt::JournalPromptRequest::Previous : vt::JournalPromptRequest::Current;
        });
        pager.AttachSideFile(vt::DBPager::kSideJournal, db + "-journal");
        if (!pager.JournalDev->Ready) throw std::runtime_error("cannot open " + db + "-journal");
    }
    bool commitFound = true;
    if (!wal.empty()) {
        host.QueueModal("TWalPromptForm", [wal, &commitFound](vt::ModalForm& f) {
            auto& req = static_cast<vt::WalPromptRequest&>(f);
            if (wal == "none" || wal == "latest") {
                req.Text = wal == "none" ? vt::WalPromptRequest::None : vt::WalPromptRequest::Latest;
                req.ItemIndex = wal == "none" ? 1 : 0;
            } else {
                // Items 0 and 1 are "latest" and "none", as set above, so commit N is item N+2:
                // "--wal 3" picks item 5.
                const std::size_t index = std::stoul(wal) + 2;
                commitFound = index < req.Items.size();
                // An out-of-range commit cancels the prompt and records that in commitFound, which
                // the lambda holds by reference.
                if (!commitFound) return static_cast<int>(vt::mrCancel);
                req.ItemIndex = static_cast<int>(index);
                req.Text = req.Items[index];
            }
            return static_cast<int>(vt::mrOk);
        });
        pager.AttachSideFile(vt::DBPager::kSideWal, db + "-wal");
        // commitFound is set inside the prompt, which has run by the time AttachSideFile returns.
        if (!commitFound) throw std::runtime_error("the log has no commit " + wal);
    }

    // The commit's recorded size is used only in overlay mode with a log attached; mode 0 and
    // journals read the file's own page count.
    const int64_t pages = pager.HasWal && mode == vt::PagerOverlay ? WalViewPages(pager) : FilePages(pager);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(pager.PageSize));
    for (int64_t n = 1; n <= pages; ++n) {
        int64_t offset = (n - 1) * pager.PageSize;
        std::string source;
        int32_t page = 0, commit = 0, salt = 0;
        // Reset before each read so the label shows the liveness of that page alone.
        pager.IsLive = "False";
        const int32_t got = pager.ReadAbs(offset, buffer, pager.PageSize, source, page, commit, salt, mode, true);
        // With --labels no page bytes are written; without it a page whose read returns 0 or less
        // writes nothing.
        if (labels) {
            vprobe::WriteOut(std::to_string(page) + " " + source + " " + pager.IsLive + "\n");
        } else if (got > 0) {
            vprobe::WriteOut(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return 0;
}

}  // namespace

VPROBE_COMMAND("pager-info", "pager-info DB", PagerInfo);
VPROBE_COMMAND("pages", "pages DB [--mode 0|2] [--journal current|previous] [--wal none|latest|N] [--labels]",
               Pages);
