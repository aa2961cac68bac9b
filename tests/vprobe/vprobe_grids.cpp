// vprobe tag CASE TABLE all|ROWIDS [--untag]: the tagging commands as the
//   Edit menu runs them on that table's tab ("Tag All" for all, "Tag
//   selected" for a comma-separated list of rowids chosen in the grid).
// vprobe colours CASE: "Update colours" over the whole case.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "HeadlessProgram.h"
#include "Vprobe.h"
#include "app/Unit1.h"

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The where string is appended as given, so it must begin with a space; an empty string counts
// every row.
int64_t Count(vt::TForm1& f, const std::string& table, const std::string& where) {
    vt::db::Value v = f.Case.Conn.Scalar("select count(*) from " + vt::db::QuoteIdent(table) + where);
    return std::get<int64_t>(v);
}

// A missing path is refused before the form tries to open it. The message count is taken just
// before the open, so only boxes from that open decide which error is thrown.
void OpenCase(vprobe::HeadlessProgram& p, const std::string& path) {
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("no such case: " + path);
    {
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(p.form->OpenCaseFile(path), shown, path);
    }
    // The opening is the window's own command: a history line of it the
    // case did not take fails it before the grid command runs.
    if (!p.form->HistoryFailure.empty()) throw std::runtime_error("The case's " + p.form->HistoryFailure);
}

}  // namespace

VPROBE_COMMAND("tag", "tag CASE TABLE all|ROWIDS [--untag]", ([](const vprobe::Args& a) {
    std::vector<std::string> pos;
    bool untag = false;
    for (const std::string& arg : a) {
        if (arg == "--untag") untag = true;
        else if (arg.rfind("--", 0) == 0) throw vprobe::UsageError("unexpected argument " + arg);
        else pos.push_back(arg);
    }
    // --untag may stand anywhere; the three positionals are CASE, TABLE, and either all or a rowid
    // list.
    if (pos.size() != 3) throw vprobe::UsageError("expects CASE TABLE all|ROWIDS");
    vprobe::HeadlessProgram p;
    vt::TForm1& f = *p.form;
    OpenCase(p, pos[0]);
    vt::TGridView* view = nullptr;
    // Every view is scanned, and the last one that has data, a "tag" column and the table's name
    // in any letter case wins.
    for (vt::TGridView* v : f.GridViews)
        if (v->Data && Lower(v->Table) == Lower(pos[1]) && v->ColumnForField("tag")) view = v;
    if (!view) throw std::runtime_error("no tagged grid shows table " + pos[1]);
    f.SelectPage(view->Tab);
    const int value = untag ? 0 : 1;
    if (pos[2] == "all") {
        f.Click(untag ? f.Untagall1 : f.agAll1);
        if (!f.LastChangeError.empty()) throw std::runtime_error(f.LastChangeError);
        // "is not" counts NULL tags too: with value 1, a row whose tag is NULL fails this check,
        // which != would let through.
        if (Count(f, view->Table, " where tag is not " + std::to_string(value)) != 0)
            throw std::runtime_error("tagging " + view->Table + " failed");
    } else {
        std::vector<int64_t> rowids;
        std::stringstream in(pos[2]);
        std::string item;
        // "4,9" gives 4 and 9. "4x" (1 of 2 characters used) and the empty item in "4,,9" are
        // usage errors. A trailing comma adds no item.
        while (std::getline(in, item, ',')) {
            std::size_t used = 0;
            int64_t id = 0;
            try {
                id = std::stoll(item, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != item.size()) throw vprobe::UsageError("not a rowid: " + item);
            rowids.push_back(id);
        }
        // Each rowid becomes a one-row range of grid rows, and any earlier selection is dropped.
        view->Selection.clear();
        for (int64_t id : rowids) {
            const int64_t row = view->Data->RowOf(id);
            if (row < 0) throw std::runtime_error("no row " + std::to_string(id) + " in " + view->Table);
            view->Selection.emplace_back(row, row);
        }
        f.Click(untag ? f.Untagselected1 : f.agselected1);
        if (!f.LastChangeError.empty()) throw std::runtime_error(f.LastChangeError);
        for (int64_t id : rowids)
            if (Count(f, view->Table, " where rowid = " + std::to_string(id) + " and tag is " + std::to_string(value)) != 1)
                throw std::runtime_error("tagging row " + std::to_string(id) + " of " + view->Table + " failed");
    }
    // A transaction left open after the click fails the command even when every row checked out.
    if (f.Case.Conn.InTransaction()) throw std::runtime_error("a transaction stayed open");
    // For example "Messages=10 tagged=3"; with --untag, the tagged count is the rows still tagged
    // 1.
    vprobe::WriteOut(view->Table + "=" + std::to_string(Count(f, view->Table, "")) +
                     " tagged=" + std::to_string(Count(f, view->Table, " where tag = 1")) + "\n");
    return 0;
}));

VPROBE_COMMAND("colours", "colours CASE", ([](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects CASE");
    vprobe::HeadlessProgram p;
    vt::TForm1& f = *p.form;
    OpenCase(p, a[0]);
    f.Click(f.Updatecolours1);
    // No colour result means the update failed; its change error is shown when it set one.
    if (!f.LastColourUpdate)
        throw std::runtime_error(f.LastChangeError.empty() ? std::string("Update colours failed") : f.LastChangeError);
    const vt::ColourUpdateResult& r = *f.LastColourUpdate;
    vprobe::WriteOut("contacts=" + std::to_string(r.Contacts) + " rows=" + std::to_string(r.Rows) +
                     " skipped=" + std::to_string(r.Skipped) + "\n");
    return 0;
}));
