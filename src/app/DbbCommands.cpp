// The main form's .dbb commands: "Open Skype DBB's" and the folder import
// the unattended job shares with it.
#include <filesystem>

#include "acquisition/DbbImport.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

void TForm1::OpenSkypeDBBs1Click() {
    std::string start;
    if (Registry) {
        if (auto v = Registry->ReadString("LastDbbSource")) start = *v;
    }
    const std::optional<std::string> folder = Ui().FolderDialog("Open Skype DBB's", start);
    if (!folder || folder->empty()) return;
    RunDbbFolderImport(*folder);
}

bool TForm1::RunDbbFolderImport(const std::string& folder) {
    if (Case.IsOpen() && !TakeSource(folder)) return false;
    LimitedProcessing.Reset(-1);
    ParseCommandLine();
    BeginCaseWrites();
    DisconnectGrids();
    if (Registry) Registry->WriteString("LastDbbSource", folder);
    bool ok = false;
    try {
        ok = ImportDbbFolder(folder);
    } catch (const std::exception& e) {
        Log::Exception("The .dbb import stopped:", e);
        CaseWritesSucceeded();  // a write failure thrown on the way is the reason
    }
    // Whatever happened, the grids come back and the menus reflect the case.
    if (!GridsConnected) ConnectGrids();
    for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
        m->Enabled = false;
    SB.Panels[0].Text = !ok                    ? "Import of " + folder + " failed"
                        : DbbIncomplete.empty() ? std::string("Complete")
                                                : "Import of " + folder + " incomplete";
    PC.Enabled = true;
    Changed();
    // What was not read is told with the command's account (ShowAccount).
    if (!ok && (!CaseWriteFailure.empty() || !HistoryFailure.empty()))
        Ui().MessageBox("The import of " + folder + " did not complete: " +
                            (CaseWriteFailure.empty() ? HistoryFailure : CaseWriteFailure) + ". " + CaseAfterFailure,
                        "Error", MB_OK);
    else if (!ok)
        Ui().MessageBox("No .dbb files could be imported from " + folder + ": " +
                            (DbbFailure.empty() ? std::string("the import stopped") : DbbFailure) + " (details in " +
                            WhereTheLogIs(LogDestination.get()) + "). " + CaseAfterFailure,
                        "Warning !", MB_OK);
    return ok;
}

namespace {

// Why a folder import read no .dbb file, in the examiner's words.
std::string NothingReadText(const std::string& folder, const DbbImporter& imp, const std::string& incomplete) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string text;
    if (!fs::is_directory(folder, ec)) text = folder + " is not a folder that can be read";
    else if (imp.FilesRead == 0 && imp.FilesSkipped == 0 && imp.Unreadable.empty() && imp.PassedOver.empty() &&
             imp.ReadInPart.empty())
        text = "the folder holds no .dbb file";
    else text = "none of its .dbb files could be read" + (incomplete.empty() ? std::string() : ": " + incomplete);
    if (fs::is_regular_file(fs::path(folder) / "main.db", ec))
        text += "; it holds main.db, a Skype database, which is imported by naming that file, not its folder";
    return text;
}

}  // namespace

bool TForm1::ImportDbbFolder(const std::string& folder) {
    DbbIncomplete.clear();
    DbbFailure.clear();
    DbbWarnings.clear();
    if (!Case.IsOpen()) {
        LogLine("The .dbb import needs an open case");
        return false;
    }
    if (!TakeSource(folder)) return false;
    // Every row of the folder, or none.
    WholeCaseWrite whole(*this, "The import of the .dbb folder " + folder);
    DbbImporter imp(Case.Conn, Colours, OwnAccountName, PendingMessages, LimitedProcessing);
    imp.LogLine = [this](const std::string& text) { LogLine(text); };
    imp.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    imp.LoadMessages = [this] { return LoaderPutData(); };
    // The table kinds go in one transaction; the chat messages are written by
    // the loader in transactions of their own, with the grids connected.
    imp.BeforeMessages = [this] {
        if (Case.Conn.InTransaction()) Case.Conn.Commit();
        ConnectGrids();
    };
    imp.AfterMessages = [this] {
        if (OnConnectGrids) OnConnectGrids();  // the messages grid shows the new rows
    };
    struct Finish {
        TForm1& f;
        DbbImporter& imp;
        const std::string& folder;
        bool done = false;
        ~Finish() { Run(); }
        void Run() {
            if (done) return;
            done = true;
            try {
                if (f.Case.Conn.InTransaction()) f.Case.Conn.Commit();
            } catch (const std::exception& e) {
                Log::Exception("The .dbb import could not finish writing the case:", e);
            }
            try {
                // Messages queued when the import stopped early are written too.
                if (!f.PendingMessages.empty()) imp.Written["Messages"] += f.LoaderPutData();
            } catch (const std::exception& e) {
                Log::Exception("The .dbb messages could not be written to the case:", e);
            }
            f.PendingMessages.clear();
            f.ColourCount = f.Colours.Count();
            f.DbbRowsWritten = imp.Written;
            f.DbbIncomplete = imp.IncompleteText();
            f.DbbWarnings = imp.WarningText();
            if (!f.DbbIncomplete.empty()) f.NoteImportedInPart(folder, f.DbbIncomplete, ".dbb folder");
            for (const std::string& w : imp.Warnings) f.Account.Doubt("the .dbb folder " + folder + ": " + w);
        }
    } finish{*this, imp, folder};
    BeginCaseWrites();
    if (!Case.Conn.InTransaction()) Case.Conn.Begin();
    const bool imported = imp.ImportFolder(folder);
    // The chat messages still queued are written as the import ends.
    finish.Run();
    if (imported) LogLine("Completed Processing dbb's");
    else DbbFailure = NothingReadText(folder, imp, DbbIncomplete);
    const bool ok = CaseWritesSucceeded() && imported;
    if (whole.Finish(ok, ok ? "" : !CaseWriteFailure.empty() ? CaseWriteFailure : "no .dbb file of it could be read"))
        return true;
    if (!GridsConnected) ConnectGrids();
    return false;
}

}  // namespace vt
