// A write-ahead log is hostile input. Reads arbitrary bytes as a log,
// answers the commit prompt with an item chosen from the input, then runs the
// lookups the pager makes: frames returned must be listed frames of the
// page asked for, and nothing may read outside its buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/UiHost.h"
#include "FuzzMemFile.h"
#include "sqlitefile/WalPrompt.h"
#include "sqlitefile/Walfile.h"

namespace {

class ChoosingHost : public vt::HeadlessUiHost {
public:
    size_t Pick = 0;
    int ShowModal(vt::ModalForm& form) override {
        if (form.FormName() != "TWalPromptForm") return form.DefaultAnswer();
        auto& req = static_cast<vt::WalPromptRequest&>(form);
        if (req.Items.empty()) return vt::mrCancel;
        req.ItemIndex = static_cast<int>(Pick % req.Items.size());
        req.Text = req.Items[req.ItemIndex];
        return vt::mrOk;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ChoosingHost host;
    host.Pick = size;
    vt::SetUi(&host);
    MemFile file(data, size);
    vt::Wal wal(file.path);
    const int64_t frames = static_cast<int64_t>(wal.Frames.size());
    for (const vt::walpages& f : wal.Frames) {
        const int32_t i = wal.FindFrameIndex(f.PageNo);
        if (i >= frames || (i >= 0 && wal.Frames[i].PageNo != f.PageNo)) std::abort();
        const int64_t off = wal.FindFrameOffset(f.PageNo, true);
        if ((i < 0) != (off < 0) || (i >= 0 && off != wal.Frames[i].FrameOffset)) std::abort();
        if (wal.FrameIndexOfOffset(f.FrameOffset + 24) >= frames) std::abort();
    }
    wal.FindFrameIndex(0);
    wal.FrameIndexOfOffset(-1);
    vt::SetUi(nullptr);
    return 0;
}
