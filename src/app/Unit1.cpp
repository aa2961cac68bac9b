/*
 * Runs the program's main form: its menus, start-up and shut-down, the commands it dispatches, the
 * case history, the time-zone choice and the export of every grid. The constructor builds the
 * pages and the menu tree. FormCreate sets floating-point behaviour and logging, and FormShow then
 * reads the command line, settings and local time zone before it runs any job and opens a case.
 * Every menu command passes through Click, which rejects disabled items and calls made while
 * another command runs, except Cancel1. Click also resets HistoryFailure and the run account, and
 * it shows exceptions. LogLine and WriteHistoryLine write both to the log and to the case history;
 * the first failure is kept in HistoryFailure and recorded in Account.
 */
#include "app/Unit1.h"
#include "app/CaseSources.h"

#include "app/CommandLine.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include "app/AboutBox.h"
#include "app/CaseGridExport.h"
#include "app/CaseSchema.h"
#include "app/Timezone.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/Version.h"
#include "platform/WindowMessages.h"
#include "reports/reportoptions.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// All floating-point exceptions masked, rounding to nearest, and on x86 the
// x87 unit at 64-bit precision (control word 0x133F): a floating-point fault
// gives an infinity or NaN and never raises.
void MaskFloatingPointExceptions() {
    fedisableexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    fpu_control_t cw = 0x133F;
    _FPU_SETCW(cw);
#endif
}

// The current local date and time in the locale's default date-time form.
std::string NowText() {
    // Builds local wall-clock seconds from UTC plus the zone's offset (tm_gmtoff), for example
    // +7200 at UTC+2. The result is passed on in milliseconds.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int64_t wallSeconds = static_cast<int64_t>(now) + local.tm_gmtoff;
    return FormatDateTimeText("", wallSeconds * 1000, DateTimeLocale::Default());
}

}  // namespace

TForm1::TForm1() {
    // Panel 0 carries the command's status and progress text, and panel 1 the chosen time zone.
    SB.Panels = {{"", 300}, {"", 300}};
    PC.Pages = {&AccTab, &ContactsTab, &ChatsTab, &MessagesTab, &SmsTab, &TransfersTab,
                &CallHistoryTab, &VoicemailTab, &ChatsyncTab, &CompoundTab, &LogTab};
    PC.ActivePage = &AccTab;
    BuildMainMenu();
    CreateGridViews();
}

TForm1::~TForm1() = default;

// Each Spec row fills one menu item and appends it to its top-level menu. top registers the
// top-level menu in MainMenu, which Click searches.
void TForm1::BuildMainMenu() {
    using H = void (TForm1::*)();
    struct Spec {
        TMenuItem* item;
        const char* name;
        const char* caption;
        H handler;
        bool enabled, visible;
        const char* shortcut;
    };
    auto fill = [](TMenuItem& top, std::initializer_list<Spec> items) {
        for (const Spec& s : items) {
            s.item->Name = s.name;
            s.item->Caption = s.caption;
            // Separators get a null handler, so Click ignores them.
            s.item->OnClick = s.handler;
            s.item->Enabled = s.enabled;
            s.item->Visible = s.visible;
            s.item->ShortCut = s.shortcut;
            top.Items.push_back(s.item);
        }
    };
    auto top = [this](TMenuItem& m, const char* name, const char* caption, bool enabled) {
        m.Name = name;
        m.Caption = caption;
        m.Enabled = enabled;
        MainMenu.push_back(&m);
    };
    // Named values, so the rows below read as enabled/visible flags.
    const bool on = true, off = false, shown = true, hidden = false;

    top(File1, "File1", "&File", on);
    fill(File1, {
        {&Createnewcasefile1, "Createnewcasefile1", "Create new case file", &TForm1::Createnewcasefile1Click, on, shown, ""},
        {&Openexistingcasefile1, "Openexistingcasefile1", "Open existing case file", &TForm1::Openexistingcasefile1Click, on, shown, ""},
        {&N1, "N1", "-", nullptr, on, shown, ""},
        {&OpenSkypeDB1, "OpenSkypeDB1", "Open Skype D&B", &TForm1::OpenSkypeDB1Click, off, hidden, ""},
        {&OpenSkypemainDB1, "OpenSkypemainDB1", "Open Skype main.DB", &TForm1::OpenSkypemainDB1Click, off, shown, ""},
        {&OpenSkypeDBBs1, "OpenSkypeDBBs1", "Open Skype &DBB's", &TForm1::OpenSkypeDBBs1Click, off, shown, ""},
        {&OpenDBfromIxxxbackup1, "OpenDBfromIxxxbackup1", "Open DB from iXxx backup", &TForm1::OpenDBfromIxxxbackup1Click, off, shown, ""},
        {&ExtractIPsfromchatsync1, "ExtractIPsfromchatsync1", "Extract IPs from chatsync", &TForm1::ExtractIPsfromchatsync1Click, off, shown, ""},
        {&N2, "N2", "-", nullptr, on, shown, ""},
        {&OpenCallmember1, "OpenCallmember1", "Open &Callmember", &TForm1::OpenCallmember1Click, on, hidden, ""},
        {&OpenUser1, "OpenUser1", "Open &User", &TForm1::OpenUser1Click, on, hidden, ""},
        {&OpenChats1, "OpenChats1", "Open C&hats", &TForm1::OpenChats1Click, on, hidden, ""},
        {&OpenMsg1, "OpenMsg1", "Open &Msg", &TForm1::OpenMsg1Click, on, hidden, ""},
        {&OpenProfile1, "OpenProfile1", "Open &Profile", &TForm1::OpenProfile1Click, on, hidden, ""},
        {&OpenSMS1, "OpenSMS1", "Open &SMS", &TForm1::OpenSMS1Click, on, hidden, ""},
        {&OpenTransfers1, "OpenTransfers1", "Open &Transfers", &TForm1::OpenTransfers1Click, on, hidden, ""},
        {&N3, "N3", "-", nullptr, on, shown, ""},
        {&SaveReports1, "SaveReports1", "Save &Reports", &TForm1::SaveReports1Click, on, hidden, ""},
        {&N4, "N4", "-", nullptr, on, shown, ""},
        {&Close1, "Close1", "&Close", &TForm1::Close1Click, on, shown, ""},
    });

    // Edit, Display, Carve and Report start disabled. Click refuses their items even when an item
    // is itself enabled, until the top menu is enabled.
    top(Edit1, "Edit1", "&Edit", off);
    fill(Edit1, {
        {&agAll1, "agAll1", "&Tag All", &TForm1::agAll1Click, on, shown, ""},
        {&Untagall1, "Untagall1", "U&ntag all", &TForm1::Untagall1Click, on, shown, ""},
        {&InvertTags1, "InvertTags1", "&Invert Tags", &TForm1::InvertTags1Click, on, hidden, ""},
        {&N5, "N5", "-", nullptr, on, shown, ""},
        {&agselected1, "agselected1", "Tag selected", &TForm1::agselected1Click, on, shown, "F6"},
        {&Untagselected1, "Untagselected1", "Untag selected", &TForm1::Untagselected1Click, on, shown, "F7"},
        {&N6, "N6", "-", nullptr, on, shown, ""},
        {&Options1, "Options1", "&Options", nullptr, on, hidden, ""},
        {&N7, "N7", "-", nullptr, on, shown, ""},
        {&Updatecolours1, "Updatecolours1", "Update colours", &TForm1::Updatecolours1Click, on, shown, ""},
    });

    top(Display1, "Display1", "Display", off);
    fill(Display1, {
        {&SetTimezone1, "SetTimezone1", "Set Timezone", &TForm1::SetTimezone1Click, on, shown, ""},
    });

    top(Carve1, "Carve1", "&Carve", off);
    fill(Carve1, {
        {&FromFile1, "FromFile1", "DBB's From &File", &TForm1::FromFile1Click, off, shown, ""},
        {&FromEVFfile1, "FromEVFfile1", "DBB's From &EVF File", &TForm1::FromEVFfile1Click, off, shown, ""},
        {&FromDisk1, "FromDisk1", "DBB's From &Disk", &TForm1::FromDisk1Click, off, shown, ""},
        {&N8, "N8", "-", nullptr, on, shown, ""},
        {&Sqliterecordsfromfile1, "Sqliterecordsfromfile1", "SQLite (db's) records from file", &TForm1::Sqliterecordsfromfile1Click, off, shown, ""},
        {&SQLitedbsfromEVFfile1, "SQLitedbsfromEVFfile1", "SQLite (db's) records from EVF file", &TForm1::SQLitedbsfromEVFfile1Click, off, shown, ""},
        {&SQLitedbsrecordsfromDisk1, "SQLitedbsrecordsfromDisk1", "SQLite (db's) records from Disk", &TForm1::SQLitedbsrecordsfromDisk1Click, off, shown, ""},
        {&autocarve, "autocarve", "Auto carve from main.db when opened", &TForm1::autocarveClick, on, shown, ""},
        {&N9, "N9", "-", nullptr, on, shown, ""},
        {&Importtabledefsfromnewdb1, "Importtabledefsfromnewdb1", "Import table defs from new .db", &TForm1::Importtabledefsfromnewdb1Click, on, shown, ""},
        {&N10, "N10", "-", nullptr, on, shown, ""},
        {&Cancel1, "Cancel1", "Cancel", &TForm1::Cancel1Click, on, shown, ""},
    });

    autocarve.Checkable = true;

    top(Report1, "Report1", "Report", off);
    fill(Report1, {
        {&GenerateReport1, "GenerateReport1", "&Generate Report", &TForm1::GenerateReport1Click, on, shown, ""},
        {&Generatecompoundreport1, "Generatecompoundreport1", "Generate timeline report", &TForm1::Generatecompoundreport1Click, on, shown, ""},
        {&ReportOptions1, "ReportOptions1", "Report &Options", &TForm1::ReportOptions1Click, on, shown, ""},
        {&N11, "N11", "-", nullptr, on, shown, ""},
        {&Sacecurrentgridasexcel1, "Sacecurrentgridasexcel1", "Save all grids as E&xcel", &TForm1::Sacecurrentgridasexcel1Click, on, shown, ""},
        {&SaveallgridsasCSV1, "SaveallgridsasCSV1", "Save all grids as CS&V", &TForm1::SaveallgridsasCSV1Click, on, shown, ""},
    });

    top(Help1, "Help1", "&Help", on);
    fill(Help1, {
        {&About1, "About1", "&About", &TForm1::About1Click, on, shown, ""},
    });
}

// ---- life cycle ----

void TForm1::FormCreate() {
    // Runs first, so that nothing after it can raise a floating-point trap.
    MaskFloatingPointExceptions();
    // The destination is made and activated before the first Log::Send, so that the start-up lines
    // reach it.
    LogDestination = std::make_unique<TLogDestination>();
    LogDestination->Activate();
    Log::Send("--------------------");
    Log::Send(NowText());
    Log::Send("Logging commenced");
    Log::Send(std::string("Version: ") + VersionBanner);
    Log::Send("Form created");
}

void TForm1::FormShow() {
    // Reset before ParseCommandLine, which may set them again from the switches.
    CommandLineJob = false;
    ExitAfterJob = false;
    ParseCommandLine();
    if (LogDestination) LogDestination->Activate();
    // Made before ReadSettings and the autocarve read below, both of which dereference Registry.
    Registry = std::make_unique<Settings>();
    LogToTable = false;
    HasOxColumns = false;
    // Both database connections use the SQLite engine linked into the program.
    LogLine("specified dll");
    Caption = VersionBanner;
    if (AboutBox) AboutBox->Version = VersionBanner;
    PC.Enabled = false;
    OldStyleCase = true;
    DateDecoder = std::make_unique<DateMod>();
    DbbRecordCount = 0;
    OwnAccountName = kDefaultOwnAccountName;
    PC.ActivePage = &AccTab;
    ColourCount = 0;
    // The colour count is reset just before the table is built.
    BuildColourTable();
    Panel1.Width = 0;
    ReadSettings();
    PB.Height = 0;
    // The check mark changes only when a stored value exists.
    if (auto v = Registry->ReadBool("autocarve")) autocarve.Checked = *v;
    CompoundTab.TabVisible = false;
    if (TZdlg) {
        // The form set loaded the table as it made the dialog (the same
        // source gives the same table): loaded again only when it is empty.
        if (TZdlg->Tztab.Rows.empty()) TZdlg->LoadTimeZones();
        // CaseBias takes the bias of whatever row is current once the local zone has been
        // selected.
        TZdlg->SelectLocalTimeZone();
        if (const TzRow* row = TZdlg->Tztab.CurrentRow()) CaseBias = row->Bias;
    }
    LogLine("init complete");
    // A command-line job runs before any case named on the command line is opened.
    if (CommandLineJob) RunCommandLineJob();
    OpenCaseFromCommandLine();
    Changed();
}

void TForm1::ReadSettings() {
    // When the settings store cannot be opened, every box keeps its default.
    if (!Registry->OpenKey(true)) {
        Log::Warning("The settings cannot be read and are not kept: " + Settings::DefaultPath());
        return;
    }
    // Without the report options only autocarve is read, and FormShow reads that one itself.
    if (!ropts) return;
    const std::pair<const char*, TCheckBox*> boxes[] = {
        {"DoContacts", &ropts->Contacts},   {"DoSMS", &ropts->SMSes},
        {"DoChats", &ropts->Chats},         {"DoTransfers", &ropts->Transfers},
        {"DoCallHistory", &ropts->CallHistory}, {"DoMessages", &ropts->Messages},
        {"DoVoicemail", &ropts->Voicemail}, {"DoChatsync", &ropts->Chatsync},
        {"JustTagged", &ropts->JustTagged},
    };
    // Only values that are present change a box.
    for (const auto& [name, box] : boxes)
        if (auto v = Registry->ReadBool(name)) box->Checked = *v;
    if (auto browser = Registry->ReadString("defaultBrowser")) ropts->Edit1 = *browser;
}

void TForm1::FormClose() {
    // The Closed flag makes shut-down run once, however often it is reached.
    if (Closed) return;
    Closed = true;
    FocusFirstRows();
    Registry.reset();
    if (LogDestination) LogDestination->Close();
}

void TForm1::Close() {
    // With a window hook set, closing goes through the window. Otherwise the form shuts down
    // directly.
    if (CloseWindow) CloseWindow();
    else FormClose();
}

// ---- messages ----

void TForm1::Dispatch(int msg, int64_t wParam, int64_t lParam) {
    // Every other message is ignored.
    if (msg == WM_SEARCHPROGRESS) ProgressMessage(wParam, lParam);
}

void TForm1::ProgressMessage(int64_t wParam, int64_t lParam) {
    // wParam 0 sets the maximum and keeps it for the text, 1 moves the bar and shows "Parsing Page
    // : n/max", and 2 shows the totals step. Any other value returns without a repaint.
    switch (wParam) {
        case 0:
            PB.Max = static_cast<int>(lParam);
            ProgressMax = static_cast<int32_t>(lParam);
            break;
        case 1:
            PB.Position = static_cast<int>(lParam);
            SB.Panels[0].Text = "Parsing Page : " + IntToStrThousands(lParam) + "/" + IntToStrThousands(ProgressMax);
            break;
        case 2:
            SB.Panels[0].Text = "Calculating record totals";
            break;
        default:
            return;
    }
    Changed();
}

// ---- commands ----

void TForm1::Click(TMenuItem& item) {
    // Separators, hidden items and disabled items do nothing.
    if (!item.Enabled || !item.Visible || !item.OnClick) return;
    // An item under a disabled top-level menu is refused as well.
    for (TMenuItem* t : MainMenu)
        for (TMenuItem* i : t->Items)
            if (i == &item && !t->Enabled) return;
    // Cancel1 is let through so it can set CancelRequested while a long loop runs.
    if (CommandRunning() && &item != &Cancel1) {
        Log::Send("TForm1 command refused while another runs: " + item.Name);
        return;
    }
    // The depth is raised before the handler runs and lowered after the catch, on every path.
    ++commandDepth_;
    Changed();
    Account.Begin(item.Name);
    // Cleared so that it holds only the first history failure of this command.
    HistoryFailure.clear();
    try {
        (this->*item.OnClick)();
        // The account is shown only when the handler returns normally. An exception is shown
        // instead by ShowException.
        ShowAccount();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        // Exceptions not derived from std::exception show empty text.
        ShowException("");
    }
    --commandDepth_;
    Changed();
}

void TForm1::ShowException(const std::string& what) {
    Log::Error("Unhandled exception: " + what);
    Ui().MessageBox(what, "Vantrelle", MB_OK);
}

bool TForm1::LogLine(const std::string& text) {
    // A failure of the log itself is swallowed, so the case history is still tried.
    try {
        Log::Send(text);
    } catch (...) {
    }
    // True when the line does not go to the case or the case took it.
    if (!LogToTable || !LogTableWriter) return true;
    std::string why;
    try {
        LogTableWriter(text);
        return true;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    const std::string failure = "the history line \"" + text + "\" could not be written to the case (" + why + ")";
    // Only the first failure of a command is kept.
    if (HistoryFailure.empty()) HistoryFailure = failure;
    // A line the case did not take fails the command that wrote it, on
    // every road.
    Account.Failed("The case's " + failure);
    // The log is tried last, and its own failure is ignored, so false is always returned.
    try {
        Log::Error("The case's history: " + failure);
    } catch (...) {
    }
    return false;
}

void TForm1::WriteHistoryLine(const std::string& text) {
    // Isolates this line's failure. Example: with an earlier failure "A" and this line failing
    // with "B", HistoryFailure ends as "A" and "B" is thrown.
    std::string earlier;
    earlier.swap(HistoryFailure);
    const bool taken = LogLine(text);
    std::string why;
    why.swap(HistoryFailure);
    HistoryFailure = earlier.empty() ? why : earlier;
    // The throw stops the caller before later steps, such as StoreCaseTimeZone and Commit in
    // ChooseTimezone.
    if (!taken) throw db::Error(why, -1);
}

void TForm1::TellExaminer(const std::string& text) {
    // The text goes to the log, the case history and the run account as a doubt.
    Log::Warning(text);
    LogLine(text);
    Account.Doubt(text);
}

void TForm1::NoteImportedInPart(const std::string& source, const std::string& why, const std::string& kind) {
    Account.ReadInPart(kind, source, why);
    LogLine(HistoryLineOf({kind, source, why}));
}

void TForm1::NoteReadWithDoubt(const std::string& source, const std::string& why) {
    Account.Doubt(why);
    LogLine(kImportedInPartLine + source + ": " + why);
}

void TForm1::NoteFoundWithoutLoss(const std::string& source, const std::string& what) {
    Log::Warning(what);
    Account.Doubt(what);
    LogLine(kFoundWithoutLossLine + source + ": " + what);
}

void TForm1::ShowAccount() {
    // A failure, and a scan that stopped, were shown by their command with
    // what the case came to; what else was not read is shown here, told as
    // for every road.
    RunAccount rest;
    // Each entry not yet shown goes into a fresh account, and Shown marks them, so each is told
    // once.
    for (const RunAccount::InPart& p : Account.NotShown()) rest.ReadInPart(p.Kind, p.Source, p.Why);
    Account.Shown();
    // No message box when nothing was read in part.
    if (rest.ReadAllWhole()) return;
    const AccountTelling told = TellAccount(rest);
    Ui().MessageBox(told.Message, told.Caption, MB_OK);
}

void TForm1::Close1Click() { Close(); }

void TForm1::About1Click() {
    if (AboutBox) Ui().ShowModal(*AboutBox);
}

void TForm1::ReportOptions1Click() {
    if (ropts) ropts->Execute();
}

void TForm1::SetTimezone1Click() { ChooseTimezone(true); }

void TForm1::ChooseTimezone(bool store) {
    // Does nothing without the dialog.
    if (!TZdlg) return;
    // A case without the marker table cannot keep a zone: the error reaches
    // the standard display and the form is not shown.
    if (Case.IsOpen()) Case.Conn.Exec("select * from vantrelle");
    // Cancel keeps CaseBias and the status text as they were.
    if (Ui().ShowModal(*TZdlg) != mrOk) return;
    const TzRow* row = TZdlg->Tztab.CurrentRow();
    if (!row) return;
    // Only the base bias is kept here; the dialog itself adds daylight saving when converting.
    CaseBias = row->Bias;
    std::string status = row->TimeZone;
    if (TZdlg->DstAdjust) status += ", DST adjusted";
    SB.Panels[1].Text = status;
    // With a case connected its marker row keeps the zone and the switch,
    // with the history line, or neither is kept.
    if (Case.IsOpen() && store) {
        Changed();
        db::Transaction tx(Case.Conn);
        // A failed history line throws before the zone is stored and before Commit.
        WriteHistoryLine("Timezone set to " + row->TimeZone);
        StoreCaseTimeZone(Case.Conn, row->key, TZdlg->DstAdjust);
        tx.Commit();
    } else {
        LogLine("Timezone set to " + row->TimeZone);
    }
    Changed();
}

// "Save all grids as Excel" / "Save all grids as CSV".
void TForm1::Sacecurrentgridasexcel1Click() { SaveAllGrids(ExportFormat::Xlsx); }
void TForm1::SaveallgridsasCSV1Click() { SaveAllGrids(ExportFormat::Csv); }

void TForm1::SaveAllGrids(ExportFormat format) {
    // The start folder is the last one saved in the settings, or SBDFolder.
    std::string start = SBDFolder;
    if (Registry && Registry->ValueExists("LastReportFolder"))
        start = Registry->ReadString("LastReportFolder").value_or(start);
    const std::optional<std::string> folder = Ui().FolderDialog("Select folder", start);
    if (!folder) return;
    // The folder is remembered before the case check, even when the export then fails.
    SBDFolder = *folder;
    if (Registry) Registry->WriteString("LastReportFolder", *folder);
    // The error reaches Click, which shows it.
    if (!Case.IsOpen()) throw std::runtime_error("No case is open");
    // Reset so an earlier Cancel does not stop this export.
    CancelRequested = 0;
    auto status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        PB.Position = 0;
        Changed();
    };
    auto progress = [this](int64_t done, int64_t total) {
        // The bar takes int, so larger counts are clamped to INT32_MAX.
        PB.Max = static_cast<int>(std::min<int64_t>(total, INT32_MAX));
        PB.Position = static_cast<int>(std::min<int64_t>(done, INT32_MAX));
        Changed();
        PumpEvents();
        // False once Cancel1 has set CancelRequested, asking the export to stop.
        return CancelRequested == 0;
    };
    try {
        // Each grid writes the rows it shows, in its order.
        ExportGridsTo(*folder, format, true, status, progress);
    } catch (const ExportCancelled&) {
        // A cancel is shown only in the status, with no message box.
        SB.Panels[0].Text = "Export cancelled";
    } catch (const std::exception& e) {
        // The status keeps the text of the grid that failed; no file of
        // this export is put in place (unless the failure was the move of
        // a complete file into place: those moved before it stay).
        Log::Error(std::string("The grids were not saved: ") + e.what());
        Ui().MessageBox(e.what(), "Error", MB_OK);
    }
    Changed();
}

GridExportSummary TForm1::ExportGridsTo(const std::string& folder, ExportFormat format, bool shownRows,
                                        const std::function<void(const std::string&)>& status,
                                        const ExportProgress& progress) {
    if (!Case.IsOpen()) throw std::runtime_error("No case is open");
    // The case's history says what became of the export, done or not; a
    // line it cannot take fails the command (the files stay: they are whole).
    const char* kind = format == ExportFormat::Xlsx ? "Excel" : "CSV";
    // A history failure becomes an ExportError naming the case file.
    auto history = [this](const std::string& line) {
        try {
            WriteHistoryLine(line);
        } catch (const std::exception& e) {
            throw ExportError(Case.Path(), std::string(e.what()) + " (the export's files are whole and in place)");
        }
    };
    GridExportSummary s;
    try {
        s = ExportGridsIntoFolder(folder, format, shownRows, status, progress);
    } catch (const ExportCancelled&) {
        // The cancel is recorded and rethrown. If the history line fails, that error replaces the
        // cancel.
        history(std::string("Export of the grids as ") + kind + " to " + folder + " cancelled: no file of it was put in place");
        throw;
    } catch (const std::exception& e) {
        // LogLine does not throw, so a history failure here cannot hide the export's own error.
        LogLine(std::string("The grids were not saved as ") + kind + " to " + folder + ": " + e.what());
        throw;
    }
    // Written only after every file is in place.
    history(std::string("Saved all grids as ") + kind + " to " + folder + " (" + IntToStrThousands(s.Rows) + " rows, " +
            std::to_string(s.Files.size()) + " files)");
    return s;
}

GridExportSummary TForm1::ExportGridsIntoFolder(const std::string& folder, ExportFormat format, bool shownRows,
                                                const std::function<void(const std::string&)>& status,
                                                const ExportProgress& progress) {
    // The folder is one more output: never the case's working names, a
    // source or a source's folder; nor may any of its files be one.
    std::vector<std::string> outputs = {folder};
    // outputs[0] is the folder, and each later entry is one grid's file, in GridExportOrder.
    for (const GridExportEntry& grid : GridExportOrder()) outputs.push_back(GridExportPath(folder, grid, format));
    // conflicts runs parallel to outputs; an empty entry means no conflict.
    const std::vector<std::string> conflicts = OutputConflicts(outputs);
    if (!conflicts[0].empty()) throw ExportError(folder, "the export folder must not be there: " + conflicts[0]);
    for (std::size_t i = 1; i < outputs.size(); ++i)
        if (!conflicts[i].empty()) throw ExportError(outputs[i], conflicts[i]);
    // The first grid file's path shows whether the folder would sit inside a report's pictures
    // folder.
    if (const std::string pictures = ReportPictures::PicturesFolderAround(outputs[1]); !pictures.empty())
        throw ExportError(folder, "the export folder would lie in " + pictures +
                                      ", a report's pictures folder: no other output goes there");
    std::string folderError;
    // Both are checked, so an existing path that is not a directory also fails.
    if (!gate::MakeFolders(folder, folderError) || !std::filesystem::is_directory(folder))
        throw ExportError(folder, "the folder cannot be made" + (folderError.empty() ? std::string() : ": " + folderError));
    // With shownRows, a grid that has a view is exported with that view's rows and order.
    // Otherwise the grid's plain spec is used.
    auto spec = [this, shownRows](const std::string& grid) {
        if (shownRows)
            for (TGridView* v : GridViews)
                if (v->GridName == grid) return CaseGridExportSpec(*v);
        return CaseGridExportSpec(grid);
    };
    return ExportCaseGrids(Case.Conn, folder, format, status, progress, spec);
}

// The automatic-carving switch: flips the check mark and stores it.
void TForm1::autocarveClick() {
    autocarve.Checked = !autocarve.Checked;
    // The switch is stored only when the settings exist.
    if (Registry) Registry->WriteBool("autocarve", autocarve.Checked);
}

// Asks the running carving loop to stop after its current block.
void TForm1::Cancel1Click() { CancelRequested = 1; }

// The command line: the program's path and folder, then the switches
// ("/S" window, "/L", the "/A" and "/a" job). Read at start-up and again by
// the .dbb folder command.
void TForm1::ParseCommandLine() {
    // Params[0] is the program's own path.
    if (Params.empty()) return;
    std::error_code ec;
    // When the absolute path cannot be made, the path is kept as given.
    std::filesystem::path exe = std::filesystem::absolute(Params[0], ec);
    ExePath = ec ? Params[0] : exe.string();
    ExeFolder = std::filesystem::path(ExePath).parent_path().string();
    // Example: "/opt/vt/vt" gives the folder "/opt/vt/" with its trailing slash.
    if (ExeFolder.empty() || ExeFolder.back() != '/') ExeFolder += '/';
    Log::Send("Cmd line parameters = " + Params[0]);
    for (size_t i = 1; i < Params.size(); ++i) Log::Send("  " + Params[i]);
    const CommandLineRequest req = ReadCommandLine(Params);
    if (req.LimitedProcessingStart) {
        LimitedProcessingStart = *req.LimitedProcessingStart;
        // The window's end is summed in 64 bits, so a large start cannot overflow.
        LogLine("  **** LIMITED PROCESSING - messages processed from " + IntToStrThousands(LimitedProcessingStart) +
                " to " + IntToStrThousands(int64_t{LimitedProcessingStart} + kLimitedProcessingWindow));
    }
    if (req.LoggingRequested) Log::Send("Logging enabled via command line");
    // The job's paths are taken as read, and FormShow runs the job.
    if (req.Job) {
        JobSourcePath = req.JobSource;
        JobCasePath = req.JobCase;
        JobReportPath = req.JobReport;
        CommandLineJob = true;
        // Set only, never cleared here; FormShow clears it before parsing.
        if (req.ExitAfterJob) ExitAfterJob = true;
    }
}

// A single parameter that is no switch is a case file to open.
void TForm1::OpenCaseFromCommandLine() {
    // The command line is read again; only a case path there opens a case.
    if (const std::optional<std::string> path = ReadCommandLine(Params).CaseToOpen) OpenCaseFile(*path);
}

// Commands that come with later work: they do nothing yet.
void TForm1::BuildColourTable() { Colours.Build(); }
void TForm1::SaveReports1Click() {}

// The hidden file commands have empty handlers.
void TForm1::OpenCallmember1Click() {}
void TForm1::OpenUser1Click() {}
void TForm1::OpenChats1Click() {}
void TForm1::OpenMsg1Click() {}
void TForm1::OpenProfile1Click() {}
void TForm1::OpenSMS1Click() {}
void TForm1::OpenTransfers1Click() {}

}  // namespace vt
