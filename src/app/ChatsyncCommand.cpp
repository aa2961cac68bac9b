// "Extract IPs from chatsync": the folder dialog, then the extraction of
// acquisition/ChatsyncExtraction into the case's decodedchatsync table.
#include <cstdlib>

#include "acquisition/ChatsyncExtraction.h"
#include "app/CaseSchema.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

void TForm1::ExtractIPsfromchatsync1Click() {
    // Skype keeps the chatsync folder in the user's profile; the browser
    // starts in the home folder.
    const char* home = std::getenv("HOME");
    std::optional<std::string> folder = Ui().FolderDialog("Extract IPs from chatsync", home ? home : "");
    if (!folder || folder->empty()) return;
    ExtractChatsyncIps(*folder);
}

int64_t TForm1::ExtractChatsyncIps(const std::string& folder) {
    ChatsyncIncomplete.clear();
    if (!Case.IsOpen()) return -1;
    DisconnectGrids();
    // Whatever happens, the grids come back and show the table as it is.
    struct Reconnect {
        TForm1& f;
        ~Reconnect() {
            f.ConnectGrids();
            f.PB.Position = 0;
            f.Changed();
        }
    } reconnect{*this};
    if (!TakeSource(folder)) return -1;
    // Every row of the folder, or none.
    WholeCaseWrite whole(*this, "The extraction of chatsync IPs from " + folder);
    if (whole.Outer()) BeginCaseWrites();
    ChatsyncExtraction run(Case.Conn, Colours);
    run.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    std::string failure;
    try {
        Case.Conn.Exec(ChatsyncCreateStatement());
        run.Run(folder);
        if (!CaseWritesSucceeded()) failure = CaseWriteFailure;
    } catch (const std::exception& e) {
        Log::Exception("The chatsync import stopped:", e);
        failure = CaseWritesSucceeded() ? std::string(e.what()) : CaseWriteFailure;
    }
    // Files passed over whole or read in part, damaged records and rows the
    // case refused are named in the account: the extraction went through in
    // part (history, the report's first page, exit 1), in its own write.
    if (failure.empty()) {
        LogLine("Extracted " + std::to_string(run.Rows) + " chatsync IPs from " + folder);
        ChatsyncIncomplete = run.IncompleteText();
        if (!ChatsyncIncomplete.empty()) NoteImportedInPart(folder, ChatsyncIncomplete, "chatsync folder");
        if (run.FailedInserts > 0)
            NoteImportedInPart(folder, std::to_string(run.FailedInserts) +
                                           " chatsync rows were refused by the case and not stored (see the log)",
                               "chatsync folder");
    }
    if (!whole.Finish(failure.empty(), failure)) {
        ChatsyncIncomplete.clear();
        if (failure.empty()) failure = !HistoryFailure.empty() ? HistoryFailure : CaseWriteFailure;
        LogLine("error extracting chatsync IPs from " + folder);
        SB.Panels[0].Text = "Chatsync extraction failed";
        Account.Failed("The extraction of chatsync IPs from " + folder + " failed: " + failure + ". " +
                       CaseAfterFailure);
        Ui().MessageBox("The extraction of chatsync IPs from " + folder + " failed: " + failure + ". " +
                            CaseAfterFailure,
                        "Error", MB_OK);
        return -1;
    }
    if (Case.RowCount("decodedchatsync") > 0) ExtractIPsfromchatsync1.Enabled = false;
    return run.Rows;
}

}  // namespace vt
