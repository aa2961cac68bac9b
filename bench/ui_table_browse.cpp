// A recovered table of 1,000,000 rows in its grid (offscreen): time to show
// the grid, to jump to the last row, to sort by a column, to count a
// selection of every row for the popup menu, and to export every row to a
// workbook; peak resident memory. The working database is made at each run.
//
//   bench_ui_table_browse [rows] [workdir]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QTableView>

#include "UiBench.h"
#include "app/TableBrowseGrid.h"
#include "app/Unit1.h"
#include "app/FormSet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"
#include "ui/TableBrowseView.h"

namespace {

using vt::bench::Clock;
using vt::bench::Paint;
using vt::bench::Since;

const char* const kCreate =
    "CREATE TABLE Messages (id integer primary key, author text, timestamp integer, body_xml text)";

}  // namespace

int main(int argc, char** argv) {
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::filesystem::path work = argc > 2 ? argv[2] : "/tmp/vt-bench-browse";
    if (rows <= 0) return 2;
    std::filesystem::create_directories(work);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (work / "docs").c_str(), 1);
    QApplication app(argc, argv);
    vt::HeadlessUiHost host;
    vt::ScopedUiHost scope(host);
    vt::FormSet forms;
    vt::TForm1& form = *forms.Form1;

    const std::string source = (work / "source.db").string();
    const std::string workPath = (work / ("source" + std::to_string(rows) + ".db.temp")).string();
    // The working table is made afresh each run, as a recovery makes it.
    std::filesystem::remove(workPath);
    if (!std::filesystem::exists(source)) {
        vt::db::Connection s;
        s.OpenReadWrite(source);
        s.Exec(std::string(kCreate) + ";");
    }
    vt::db::Connection src, wk;
    src.OpenEvidence(source);
    wk.OpenReadWrite(workPath);
    vt::TDb model("Vantrelle", 0, 0, &wk, source, "", "", 4096, false);
    model.RecoveryTables = true;
    vt::TsqlTable* t = model.AddSchemaTable(&src, kCreate, 1, true, 0);
    if (!t || !t->Valid) return 1;
    {
        const auto t0 = Clock::now();
        if (!wk.InTransaction()) wk.Begin();
        vt::db::Statement st = wk.Prepare("insert into " + t->QuotedName() +
                                          " (id, author, timestamp, body_xml, oxcmd5, oxrecno, oxoffset) "
                                          "values (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (int64_t i = 0; i < rows; ++i) {
            st.Reset();
            st.Bind(1, i).Bind(2, "user" + std::to_string(i % 500)).Bind(3, int64_t{1300000000} + i * 7);
            st.Bind(4, "A chat message of ordinary length, number " + std::to_string(i));
            st.Bind(5, "md5-" + std::to_string(i)).Bind(6, i).Bind(7, i * 1024);
            st.Run();
        }
        wk.Commit();
        std::printf("made_table_seconds=%.2f\n", Since(t0));
    }
    if (wk.InTransaction()) wk.Commit();

    vt::TableBrowseGrid grid(*t);
    auto t0 = Clock::now();
    vt::ui::TableBrowseView view(form, grid);
    view.resize(1200, 700);
    view.show();
    Paint(view);
    const double show = Since(t0);

    QTableView* table = view.Table();
    t0 = Clock::now();
    table->setCurrentIndex(table->model()->index(table->model()->rowCount() - 1, 0));
    table->scrollToBottom();
    Paint(view);
    const double lastRow = Since(t0);

    t0 = Clock::now();
    grid.SortBy(1);  // author
    view.Sync();
    Paint(view);
    const double sort = Since(t0);

    t0 = Clock::now();
    table->selectAll();
    const int64_t selected = view.SelectedCount();
    const double count = Since(t0);

    const std::string out = (work / "export.xlsx").string();
    std::filesystem::remove(out);
    struct AnswerPath : vt::HeadlessUiHost {
        std::string Path;
        std::optional<std::string> SaveFileDialog(const vt::FileDialogRequest&) override { return Path; }
    } answer;
    answer.Path = out;
    vt::ScopedUiHost exportScope(answer);
    // Sorted: the rows go out in the grid's order, each read by its key.
    t0 = Clock::now();
    grid.Run(vt::TableMenuAction::ExportAll, {}, -1);
    const double exportSorted = Since(t0);
    // In the table's own order: one pass over the table.
    grid.SortBy(-1);
    std::filesystem::remove(out);
    t0 = Clock::now();
    grid.Run(vt::TableMenuAction::ExportAll, {}, -1);
    const double exportAll = Since(t0);

    std::printf("rows=%lld selected=%lld export_bytes=%lld\n", static_cast<long long>(grid.RowCount()),
                static_cast<long long>(selected),
                static_cast<long long>(std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0));
    std::printf("show_seconds=%.3f last_row_seconds=%.3f sort_seconds=%.3f select_all_count_seconds=%.3f "
                "export_sorted_seconds=%.2f export_all_seconds=%.2f peak_rss_mb=%.1f\n",
                show, lastRow, sort, count, exportSorted, exportAll, vt::bench::PeakRssMb());
    view.close();
    form.FormClose();
    vt::Log::Close();
    return 0;
}
