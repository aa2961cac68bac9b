// A database file is hostile input. Opens arbitrary bytes as a database,
// then with the same bytes laid over it as a rollback journal and as a
// write-ahead log, and reads every page by page and every side-file record
// by offset, as the recovery passes do: reads never exceed the buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "evidence/imagedev.h"
#include "platform/UiHost.h"
#include "FuzzMemFile.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/Journalfile.h"
#include "sqlitefile/Walfile.h"

namespace {

class PreviousHost : public vt::HeadlessUiHost {
public:
    int ShowModal(vt::ModalForm& form) override {
        return form.FormName() == "TJournalPromptForm" ? vt::JournalPromptRequest::Previous : form.DefaultAnswer();
    }
};

void ReadAll(vt::DBPager& p) {
    if (p.PageSize == 0) return;
    if (p.PageSize < 512 || p.PageSize > 65536 || (p.PageSize & (p.PageSize - 1))) std::abort();
    // A buffer smaller than a page: every read must stay inside it.
    std::vector<uint8_t> buffer(static_cast<size_t>(p.PageSize) / 2);
    std::string source;
    int32_t page = 0, commit = 0, salt = 0;
    const int64_t pages = std::min<int64_t>(p.DbDev->DeviceSize() / p.PageSize + 2, 64);
    for (int mode : {0, 1, 2}) {
        for (int64_t n = 0; n <= pages; ++n) {
            int64_t off = (n - 1) * p.PageSize;
            if (p.ReadAbs(off, buffer, p.PageSize, source, page, commit, salt, mode, true) >
                static_cast<int32_t>(buffer.size()))
                std::abort();
            if (p.ReadPage(n, buffer, mode) > static_cast<int32_t>(buffer.size())) std::abort();
        }
    }
    std::vector<int64_t> offsets = {-5, 0, 100, 1LL << 40};
    if (p.JournalReader)
        for (const auto& r : p.JournalReader->Records) offsets.push_back(r.JournalOffset + 4);
    if (p.WalReader)
        for (const auto& f : p.WalReader->Frames) offsets.push_back(f.FrameOffset + 24);
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t x : offsets) {
            int64_t off = x;
            if (p.ReadAbs(off, buffer, p.PageSize, source, page, commit, salt, 2, false) >
                static_cast<int32_t>(buffer.size()))
                std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PreviousHost host;
    vt::SetUi(&host);
    MemFile file(data, size);
    {
        vt::DBPager p(file.path);
        ReadAll(p);
    }
    {
        vt::DBPager p(file.path);
        p.AttachSideFile(vt::DBPager::kSideJournal, file.path);
        ReadAll(p);
    }
    {
        vt::DBPager p(file.path);
        p.AttachSideFile(vt::DBPager::kSideWal, file.path);
        ReadAll(p);
    }
    vt::SetUi(nullptr);
    return 0;
}
