/*
 * Runs the commands of a recovery table's grid popup against the table's working connection and
 * its case catalogue, and builds the text those commands show. The two deletions open their own
 * transaction only when none is open, and report failure as -1 or an unset flag after logging. The
 * duplicate deletion asks the examiner before it changes anything. The column conversion, browser
 * launch and analysis lines read the table model and change no rows.
 */
#include "recovery/TableBrowseCommands.h"

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "platform/WindowMessages.h"
#include "platform/process.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {
// Any result that is not an integer, such as NULL from an empty query, counts as 0.
int64_t Count(db::Connection& c, const std::string& sql) {
    const db::Value v = c.Scalar(sql);
    return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}
}  // namespace

// Only 1 gets the singular wording; 0 still gives "Delete 0 highlighted rows", and the menu
// disables the item in that case.
std::string DeleteHighlightedCaption(int64_t selected) {
    return selected == 1 ? "Delete single highlighted row" : "Delete " + std::to_string(selected) + " highlighted rows";
}

int64_t DeleteTableRows(TsqlTable& table, const std::vector<int64_t>& oxpks) {
    if (!table.Valid || !table.Connection) return -1;
    try {
        db::Connection& c = *table.Connection;
        // A transaction already open on the connection is left to its owner to commit or roll
        // back, so rows deleted inside it may still be undone by the caller.
        const bool own = !c.InTransaction();
        if (own) c.Begin();
        int64_t deleted = 0;
        try {
            // The prepared statement is cached on the connection and reused. Reset clears the
            // previous run before each new bind, and the keys are deleted from last to first.
            db::Statement& st = c.Cached("delete from " + table.QuotedName() + " where oxpk = ?1");
            for (auto it = oxpks.rbegin(); it != oxpks.rend(); ++it) {
                st.Reset();
                st.Bind(1, *it);
                st.Run();
                // An oxpk that matches no row adds 0, and so does one repeated in the vector, so
                // the result can be below oxpks.size().
                deleted += c.Changes();
            }
            if (own) c.Commit();
        } catch (...) {
            if (own) c.Rollback();
            // The rethrow after the rollback reaches the outer catch, which turns it into -1.
            throw;
        }
        return deleted;
    } catch (const std::exception& e) {
        Log::Exception("The highlighted rows were not deleted: " + table.Name, e);
        return -1;
    }
}

DuplicateDeletion DeleteDuplicatesByMd5(TsqlTable& table) {
    // Defaults to zero counts with Deleted false, which is also the answer when there is no
    // working table.
    DuplicateDeletion r;
    if (!table.Valid || !table.Connection) return r;
    db::Connection& c = *table.Connection;
    const std::string t = table.QuotedName();
    try {
        r.Rows = Count(c, "select count(*) from " + t);
        // distinct counts one NULL, as the grid's "select distinct(oxcmd5)" did.
        r.Distinct = Count(c, "select count(*) from (select distinct oxcmd5 from " + t + ")");
        r.Left = r.Rows;
        // For example, 10 rows with 7 distinct oxcmd5 values offers to delete 3. An empty table
        // gives 0 >= 0 and reports no duplicates.
        if (r.Distinct >= r.Rows) {
            Ui().MessageBox("No duplicate rows found", "Status", MB_OK);
            return r;
        }
        if (Ui().MessageBox("Delete " + IntToStrThousands(r.Rows - r.Distinct) + " duplicate files, Y/N?", "Warning !",
                            MB_YESNO) != IDYES)
            return r;
        // GROUP BY puts every NULL oxcmd5 in one group, so only one of the rows without a hash
        // survives.
        c.Exec("DELETE FROM " + t + " WHERE oxrecno NOT IN (SELECT MIN(oxrecno) from " + t + " GROUP BY oxcmd5)");
        // Recounted rather than taken as Rows - Distinct, so the caption shows what the table
        // really holds.
        r.Left = Count(c, "select count(*) from " + t);
        r.Deleted = true;
        r.OwnerCaption = table.Name + " (" + IntToStrThousands(r.Left) + ")";
    } catch (const std::exception& e) {
        Log::Exception("The duplicate rows were not deleted: " + table.Name, e);
        Ui().MessageBox("The duplicate rows of " + table.Name + " could not be deleted: " + e.what(), "Error", MB_OK);
    }
    return r;
}

bool HideDatabase(TsqlTable& table) {
    // The catalogue connection is ResultsSet, not the working table's Connection.
    if (!table.ResultsSet || !table.ResultsSet->IsOpen()) return false;
    try {
        auto st = table.ResultsSet->Prepare(
            "update dbs set hidden = 1 where dbno = (select dbno from tables where tableno = ?1)");
        st.Bind(1, static_cast<int64_t>(table.TableNo));
        st.Run();
    } catch (const std::exception& e) {
        Log::Exception("The database was not hidden: " + table.Name, e);
        return false;
    }
    // The message is sent only after the update ran without throwing.
    Ui().SendMessage(WM_EVFVERIFY_501, 0, 0);
    return true;
}

bool ViewColumnAs(TsqlTable& table, const std::string& columnCaption, ConversionChoice choice) {
    TsqlColumn* column = columnCaption.empty() ? nullptr : table.FindColumn(columnCaption);
    if (!column) return false;
    switch (choice) {
        // Each known choice maps to one column conversion. Any choice that reaches the default
        // branch still returns true, so the caller reloads with the display unchanged.
        case ConversionChoice::None: column->SetConversion(cvNone); break;
        case ConversionChoice::Unix10: column->SetConversion(cvUnix10); break;
        case ConversionChoice::Unix13: column->SetConversion(cvUnix13); break;
        case ConversionChoice::NSDate: column->SetConversion(cvMacAbsolute); break;  // seconds since 2001
        case ConversionChoice::Filetime: column->SetConversion(cvFiletime); break;
        default: break;  // no conversion of their own: the display stays as it was
    }
    return true;
}

std::vector<std::string> OpenDbInBrowser(TsqlTable& table, const std::string& program) {
    // Without a connection the browser is still started, with an empty file argument.
    const std::string file = table.Connection ? table.Connection->Path() : std::string();
    std::vector<std::string> argv = {program, file};
    Log::Send("Command line " + program + " \"" + file + "\"");
    // Pending UI events are handled before the process starts.
    PumpEvents();
    std::string error;
    if (!StartDetachedProcess(argv, &error)) {
        Log::Send("CreateProcess failed " + error);
        Ui().MessageBox("The SQLite browser \"" + program + "\" could not be started: " + error, "Error", MB_OK);
    }
    return argv;
}

std::vector<std::string> AnalyseTableLines(const TsqlTable& table) {
    std::vector<std::string> lines = {"Table name = " + table.Name, "", "Orignal SQL = " + table.CleanSql, "",
                                      "DIZA SQL    = " + table.CreateSql, ""};
    // A column past the end of TypeCodes gets an empty type code, so the line starts with the two
    // blanks.
    for (std::size_t i = 0; i < table.ColumnNames.size(); ++i)
        lines.push_back((i < table.TypeCodes.size() ? table.TypeCodes[i] : std::string()) + "  " + table.ColumnNames[i]);
    lines.push_back("");
    lines.push_back("Constraints");
    // The constraints the column model holds (the log has them too).
    for (const auto& c : table.Columns)
        for (const auto& k : c->Constraints)
            lines.push_back("  " + c->Name + ": kind " + std::to_string(k.Kind) + " " + std::to_string(k.Value1) + " " +
                            std::to_string(k.Value2) + (k.Text.empty() ? "" : " " + k.Text));
    return lines;
}

}  // namespace vt
