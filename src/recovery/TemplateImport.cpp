// "Add database to templates" of a table's browsing grid.
#include <filesystem>
#include <optional>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WholeWrite.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"
#include "util/Datemod.h"

namespace vt {

namespace {

void Reopen(db::Connection& c, const std::string& path, bool readOnly) {
    try {
        if (readOnly) c.OpenEvidence(path);
        else c.OpenReadWrite(path, false);
    } catch (const std::exception& e) {
        Log::Exception("The template store cannot be opened again: " + path, e);
    }
}

// A line of the case's history, where the catalogue is a case (it has the
// table Logs): "" when it was written (or there is no history to write).
std::string WriteCaseHistory(db::Connection* catalogue, const std::string& line) {
    if (!catalogue || !catalogue->IsOpen() || catalogue->ReadOnly()) return "";
    try {
        if (!catalogue->TableExists("Logs")) return "";
        catalogue->Prepare("insert into Logs (Time, Data) values (?, ?)").Bind(1, LocalDateTimeText()).Bind(2, line).Run();
        if (catalogue->Changes() != 1) return "the row was not added to the table Logs";
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

void TsqlTable::AddDB1Click() { DoDb(); }

TemplateImportOutcome TsqlTable::DoDb() {
    TemplateImportOutcome out;
    auto tell = [&](const std::string& text, const std::string& caption) {
        out.Message = text;
        Ui().MessageBox(text, caption, MB_OK);
    };
    if (!TemplateSet || !TemplateSet->IsOpen()) {
        tell("The template store is not open - nothing was added to the templates", "Error");
        return out;
    }
    if (!Connection || !Connection->IsOpen() || Connection->Path().empty()) {
        tell("This table has no database file - nothing was added to the templates", "Error");
        return out;
    }

    static TNewAppAndDb fallback;
    TNewAppAndDb& dlg = TemplateDialogs().NewAppAndDb ? *TemplateDialogs().NewAppAndDb : fallback;
    dlg.TemplateSet = TemplateSet;
    try {
        dlg.FormShow();
    } catch (const std::exception& e) {
        Log::Exception("The template import stopped:", e);
        tell(std::string("The template store cannot be read: ") + e.what(), "Error");
        return out;
    }
    if (Ui().ShowModal(dlg) != mrOk || dlg.Appname.empty() || dlg.Filename.empty()) return out;
    out.Confirmed = true;

    Log::Send("The template import stopped:");
    TemplateImportChoice choice{dlg.Appname, dlg.Filename, dlg.Carve, dlg.Hide};
    Log::Send(choice.App);
    Log::Send(choice.File);
    const std::string oldPath = Connection->Path();
    const bool readOnly = Connection->ReadOnly();

    // Where the case catalogue lists this database (under 'Carved Databases').
    std::string carvedAppNo, dbNo;
    db::Connection* catalogue = ResultsSet && ResultsSet->IsOpen() && !ResultsSet->ReadOnly() ? ResultsSet : nullptr;
    // Every write into the case catalogue (its tables made, the database
    // filed under its application) is held in one transaction of the case:
    // kept only when all of it (and the file's move) went through.
    std::optional<WholeWrite> whole;
    if (catalogue) {
        catalogue->ClearStorageFailure();
        whole.emplace(*catalogue);
    }
    db::Connection* const caseHistory = catalogue;
    // The history tells the attempt that was taken back, after the roll-back.
    auto historyOfFailure = [&](const std::string& why) {
        const std::string line = "The template import of " + oldPath + " failed (" + why +
                                 "); nothing of it was kept. " + out.CaseText;
        if (const std::string error = WriteCaseHistory(caseHistory, line); !error.empty())
            Log::Error("The case's history could not be written (" + error + "): " + line);
    };
    auto finishCase = [&](bool ok) {
        if (!whole || whole->Finished()) return !whole || whole->Committed();
        const bool kept = whole->Finish(ok);
        if (!kept && whole->Outer()) {
            out.CaseRolledBack = true;
            out.CaseText = whole->AsItWasText();
            Log::Error("The template import's writes into the case were taken back. " + out.CaseText);
        }
        return kept;
    };
    // The history line of the import is written in its own transaction.
    auto historyOfImport = [&](const std::string& line) {
        const std::string error = WriteCaseHistory(catalogue, line);
        if (!error.empty()) Log::Error("The case's history could not be written: " + error);
        return error;
    };
    if (catalogue) {
        try {
            CreateCaseCatalogue(*catalogue);
            db::Statement a = catalogue->Prepare("select appno from apps where app = 'Carved Databases' collate nocase");
            if (a.Step()) carvedAppNo = a.Text(0);
            Log::Send("carved dbs appno" + carvedAppNo);
            db::Statement d = catalogue->Prepare("select dbno from dbs where appno = ? and dbname = ?");
            d.Bind(1, carvedAppNo).Bind(2, std::filesystem::path(oldPath).filename().string());
            if (d.Step()) dbNo = d.Text(0);
            Log::Send("old dbno" + dbNo);
        } catch (const std::exception& e) {
            // Not a case catalogue (a working database may hold a source
            // table of the same name): the import goes on without it.
            const bool storage = !catalogue->StorageFailure().empty() || catalogue->WholeLost();
            Log::Warning(std::string("The case catalogue cannot be used: ") + e.what());
            finishCase(false);
            if (storage) {
                // The case could not be written: that is no reason to go on without it.
                out.Record.Error = std::string("the case catalogue could not be written: ") + e.what();
                if (out.CaseRolledBack) historyOfFailure(out.Record.Error);
                tell("Adding the database to the templates failed: " + out.Record.Error +
                         "\nNothing was added to the templates, and nothing of it was kept in the case. " + out.CaseText,
                     "Error");
                return out;
            }
            out.CaseRolledBack = false;
            whole.reset();
            catalogue = nullptr;
            carvedAppNo.clear();
            dbNo.clear();
        }
    }

    // Stages 1 to 3: the template store, all or nothing.
    out.Record = RecordDatabaseTemplate(oldPath, *TemplateSet, catalogue, dbNo, choice);
    if (!out.Record.Ok) {
        finishCase(false);
        if (out.CaseRolledBack) historyOfFailure(out.Record.Error);
        tell("Adding the database to the templates failed while recording its " + out.Record.FailedStage + ": " +
                 out.Record.Error + "\nNothing was added to the templates.",
             "Error");
        return out;
    }
    if (!out.Record.Damage.empty())
        tell("The database was added to the templates, but it is damaged: " + out.Record.Damage +
                 "\nThe tables recorded from it may not be all it holds.",
             "Warning !");

    // Stage 4: the file goes to its application's folder. Nothing is moved
    // (and the connection stays open) unless the new path is sound.
    std::string reason = CarvedDatabaseRefusal(oldPath, catalogue, dbNo);
    if (!reason.empty() || ApplicationDatabasePath(oldPath, choice.App, choice.File, &reason).empty()) {
        out.Move.OldPath = oldPath;
        out.Move.Error = reason;
        Log::Send("oldpath " + oldPath);
        Log::Warning("The database cannot be moved to the templates: " + reason);
        const std::string history = historyOfImport("Template import: " + oldPath + " added to the templates as " +
                                                    choice.App + " / " + choice.File + "; not moved: " + reason);
        if (!history.empty() || !finishCase(true)) {
            finishCase(false);
            const std::string why = history.empty() ? "the case catalogue could not be written"
                                                    : "the case's history could not be written: " + history;
            if (out.CaseRolledBack) historyOfFailure(why);
            tell("The " + why.substr(4) + ": nothing of it was kept. " + out.CaseText, "Error");
            return out;
        }
        tell("Unable to move database\n" + reason, "Warning !");
        return out;
    }
    Connection->Close();
    out.Move = MoveDatabaseToApplication(oldPath, catalogue, carvedAppNo, dbNo, choice, Tab);
    if (!out.Move.Moved) {
        finishCase(false);
        if (out.CaseRolledBack) historyOfFailure(out.Move.Error);
        Reopen(*Connection, oldPath, readOnly);
        tell("Unable to move database\n" + out.Move.Error +
                 (out.CaseRolledBack ? "\nNothing of it was kept in the case. " + out.CaseText : std::string()),
             "Warning !");
        return out;
    }
    // The file is moved; the case's commit decides whether it stays moved.
    const std::string history = historyOfImport("Template import: " + oldPath + " added to the templates as " +
                                                choice.App + " / " + choice.File + " and moved to " + out.Move.NewPath);
    if (!history.empty() || !finishCase(true)) {
        finishCase(false);
        std::string back;
        const bool undone = UndoDatabaseMove(out.Move, back);
        if (!undone) Log::Error(back);
        out.Move.Error = history.empty() ? "the case could not be written: " + whole->Error()
                                         : "the case's history could not be written: " + history;
        if (out.CaseRolledBack) historyOfFailure(out.Move.Error);
        Reopen(*Connection, undone ? oldPath : out.Move.NewPath, readOnly);
        tell("Unable to move database\n" + out.Move.Error + "\nNothing of it was kept in the case. " + out.CaseText +
                 (undone ? "\nThe database is back at " + oldPath + "." : "\n" + back),
             "Error");
        return out;
    }
    Reopen(*Connection, out.Move.NewPath, readOnly);
    return out;
}

}  // namespace vt
