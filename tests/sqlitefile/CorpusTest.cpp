// The page reader over every crafted, anti-forensic file of the SQLite
// Forensic Corpus (categories 11-19): as a database, and each file laid over
// itself as a rollback journal and as a write-ahead log. Under the
// sanitizers any read outside a buffer ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "evidence/imagedev.h"
#include "platform/UiHost.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/Journalfile.h"
#include "sqlitefile/Walfile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    const std::string root = vt::test::SharedFixtures();
    if (root.empty()) return files;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator(fs::path(root) / "sqlite-corpus", ec)) {
        const std::string cat = dir.path().filename().string();
        if (cat.size() != 2 || cat[0] != '1' || cat[1] < '1' || cat[1] > '9') continue;
        for (const auto& f : fs::directory_iterator(dir.path(), ec)) {
            const std::string ext = f.path().extension().string();
            if (ext != ".sql" && ext != ".xml") files.push_back(f.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every page by page, then every journal record and WAL frame by offset,
// as the engine's passes read them.
void ReadEverything(vt::DBPager& p) {
    if (p.PageSize <= 0) return;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(p.PageSize));
    const int64_t pages = std::min<int64_t>((p.DbDev->DeviceSize() + p.PageSize - 1) / p.PageSize, 5000);
    std::string source;
    int32_t page = 0, commit = 0, salt = 0;
    for (int mode : {0, 1, 2}) {
        for (int64_t n = 0; n <= pages + 1; ++n) {
            int64_t off = (n - 1) * p.PageSize;
            p.ReadAbs(off, buffer, p.PageSize, source, page, commit, salt, mode, true);
            p.ReadPage(n, buffer, mode);
        }
    }
    std::vector<int64_t> offsets = {-1, 0, 31, 32, 56, 516, p.DbDev->DeviceSize()};
    if (p.JournalReader)
        for (const auto& r : p.JournalReader->Records) offsets.push_back(r.JournalOffset + 4);
    if (p.WalReader)
        for (const auto& f : p.WalReader->Frames) offsets.push_back(f.FrameOffset + 24);
    for (int pass = 0; pass < 2; ++pass) {
        for (int64_t x : offsets) {
            int64_t off = x;
            p.ReadAbs(off, buffer, p.PageSize, source, page, commit, salt, 2, false);
        }
    }
}

}  // namespace

TEST(PagerOnCorpus, CraftedFilesAreReadWithoutFault) {
    const std::vector<std::string> files = CorpusFiles();
    VT_SKIP_IF(files.empty(), "no SQLite corpus under the shared fixtures");
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    int databases = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        {
            vt::DBPager p(f);
            if (p.PageSize > 0) ++databases;
            ReadEverything(p);
        }
        {
            host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Previous; });
            vt::DBPager p(f);
            p.AttachSideFile(vt::DBPager::kSideJournal, f);
            ReadEverything(p);
        }
        {
            vt::DBPager p(f);
            p.AttachSideFile(vt::DBPager::kSideWal, f);
            ReadEverything(p);
        }
        // The side-file readers on their own, at page sizes the file's
        // header does not give.
        for (int pageSize : {512, 4096}) {
            host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Previous; });
            vt::ImageDev dev(f, false, false, 0);
            vt::Journal j(&dev, pageSize);
            std::vector<uint8_t> buffer(static_cast<std::size_t>(pageSize));
            for (std::size_t i = 0; i < j.Records.size(); ++i) {
                j.FindPage(j.Records[i].PageNo, true);
                j.ReadRecord(static_cast<int32_t>(i), buffer);
            }
        }
    }
    // Most of the corpus are databases with a sound header.
    EXPECT_GT(databases, static_cast<int>(files.size()) / 3);
}
