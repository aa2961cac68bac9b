// The Carve menu's .dbb commands: carve a file or raw image, an EWF set or
// the devices ticked in the device picker for .dbb records.
#include <climits>
#include <memory>

#include "acquisition/DbbCarving.h"
#include "app/Unit1.h"
#include "evidence/Evfdev.h"
#include "evidence/PhysDevs.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

void TForm1::FromFile1Click() {
    FileDialogRequest req;
    req.Filter = "All Files|*.*";
    const std::optional<std::string> path = Ui().OpenFileDialog(req);
    if (!path) return;
    LogLine("Carving DBB's from " + *path);
    SourceDevice = std::make_unique<ImageDev>(*path, false, false, 0);
    CarveDbbRecords(*path);
}

void TForm1::FromEVFfile1Click() {
    FileDialogRequest req;
    req.Filter = "Encase/expert witness files Files|*.e01";
    const std::optional<std::string> path = Ui().OpenFileDialog(req);
    if (!path) return;
    LogLine("Carving DBB's from " + *path);
    SourceDevice = std::make_unique<EvfDev>(*path);
    CarveDbbRecords(*path);
}

// Each ticked device is carved in a run of its own (each clears Cancel).
void TForm1::FromDisk1Click() {
    PhysDevs picker;
    if (Ui().ShowModal(picker) != mrOk) return;
    for (const std::string& path : picker.SelectedPaths()) {
        LogLine("Carving DBB's from " + path);
        SourceDevice = std::make_unique<DiskDev>(path);
        CarveDbbRecords(path);
    }
}

bool TForm1::CarveDbbRecords(const std::string& sourceName) {
    if (!SourceDevice || !Case.IsOpen()) return false;
    DbbImporter readers(Case.Conn, Colours, OwnAccountName, PendingMessages, LimitedProcessing);
    readers.SourceName = sourceName;
    readers.LogLine = [this](const std::string& text) { LogLine(text); };
    readers.LoadMessages = [this] { return LoaderPutData(); };
    int shift = 0;
    DbbCarveRun run;
    run.Source = SourceDevice.get();
    run.Readers = &readers;
    run.CancelFlag = &CancelRequested;
    run.LogLine = [this](const std::string& text) { LogLine(text); };
    run.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    run.ShowProgress = [this, &shift](int64_t max) {
        while ((max >> shift) > INT_MAX) ++shift;
        PB.Max = static_cast<int>(max >> shift);
        PB.Position = 0;
        PB.Height = 21;
        Changed();
    };
    run.Progress = [this, &shift](int64_t position) {
        PB.Position = static_cast<int>(position >> shift);
        Changed();
    };
    run.HideProgress = [this] {
        PB.Height = 0;
        Changed();
    };
    run.Commit = [this] {
        try {
            if (Case.Conn.InTransaction()) Case.Conn.Commit();
            Case.Conn.Begin();
        } catch (const std::exception& e) {
            Log::Exception("TForm1::CarveDbbRecords commit", e);
        }
    };
    DisconnectGrids();
    try {
        if (!Case.Conn.InTransaction()) Case.Conn.Begin();
        vt::CarveDbbRecords(run);
    } catch (const std::exception& e) {
        Log::Exception("TForm1::CarveDbbRecords", e);
        run.Failed = true;
    }
    // Whatever happened, what was carved is committed and the grids return.
    try {
        if (!PendingMessages.empty()) readers.Written["Messages"] += LoaderPutData();
        PendingMessages.clear();
        if (Case.Conn.InTransaction()) Case.Conn.Commit();
    } catch (const std::exception& e) {
        Log::Exception("TForm1::CarveDbbRecords commit", e);
    }
    DbbRowsWritten = readers.Written;
    ColourCount = Colours.Count();
    ConnectGrids();
    PC.Enabled = true;
    int64_t stored = 0;
    for (const auto& [table, n] : readers.Written) stored += n;
    LogLine("Carved " + IntToStrThousands(stored) + " DBB records from " + IntToStrThousands(run.Records) +
            " found" + (run.Cancelled ? " (cancelled)" : ""));
    SB.Panels[0].Text = "Search Complete";
    Changed();
    return !run.Failed;
}

}  // namespace vt
