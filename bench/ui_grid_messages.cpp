// The Messages grid over a case of 2,000,000 messages, in the program's own
// window (offscreen): time to open the case, to show the Messages tab with
// its "Total Records = " text, to jump to the last row, and to sort by time;
// peak resident memory. The case is made once in the work folder.
//
//   bench_ui_grid_messages [messages] [workdir]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>

#include "UiBench.h"
#include "app/CaseFile.h"
#include "app/CaseSchema.h"
#include "app/FormSet.h"
#include "app/Unit1.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "ui/CaseGridView.h"
#include "ui/MainWindow.h"

namespace {

using vt::bench::Clock;
using vt::bench::Paint;
using vt::bench::Since;

// Builds a case in one transaction: 500 contacts, 5000 parts rows and then rows messages, each
// tied to one contact and one conversation.
void MakeCase(const std::string& path, int64_t rows) {
    vt::CaseFile cf;
    cf.OpenNew(path);
    vt::CreateCaseSchema(cf.Conn);
    vt::InsertMarkerRow(cf.Conn, "bench");
    cf.Conn.Exec("BEGIN");
    vt::db::Statement contact = cf.Conn.Prepare("insert into Contacts (skypename, colour) values (?, ?)");
    for (int i = 0; i < 500; ++i) {
        contact.Reset();
        // Contact i gets colour 0x66FF00 + i, and each message's acolour uses the same formula
        // with i % 500, so it matches its author's contact.
        contact.Bind(1, "user" + std::to_string(i)).Bind(2, int64_t{0x66FF00 + i});
        contact.Run();
    }
    vt::db::Statement parts = cf.Conn.Prepare("insert into parts (convo_id, participants, pcount) values (?, ?, 3)");
    for (int i = 0; i < 5000; ++i) {
        parts.Reset();
        // Conversation i lists owner, user i%500 and user (i+7)%500; for example, conversation 3
        // gives "owner user3 user10".
        parts.Bind(1, int64_t{i}).Bind(2, "owner user" + std::to_string(i % 500) + " user" + std::to_string((i + 7) % 500));
        parts.Run();
    }
    vt::db::Statement st = cf.Conn.Prepare(
        "insert into Messages (id, tag, author, authordisplayname, DialogPartner, Message, time, ofs, acolour, "
        "dcolour, convo_id, type, source) values (?, 0, ?, ?, ?, ?, ?, ?, ?, 0, ?, '61', 'main.db')");
    for (int64_t i = 0; i < rows; ++i) {
        st.Reset();
        const std::string author = "user" + std::to_string(i % 500);
        // The partner is the next user, wrapping at 500, so message 499 by user499 has partner
        // user0.
        st.Bind(1, i).Bind(2, author).Bind(3, "Name of " + author).Bind(4, "user" + std::to_string((i + 1) % 500));
        st.Bind(5, "A chat message of ordinary length, number " + std::to_string(i));
        // Time rises by 7 per message and ofs by 1024, so time order follows id order.
        st.Bind(6, int64_t{1300000000} + i * 7).Bind(7, i * 1024).Bind(8, int64_t{0x66FF00 + i % 500});
        // convo_id takes values 0 to 4999, each matching a parts row made above.
        st.Bind(9, i % 5000);
        st.Run();
    }
    cf.Conn.Exec("COMMIT");
    cf.Close();
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 2000000;
    const std::filesystem::path work = argc > 2 ? argv[2] : "/tmp/vt-bench-grids";
    if (rows <= 0) return 2;
    std::filesystem::create_directories(work);
    const std::string path = (work / ("messages" + std::to_string(rows) + ".oxsdb")).string();
    // The case is made only when the file is missing and is then reused, so made_case_seconds
    // prints only on the first run.
    if (!std::filesystem::exists(path)) {
        const auto t0 = Clock::now();
        MakeCase(path, rows);
        std::printf("made_case_seconds=%.2f\n", Since(t0));
    }
    // The offscreen platform is only a default (overwrite 0), while the config and documents
    // folders are always forced into the work folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (work / "docs").c_str(), 1);
    QApplication app(argc, argv);
    vt::HeadlessUiHost host;
    vt::ScopedUiHost scope(host);
    vt::FormSet forms;
    vt::TForm1& form = *forms.Form1;
    // Messages posted to the headless host are routed to the form's Dispatch.
    host.Sink = [&form](int m, int64_t w, int64_t l) { form.Dispatch(m, w, l); };
    vt::ui::MainWindow window(form);
    window.resize(1400, 800);
    window.show();
    // The first paint happens before any timer starts, so window setup stays out of the open time.
    Paint(window);

    auto t0 = Clock::now();
    if (!form.OpenCaseFile(path)) return 1;
    Paint(window);
    const double open = Since(t0);

    t0 = Clock::now();
    // The index of MessagesTab in the form's page list is used directly as the window's tab index.
    for (std::size_t i = 0; i < form.PC.Pages.size(); ++i)
        if (form.PC.Pages[i] == &form.MessagesTab) window.PageControl()->setCurrentIndex(static_cast<int>(i));
    Paint(window);
    const double firstScreen = Since(t0);
    const std::string status = form.SB.Panels[0].Text;

    vt::ui::CaseGridView* grid = nullptr;
    // The grid shown for MessagesV is found by comparing view addresses; without it the run exits
    // with 1.
    for (vt::ui::CaseGridView* g : window.Grids())
        if (&g->View() == &form.MessagesV) grid = g;
    if (!grid) return 1;
    QTableView* table = grid->Table();
    t0 = Clock::now();
    // Column 1 of the last row is selected, and the same cell is read for last_row_time.
    table->setCurrentIndex(table->model()->index(table->model()->rowCount() - 1, 1));
    table->scrollToBottom();
    Paint(window);
    const double lastRow = Since(t0);
    const QString lastTime = table->model()->data(table->model()->index(table->model()->rowCount() - 1, 1)).toString();

    t0 = Clock::now();
    // SortGrid changes the form's state and SyncFromForm carries it to the window, so the measured
    // time includes the repaint.
    form.SortGrid(form.MessagesV, *form.MessagesV.Column("MessagesVTime"), vt::TSortOrder::Descending);
    window.SyncFromForm();
    Paint(window);
    const double sort = Since(t0);

    std::printf("rows=%lld status=\"%s\" last_row_time=\"%s\"\n", static_cast<long long>(rows), status.c_str(),
                lastTime.toStdString().c_str());
    std::printf("open_case_seconds=%.3f messages_tab_seconds=%.3f last_row_seconds=%.3f sort_by_time_seconds=%.3f "
                "peak_rss_mb=%.1f\n",
                open, firstScreen, lastRow, sort, vt::bench::PeakRssMb());
    window.close();
    form.FormClose();
    vt::Log::Close();
    return 0;
}
