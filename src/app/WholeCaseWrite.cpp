#include "app/WholeCaseWrite.h"

#include "app/Unit1.h"
#include "platform/Log.h"

namespace vt {

WholeCaseWrite::WholeCaseWrite(TForm1& form, std::string what)
    : form_(form), what_(std::move(what)), whole_(form.Case.Conn) {
    if (!whole_.Outer()) return;
    form_.Case.HeldHistory.clear();
    form_.CaseAfterFailure.clear();
    // A history line of this command the case did not take before its write
    // began (the opening lines, a source's line) fails the write as surely
    // as one written inside it: HistoryFailure is cleared only when a new
    // command begins.
}

WholeCaseWrite::~WholeCaseWrite() {
    if (!whole_.Finished()) Finish(false, "it stopped");
}

bool WholeCaseWrite::Finish(bool ok, const std::string& why) {
    if (whole_.Finished()) return whole_.Committed();
    // A change whose history line the case did not take is not kept.
    std::string reason = why;
    if (whole_.Outer() && !form_.HistoryFailure.empty()) {
        ok = false;
        if (reason.find(form_.HistoryFailure) == std::string::npos)
            reason += (reason.empty() ? "" : "; ") + form_.HistoryFailure;
    }
    const bool kept = whole_.Finish(ok);
    if (!whole_.Outer()) return kept;
    std::vector<std::pair<std::string, std::string>> lines;
    lines.swap(form_.Case.HeldHistory);
    if (kept) return true;
    if (ok) {
        // All was done, but the case could not take it.
        form_.CaseWriteFailure =
            "the case file " + form_.Case.Path() + " could not be written (" + whole_.Error() + ")";
    }
    form_.CaseAfterFailure = CaseText();
    // Grids connected during the command showed its rows: they read the case again.
    if (form_.GridsConnected) {
        try {
            form_.DisconnectGrids();
            form_.ConnectGrids();
        } catch (const std::exception& e) {
            Log::Exception("The grids could not be connected again after the rollback:", e);
        }
    }
    if (!whole_.Error().empty()) reason += (reason.empty() ? "" : "; ") + whole_.Error();
    const std::string line = what_ + " failed" + (reason.empty() ? "" : " (" + reason + ")") +
                             "; nothing of it was kept." + (CaseText().empty() ? "" : " " + CaseText());
    Log::Error(line);
    // The history of the attempt went with the rollback: it is written
    // again with the failure, all or (where the case cannot take all) the
    // failure alone.
    db::Connection& conn = form_.Case.Conn;
    if (!conn.IsOpen() || conn.ReadOnly()) return false;
    try {
        db::Transaction tx(conn);
        for (const auto& [time, text] : lines) form_.Case.AppendLogAt(time, text);
        form_.Case.AppendLog(line);
        if (!conn.InTransaction()) throw db::Error("the history could not be written", -1);
        tx.Commit();
        const db::Value last = conn.Scalar("select Data from Logs order by rowid desc limit 1");
        if (const auto* text = std::get_if<std::string>(&last); text && *text == line) return false;
    } catch (const std::exception& e) {
        Log::Exception("The history of the failed command could not be written again:", e);
    }
    try {
        form_.Case.AppendLog(line + " (" + std::to_string(lines.size()) +
                             " history lines of the attempt could not be written again; the diagnostic log has them)");
    } catch (const std::exception& e) {
        Log::Exception("The case's history does not take the line of the failed command either:", e);
    }
    return false;
}

std::string WholeCaseWrite::CaseText() const {
    // A case this run is building under another name had no case before
    // it and goes with the failure: there is nothing to be as it was.
    if (!form_.CaseBeingBuilt.empty() && form_.Case.Path() == form_.CaseBeingBuilt) return "";
    return whole_.AsItWasText();
}

}  // namespace vt
