// A rollback journal is hostile input. Reads arbitrary bytes as a journal at
// several page sizes, in the previous-state view, then runs every lookup and
// record read the pager makes: nothing may read outside its buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "evidence/imagedev.h"
#include "platform/UiHost.h"
#include "FuzzMemFile.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/Journalfile.h"

namespace {

// Answers the journal prompt with "Previous".
class PreviousHost : public vt::HeadlessUiHost {
public:
    int ShowModal(vt::ModalForm& form) override {
        return form.FormName() == "TJournalPromptForm" ? vt::JournalPromptRequest::Previous : form.DefaultAnswer();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PreviousHost host;
    vt::SetUi(&host);
    MemFile file(data, size);
    for (int32_t pageSize : {512, 1024, 4096}) {
        vt::ImageDev dev(file.path, false, false, 0);
        vt::Journal j(&dev, pageSize);
        std::vector<uint8_t> page(static_cast<size_t>(pageSize));
        for (size_t i = 0; i < j.Records.size(); ++i) {
            const vt::pagedef& r = j.Records[i];
            const int32_t found = j.FindPage(r.PageNo, true);
            if (found >= 0 && j.Records[found].PageNo != r.PageNo) std::abort();
            if (j.FindRecordAt(r.JournalOffset + 4) != static_cast<int32_t>(i)) std::abort();
            if (j.ReadRecord(static_cast<int32_t>(i), page) > pageSize) std::abort();
            if (j.FindUsedRecordAt(r.JournalOffset + 4) != static_cast<int32_t>(i)) std::abort();
            if (j.FindPage(r.PageNo, true) >= 0 && found == static_cast<int32_t>(i)) std::abort();
        }
        j.FindPage(0, false);
        j.FindRecordAt(-1);
    }
    vt::SetUi(nullptr);
    return 0;
}
