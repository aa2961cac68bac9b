// TForm1: the main form's state and command logic. Every menu command is a
// handler here; the Qt main window (ui/MainWindow) shows the state below
// (menus, status bar SB, progress bar PB, page control PC, caption) and calls
// the handlers, and holds no logic of its own. Questions to the user go
// through vt::Ui(), so every handler runs without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "acquisition/DbbImport.h"
#include "app/CaseFile.h"
#include "app/CaseLock.h"
#include "app/ColourUpdate.h"
#include "app/CommandLine.h"
#include "app/FormControls.h"
#include "app/GridViews.h"
#include "app/LogDestination.h"
#include "app/MessageLoader.h"
#include "app/RunAccount.h"
#include "app/TableBrowseGrid.h"
#include "app/msgstruct.h"
#include "acquisition/MainDbRecovery.h"
#include "acquisition/SkypeImport.h"
#include "evidence/blockdev.h"
#include "platform/db.h"
#include "platform/UiHost.h"
#include "platform/qtcore/Settings.h"
#include "reports/GridExport.h"
#include "reports/HtmlWriter.h"
#include "reports/MessageParticipants.h"
#include "util/Datemod.h"
#include "util/ParticipantColours.h"

namespace vt {

struct SqliteCarveRun;
struct CarveScanReport;

class Tropts;
enum class ExportFormat;
class TAboutBox;
class TDelForm;
class TTZdlg;

class TForm1 {
public:
    TForm1();
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // ---- the other forms (owned by the program's form set) ----
    Tropts* ropts = nullptr;
    TAboutBox* AboutBox = nullptr;
    TDelForm* DelForm = nullptr;
    TTZdlg* TZdlg = nullptr;

    // ---- life cycle ----
    void FormCreate();
    void FormShow();
    void FormClose();
    // Window messages: WM_SEARCHPROGRESS goes to ProgressMessage, the rest
    // change nothing. Installed as the UI host's message sink.
    void Dispatch(int msg, int64_t wParam, int64_t lParam);
    void ProgressMessage(int64_t wParam, int64_t lParam);

    // Runs a menu item's handler as the user's click does: a command that
    // is disabled or hidden does nothing; while a command runs only "Cancel"
    // may start; an exception that escapes the handler is shown and the
    // program goes on.
    void Click(TMenuItem& item);
    bool CommandRunning() const { return commandDepth_ > 0; }
    // The program's standard display of an escaped exception.
    void ShowException(const std::string& what);

    // Closes the main window (the window's close ends in FormClose).
    void Close();
    bool Closed = false;
    // Set by the window: asks it to close. Without one, Close runs FormClose.
    std::function<void()> CloseWindow;
    // Set by the window: the form's display state changed.
    std::function<void()> OnChange;
    void Changed() { if (OnChange) OnChange(); }

    // Lines that belong to the case's own history: to the diagnostic log and,
    // once a case is connected, to its table Logs. Never throws. False when
    // the case's history did not take the line: the reason is then an error
    // of the diagnostic log (standard error of the command-line tools) and
    // kept in HistoryFailure, and a command holding a whole write of the
    // case (WholeCaseWrite) keeps nothing of its change.
    bool LogLine(const std::string& text);
    // LogLine for a change that writes its line in its own transaction:
    // throws db::Error with the reason when the case does not take it.
    void WriteHistoryLine(const std::string& text);
    // The first history line the case did not take since the outermost
    // whole write began, with the reason; "" when every line was taken.
    std::string HistoryFailure;
    // The account of the command that runs (app/RunAccount): begun by
    // Click, the unattended job and each harness command; every road notes
    // in it what it read whole, in part, passed over, wrote and what failed.
    // TellAccount turns it into the exit status, standard error, the
    // history's lines and the window's message.
    RunAccount Account;
    // What the examiner must know of a source that does not change what was
    // read (a doubt of the account): a warning in the diagnostic log, a
    // line of the case's history, and a line of standard error where the
    // account is told.
    void TellExaminer(const std::string& text);
    // Notes in the account that source (a kind of source: "main.db", ".dbb
    // folder", "image") was read in part and why, and writes its line of the
    // case history (kImportedInPartLine, in the command's own transaction):
    // every later report of the case says so on its first page.
    void NoteImportedInPart(const std::string& source, const std::string& why, const std::string& kind = "source");
    // What a recovery read but could not keep (rows the working tables
    // refuse): on standard error, in the history and on the report's first
    // page, where the readings in part are; the run's exit status stands.
    void NoteReadWithDoubt(const std::string& source, const std::string& why);
    // What a source holds that costs no row and puts none in doubt (a
    // damaged index, pages an unfinished transaction left unused): a warning
    // on standard error, a line in the history, on the report's first page;
    // the run's exit status unchanged.
    void NoteFoundWithoutLoss(const std::string& source, const std::string& what);
    // The window's telling of the account after a menu command: the
    // examiner sees what was not read (a message box).
    void ShowAccount();
    // Appends one row to the case's Logs table; set by the case database.
    std::function<void(const std::string& text)> LogTableWriter;

    // The create/open case-file dialog, starting in the remembered folder.
    FileDialogRequest CaseFileDialog(const std::string& title) const;

    // ---- menu handlers ----
    void Createnewcasefile1Click();
    void Openexistingcasefile1Click();
    void OpenSkypeDB1Click();
    void OpenSkypemainDB1Click();
    void OpenSkypeDBBs1Click();
    void OpenDBfromIxxxbackup1Click();
    void ExtractIPsfromchatsync1Click();
    void OpenCallmember1Click();
    void OpenUser1Click();
    void OpenChats1Click();
    void OpenMsg1Click();
    void OpenProfile1Click();
    void OpenSMS1Click();
    void OpenTransfers1Click();
    void SaveReports1Click();
    void Close1Click();
    void agAll1Click();
    void Untagall1Click();
    void InvertTags1Click();
    void agselected1Click();
    void Untagselected1Click();
    void Updatecolours1Click();
    void SetTimezone1Click();
    // The time-zone form: the chosen zone is shown and used; store keeps it
    // in the open case's marker row (the menu command and a new case do,
    // an opened case whose stored key is unknown here does not).
    void ChooseTimezone(bool store);
    void FromFile1Click();
    void FromEVFfile1Click();
    void FromDisk1Click();
    void Sqliterecordsfromfile1Click();
    void SQLitedbsfromEVFfile1Click();
    void SQLitedbsrecordsfromDisk1Click();
    void autocarveClick();
    void Importtabledefsfromnewdb1Click();
    void Cancel1Click();
    void GenerateReport1Click();
    void Generatecompoundreport1Click();
    void ReportOptions1Click();
    void Sacecurrentgridasexcel1Click();
    void SaveallgridsasCSV1Click();
    void About1Click();

    // ---- SQLite record carving (app/CarveCommands.cpp) ----
    // Carves SourceDevice from offset 0 to its end into the open case:
    // candidate pages every step bytes (a page that matched is passed over
    // whole), or only pageLength-byte pages at pageOffsets when given,
    // progress in PB and panel 0, Cancel at the end of a block, clean-up of
    // carved duplicates at the end. Returns false when the scan stopped
    // early or an error ended the run: the examiner has been told (message
    // box, log) and LastCarveError says why; what was carved stays.
    bool SearchForSqlite(int32_t step, std::vector<int64_t> pageOffsets = {}, int32_t pageLength = 0);
    // The automatic run after "Open Skype main.DB": when the autocarve item
    // is checked, carves the evidence file at path (step 512) and then the
    // page images of its "-journal" (when one exists) where they lie. Does
    // nothing otherwise.
    // Returns false when a run did not go through (see SearchForSqlite).
    bool AutoCarve(const std::string& evidencePath);
    // Results of the last SearchForSqlite run; LastCarveError is "" when it
    // went through.
    int64_t LastCarved = 0, LastCarveFailed = 0, LastCarveRemoved = 0;
    std::string LastCarveError;
    // A carve since this was cleared kept nothing (the run broke, or the
    // case could not take it).
    bool LastCarveBroke = false;
    // Set by DoTheDB: the automatic carve after its import did not go through.
    bool LastAutoCarveFailed = false;

    // ---- steps of the start-up that other commands own ----
    void ParseCommandLine();
    // The unattended job ("/A" or "/a" with source, case and report): every
    // question answered without a person, "1" on standard output after a
    // written report, the reason on standard error otherwise. A failed job,
    // and "/a" after any job, end the process (exit 1 or 0) through
    // ExitProcess once the case, the log and the streams are closed.
    void RunCommandLineJob();
    // Ends the process with the code; the job has closed and flushed what it
    // must before. Tests replace it (it may return).
    std::function<void(int exitCode)> ExitProcess;
    // What the last unattended job came to.
    UnattendedJobResult JobResult;
    // The job's case (app/CaseLifecycle.cpp): built as "<path>.incomplete"
    // (building) under the job's lock on path, put in place over path once
    // complete, or removed when the job did not get through. False with the
    // reason in detail where a message box does not give it.
    bool BuildJobCase(const std::string& path, std::string& building, std::string& detail);
    // The case BuildJobCase is building ("" when none): it had no case
    // before it, so a command that fails on it says nothing of "as it was".
    std::string CaseBeingBuilt;
    bool PutJobCaseInPlace(const std::string& building, const std::string& path, std::string& detail);
    void DropUnfinishedJobCase(const std::string& building);
    void OpenCaseFromCommandLine();
    void BuildColourTable();
    void FocusFirstRows();

    // ---- display state ----
    std::string Caption = "Vantrelle";
    TStatusBar SB;
    TProgressBar PB;
    TPageControl PC;
    TPanel Panel1;
    TTabSheet AccTab{"AccTab", "Accounts"}, ContactsTab{"ContactsTab", "Contacts"}, ChatsTab{"ChatsTab", "Chats"},
        MessagesTab{"MessagesTab", "Messages"}, SmsTab{"SmsTab", "SMS"}, TransfersTab{"TransfersTab", "Transfers"},
        CallHistoryTab{"CallHistoryTab", "Call History"}, VoicemailTab{"VoicemailTab", "Voicemail"},
        ChatsyncTab{"ChatsyncTab", "Chatsync IPs"}, CompoundTab{"CompoundTab", "Compound report"},
        LogTab{"LogTab", "Log"};

    // ---- grids (GridHandlers.cpp): one view per tab, in tab order ----
    TGridView AccountsV, ContactsV, ChatsV, MessagesV, SmsV, TransfersV, CallHistoryV, VoicemailV, ChatsyncV,
        CompoundV, cxGrid1DBTableView1;
    std::vector<TGridView*> GridViews;
    // The picture controls of Panel1: cxDBImage2 (accounts) above cxDBImage1
    // (contacts), each showing the Image of its view's focused row.
    TDBImage cxDBImage1, cxDBImage2;
    // The Chats view's pop-up menu with the conversation filter.
    TMenuItem ChatPopup, Showjustselectedchat1;
    // The view on a tab (null for none) and on the active tab.
    TGridView* ViewForTab(const TTabSheet* tab);
    TGridView* ActiveView() { return ViewForTab(PC.ActivePage); }
    // The examiner changes the tab: PCPageChanging, the change, PCChange.
    void SelectPage(TTabSheet* tab);
    // Sorts a view by a column header (add: Shift held), with the window busy.
    void SortGrid(TGridView& view, TGridColumn& column, TSortOrder order, bool add = false);
    // Clears a view's filter (the filter box's clear button).
    void ClearGridFilter(TGridView& view);
    // The tag check box of a row was clicked: the row's tag is written at once.
    void GridTagEdited(TGridView& view, int64_t row, int value);
    // Whether reports take tagged rows only (the report options' JustTagged).
    bool JustTagged() const;

    // Display-text, data-text and hint handlers.
    void SmsVTimeGetDisplayText(TGridColumn& column, int64_t row, std::string& text);
    void MessagesVTimeGetCellHint(TGridColumn& column, int64_t row, std::string& hint);
    void MessagesVMessageGetDisplayText(TGridColumn& column, int64_t row, std::string& text);
    void MessagesVStatusGetDisplayText(TGridColumn& column, int64_t row, std::string& text);
    void ContactsVisblockedGetDisplayText(TGridColumn& column, int64_t row, std::string& text);
    void MessagesVDialogPartnerGetDataText(TGridColumn& column, int64_t row, std::string& text);
    // Participant cells.
    void ContactsVSkypeNameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    void MessagesVAuthorCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    void ChatsVDialogPartnerCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    void TransfersVPartnerSkypeNameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    void CallHistoryVIdentityCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    void ChatsyncVusernameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);
    // Page control, picture panel, conversation filter.
    void PCPageChanging(bool& allowChange);
    void PCChange();
    void DoImageStuff(bool account);
    void AccountsVCellClick(int64_t row);
    void AccountsVKeyUp(int key);
    void ContactsVCellClick(int64_t row);
    void ContactsVKeyUp(int key);
    void Showjustselectedchat1Click();
    // Key-down handlers: Space toggles the focused row's tag.
    void ContactsVKeyDown(TGridView& view, int key, int shift);
    void MessagesVKeyDown(TGridView& view, int key, int shift);
    void ChatsVKeyDown(TGridView& view, int key, int shift);
    void SmsVKeyDown(TGridView& view, int key, int shift);
    void TransfersVKeyDown(TGridView& view, int key, int shift);
    void CallHistoryVKeyDown(TGridView& view, int key, int shift);
    void VoicemailVKeyDown(TGridView& view, int key, int shift);
    void ChatsyncVKeyDown(TGridView& view, int key, int shift);
    void AccountsVKeyDown(TGridView& view, int key, int shift);
    // Tagging and colours.
    void SetTagOnActiveTable(int value);
    void SetTagOnSelected(int value);
    void UpdateColours();
    // What the last "Update colours" wrote; empty when it failed.
    std::optional<ColourUpdateResult> LastColourUpdate;
    // A change of the case from the Edit menu as one whole write: the
    // rows change and change writes their history line, all kept or
    // nothing (the examiner told, LastChangeError says why); view is
    // shown again either way.
    bool ChangeCaseWhole(const std::string& what, TGridView& view, const std::function<void()>& change);
    std::string LastChangeError;

    // ---- main menu ----
    std::vector<TMenuItem*> MainMenu;  // top-level items in order
    TMenuItem File1, Createnewcasefile1, Openexistingcasefile1, N1, OpenSkypeDB1, OpenSkypemainDB1,
        OpenSkypeDBBs1, OpenDBfromIxxxbackup1, ExtractIPsfromchatsync1, N2, OpenCallmember1, OpenUser1,
        OpenChats1, OpenMsg1, OpenProfile1, OpenSMS1, OpenTransfers1, N3, SaveReports1, N4, Close1;
    TMenuItem Edit1, agAll1, Untagall1, InvertTags1, N5, agselected1, Untagselected1, N6, Options1, N7,
        Updatecolours1;
    TMenuItem Display1, SetTimezone1;
    TMenuItem Carve1, FromFile1, FromEVFfile1, FromDisk1, N8, Sqliterecordsfromfile1, SQLitedbsfromEVFfile1,
        SQLitedbsrecordsfromDisk1, autocarve, N9, Importtabledefsfromnewdb1, N10, Cancel1;
    TMenuItem Report1, GenerateReport1, Generatecompoundreport1, ReportOptions1, N11,
        Sacecurrentgridasexcel1, SaveallgridsasCSV1;
    TMenuItem Help1, About1;

    // ---- state shared by the commands ----
    std::vector<std::string> Params;  // the command line; [0] is the program
    std::unique_ptr<DateMod> DateDecoder;
    int32_t DbbRecordCount = 0;
    int32_t ColourCount = 0;  // named entries of Colours (mirrors Colours.Count())
    // The participant colour table (ColourTable): importers name entries
    // through AssignColour and look names up with ColourForName.
    ParticipantColours Colours;
    TColor ColourForName(const std::string& name) const { return Colours.ColourForName(name); }
    TColor AssignColour(const std::string& name) {
        const TColor c = Colours.Assign(name);
        ColourCount = Colours.Count();
        return c;
    }
    std::string ExePath, ExeFolder;
    std::string ReportFolder, BrowserPath;
    bool LogToTable = false;
    std::unique_ptr<TLogDestination> LogDestination;
    bool ExitAfterJob = false, CommandLineJob = false;
    std::string JobSourcePath, JobCasePath, JobReportPath;
    uint8_t CancelRequested = 0;
    std::unique_ptr<BlockDev> SourceDevice;
    bool HasOxColumns = false;
    std::string OwnAccountName;
    std::unique_ptr<Settings> Registry;
    // The chat-message window of the .dbb import ("/S n": slots n x 500000
    // onwards, 500000 of them); without "/S" (start -1) every slot is read.
    DbbMessageWindow LimitedProcessing;
    int64_t& LimitedProcessingStart = LimitedProcessing.Start;
    int64_t& LimitedProcessingDone = LimitedProcessing.Done;
    int64_t& LimitedProcessingSkipped = LimitedProcessing.Skipped;
    // The folder the folder dialog SBD last stood in.
    std::string SBDFolder;
    int32_t ProgressMax = 0;
    int32_t CaseBias = 0;
    bool OldStyleCase = true;
    bool CaseFileReplaced = false;

    // ---- the case database ----
    CaseFile Case;  // the case connection (UniConnection1) and its tables
    MessageLoader Loader{Case.Conn};
    std::vector<msgstruct> PendingMessages;  // queue of the bulk loader
    // The lock of the open case, and the one the unattended job holds on
    // the case it builds under a temporary name.
    std::unique_ptr<CaseLock> CaseHold, JobCaseHold;
    // The lock of a case about to be created or opened at path: the one
    // held already (moved into fresh), else a new one in fresh. False, with
    // the reason in error (CaseLock::kInUse: another program holds it).
    // A lock taken anew removes what a killed holder left beside the case;
    // with leftLater given, the caller does that (RemoveLeftImportCopies)
    // once the case's recorded sources are known, and leftLater says whether.
    bool LockCase(const std::string& path, std::unique_ptr<CaseLock>& fresh, std::string& error,
                  bool* leftLater = nullptr);
    // Pause after an existing case file was deleted, before the new one is made.
    int ReplaceDelayMs = 1000;
    bool GridsConnected = false;
    // Set by the window: bind and unbind its grids.
    std::function<void()> OnConnectGrids, OnDisconnectGrids;

    // Creates a new case at path and makes it the open case. An existing
    // file is replaced when it is a case database or when the examiner
    // confirmed the replacement; otherwise nothing changes. False when no
    // case was created.
    // madeEmpty: the caller has just made path, empty, for this case (it is
    // no file to replace).
    bool CreateCaseFile(const std::string& path, bool replaceConfirmed = false, bool madeEmpty = false);
    // While the job builds its case aside: the case's own name, which the
    // history names.
    std::string JobCaseName;
    // CreateCaseFile over an existing case: the new case built beside it
    // and put in its place once made (lock: the lock of path, when held).
    bool ReplaceCaseFile(const std::string& path, std::unique_ptr<CaseLock> lock);
    // When opening a case looks for damage (PRAGMA quick_check):
    enum class CaseCheck {
        OnOpen,  // before the case is shown; a finding is a warning at once
        Beside,  // while a command that only reads the case runs; a finding
                 // is a warning from TellCaseDamage
        Skip,    // the case was just built by this program
    };
    // Opens an existing case; false (and no case open) when it fails.
    bool OpenCaseFile(const std::string& path, CaseCheck check = CaseCheck::OnOpen);
    // Waits for the check started beside the open case and warns once when
    // it found damage.
    void TellCaseDamage();
    // The damage warning (log line and message box); nothing when damage is "".
    void WarnCaseDamage(const std::string& path, const std::string& damage);
    void CreateCaseTables();
    void UpgradeCaseTables();
    void AlterTable(const std::string& table, const std::string& column, const std::string& type);
    void ConnectCaseTables();
    void ConnectGrids();
    void DisconnectGrids();
    // Writes PendingMessages into Messages; returns the rows written.
    int64_t LoaderPutData();

    // ---- .dbb files ----
    // Imports every .dbb file of folder into the open case (the table kinds,
    // then the chat messages through the loader). False when no case is
    // open, the folder cannot be read or holds no .dbb file.
    bool ImportDbbFolder(const std::string& folder);
    // "Open Skype DBB's" after the folder was chosen: window counters reset,
    // command line read again, folder remembered, import, menus and status.
    bool RunDbbFolderImport(const std::string& folder);
    // Carves SourceDevice for .dbb records into the case; sourceName is
    // stored as the rows' source. False when the run failed.
    bool CarveDbbRecords(const std::string& sourceName = "");
    // Rows the last .dbb import or carve wrote, per case table.
    std::map<std::string, int64_t> DbbRowsWritten;
    // The files of the last .dbb folder import that could not be read
    // ("N files could not be read: ..."; "" when every file was read): the
    // import is incomplete.
    std::string DbbIncomplete;
    // Why the last .dbb folder import read nothing ("" when it read files).
    std::string DbbFailure;
    // What the last .dbb folder import read but tells all the same (a file
    // cut inside its last record, names passed over as links); "" when none.
    std::string DbbWarnings;
    // No case open: the case closed, its menus and commands off.
    void ResetCaseWorkspace();

    // ---- main.db import ----
    // The database being imported (UniConnection2): a main.db opened
    // read-only and immutable, or a recovery's working database.
    db::Connection SourceConn;
    // The template store (tables apps, databases, tables, columns), opened
    // on first use at TemplateStorePath(); null (logged) when it cannot be
    // opened. Give it to a table as TsqlTable::TemplateSet.
    db::Connection* TemplateStore();
    db::Connection TemplateConn;
    // Imports the database at path into the open case (the nine importers
    // in order), then carves evidencePath (path when empty) with AutoCarve
    // when automatic carving is on. False when the source could not be read, an importer
    // failed as a whole or the case could not be written: then every table of the case
    // is as it was (see WholeCaseWrite) and ImportError says why and what was checked.
    bool DoTheDB(const std::string& path, const std::string& evidencePath = "");
    // Runs a SQLite carve into the open case as one whole write: what it
    // carved is kept, also when its source stopped the scan (told), and
    // nothing when the case could not take it or the run broke (run.Error
    // says why, run.Carved is 0, CaseAfterFailure what the check found).
    // complete: what CarveSqliteRecords returned.
    bool CarveIntoCase(SqliteCarveRun& run, const std::string& what, bool& complete);
    // Notes in the account what a carve of dev did not search: the scan's
    // stop (stopped, "" when it ran to the end), unreadable parts the reads
    // met, missing, cut or foreign segments of the set.
    void NoteSourceNotRead(BlockDev& dev, const CarveScanReport& run, const std::string& stopped);
    // DoTheDB's reading and writing, inside the whole transaction DoTheDB holds.
    bool ImportIntoCase(const std::string& path, const std::string& evidencePath);
    // What the check after the last rolled-back command found of the case
    // (kAsItWasText or what differs; "" for a case this run was building).
    std::string CaseAfterFailure;
    // Why the last import could not write the case file (disk full, file
    // too large, I/O error): "" when it could. Such an import has failed,
    // whatever rows it wrote; what was committed before stays.
    std::string CaseWriteFailure;
    // Starts a command that writes the case: no write failure noted yet.
    void BeginCaseWrites();
    // False (CaseWriteFailure set, logged) when a write to the case failed
    // since BeginCaseWrites.
    bool CaseWritesSucceeded();
    // The results of the last DoTheDB, one per importer in order.
    std::vector<SkypeImportResult> LastImport;
    // Why the last DoTheDB failed as a whole ("" after a good import).
    std::string ImportError;
    // What the last DoTheDB could not read of a source it imported
    // (commits of a damaged write-ahead log): "" when it read it whole.
    std::string ImportIncomplete;
    // Every source file or folder this program has read evidence from; no
    // output (report, timeline, working copy) may write over one of them or
    // the files beside them that are read too.
    std::vector<std::string> SourcesRead;
    // Adds path to SourcesRead and names it in the case's history, so that
    // later runs on the case keep their outputs off it too.
    void NoteSourceRead(const std::string& path);
    // The one step of every road before it reads a source into the open
    // case: refuses a source the case (or the case the job builds) lies over
    // or inside (the examiner is told, SourceError says why, false), else
    // notes every file the source reads (dev's files when given: each
    // segment of a split image or an EWF set) as NoteSourceRead does; with
    // note false only the check is made (the caller notes what it read).
    bool TakeSource(const std::string& source, const BlockDev* dev = nullptr, bool note = true);
    std::string SourceError;
    // Why path may not be written as an output: it is the open case (or its
    // working files), a source read by this run or recorded by the case (or
    // its "-journal"/"-wal"), or lies in a source folder. "" when it may.
    std::string OutputConflict(const std::string& path);
    // The same for several paths at once (the case's records read once):
    // one reason per path, "" where it may be written.
    std::vector<std::string> OutputConflicts(const std::vector<std::string>& paths);
    // The grids of the open case to folder (made when missing), one file
    // each: the rows each grid shows (shownRows) or every row of its table.
    // The folder and every file are held to OutputConflict first. Throws
    // ExportError (a refusal among them), ExportCancelled or db::Error.
    // Its history line, done, cancelled or failed, goes into the case.
    GridExportSummary ExportGridsTo(const std::string& folder, ExportFormat format, bool shownRows,
                                    const std::function<void(const std::string&)>& status = {},
                                    const ExportProgress& progress = {});
    GridExportSummary ExportGridsIntoFolder(const std::string& folder, ExportFormat format, bool shownRows,
                                            const std::function<void(const std::string&)>& status,
                                            const ExportProgress& progress);
    // What the importers are given: the two connections, the colours, the
    // status bar, progress bar and case log of this form.
    SkypeImportContext ImportContext();
    void ImportContacts();
    void ImportAccounts();
    void ImportChats();
    void BuildParticipantList();
    void ImportMessages();
    void ImportSms();
    void ImportTransfers();
    void ImportCallHistory();
    void ImportVoicemail();
    // ---- "Open Skype main.DB" and iPhone backups (app/MainDbOpen.cpp) ----
    // The recovery of the last "Open Skype main.DB" (its page reader,
    // schema model, searcher with their evidence sources, and working
    // database). A new run replaces it; nothing of it is reused.
    std::unique_ptr<MainDbRecovery> Recovery;
    // The command after its dialog: the recovery of path into
    // "<name>.temp" in the case folder, then the import of that working
    // database with each row's offset and source. False (the case as it
    // was, the examiner told) when either fails.
    bool OpenSkypeMainDb(const std::string& path);
    // The journal view was chosen beforehand (a harness's --journal): a
    // journal beside the file that cannot be read fails the command rather
    // than being a warning.
    bool RequireJournal = false;
    // ---- the recovered tables in grids (app/RecoveredTables.cpp) ----
    // One grid per table of the last recovery that has a working table,
    // then the window shows them (ShowTableGrids). No menu item opens them:
    // the examiner reads the recovered rows in the case grids; this is the
    // owner a recovery table's grid is shown in when a caller gives one.
    void ShowRecoveredTables();
    std::vector<std::unique_ptr<TableBrowseGrid>> TableGrids;
    // Set by the window: show TableGrids; let go of them (called before
    // they are destroyed, when a new recovery replaces the last one).
    std::function<void()> ShowTableGrids;
    std::function<void()> ReleaseTableGrids;
    // Makes TableGrids afresh from Recovery; the number of grids.
    std::size_t MakeTableGrids();
    // The window lets go of the grids, then they go.
    void DropTableGrids();
    // A grid's popup item, run as a command: refused while another command
    // runs, an escaped exception shown, the window busy meanwhile.
    TableBrowseGrid::Result RunTableGridItem(TableBrowseGrid& grid, TableMenuAction action,
                                             const std::vector<int64_t>& selectedRows, int64_t currentRow);
    // The iPhone backup locator after its dialog: imports the first Skype
    // database among the folder's files. False when none was found.
    bool ScanBackupFolder(const std::string& folder);
    // "Extract IPs from chatsync" after its folder dialog: every subfolder's
    // files into decodedchatsync (created when missing), colours from
    // ColourForName. Returns the rows written; -1 when no case is open or
    // the extraction failed (the case then keeps what it had).
    int64_t ExtractChatsyncIps(const std::string& folder);
    // Why the last chatsync extraction is incomplete ("" when every file was read).
    std::string ChatsyncIncomplete;
    bool IsSkypeMainDb(const std::string& path);
    // The folder LastDbSource keeps for a chosen file: its folder without
    // the final separator ("/" stays "/"); "" for a bare file name.
    static std::string SourceFolderOf(const std::string& path);

    // ---- reports (app/CaseReport.cpp) ----
    // The report file being written (case report or timeline); closed
    // between runs.
    HtmlWriter ReportFile;
    // The date text of a report's head; unset means the local time now
    // (tests fix it).
    std::function<std::string()> ReportDateText;
    // Why the last report could not be written or is incomplete ("" when
    // it was written whole).
    std::string ReportError;
    // Why the last report failed, without its name (the job names it).
    std::string ReportFailure;
    // Whether the last report run created its file.
    bool ReportCreated = false;
    // The order clause of a grid view's sort for the report's statements
    // (" order by  Time ASC"), "" when the grid is not sorted.
    std::string ReportOrderClause(std::string_view view) const;
    // The save dialog of the report commands: starts in the remembered
    // report folder (else the home folder) with "report.htm" proposed;
    // remembers the chosen folder. Nothing when the examiner cancels.
    std::optional<std::string> AskReportPath();
    // Sets ReportFolder and creates path as a new, empty report file (with
    // its own pictures folder for the case report). False (the examiner
    // told, ReportError set) when it cannot be created.
    bool OpenReportFile(const std::string& path, bool withPictures = false);
    // The page frame every report shares.
    void ReportHeader();
    void ReportFooter();
    ReportHeadInfo CurrentReportHead();
    // BrowserPath from the settings (defaultBrowser), else the desktop's
    // opener; then the finished report opened in it (argument vector, no
    // shell; xdg-open when the browser does not start).
    void OpenReportInBrowser(const std::string& path);
    // Writes the case report to path with the sections the report options
    // choose. True when the whole report was written; false when the file
    // could not be created (message given) or a section failed (logged; the
    // tail is still written). ReportError says why.
    bool WriteReport(const std::string& path);
    // The timeline (app/TimelineCommand.cpp). RebuildCompound fills the table
    // Compound from the sources the report options choose (DropCompound
    // first); ReportCompound appends its page table to ReportFile;
    // WriteTimeline writes the whole page to path, like WriteReport.
    int64_t RebuildCompound();
    void ReportCompound();
    bool WriteTimeline(const std::string& path);
    // The timeline command after its options: Compound rebuilt and the page
    // written to the path askPath gives (none: no page), as one whole write
    // of the case. False (ReportError says why, the case as it was) when
    // the rebuild, the page or the case failed.
    bool MakeTimeline(const std::function<std::optional<std::string>()>& askPath);
    int64_t LastTimelineEvents = 0;

private:
    int commandDepth_ = 0;
    // The messages grid's participants texts, one look-up per conversation.
    MessageParticipants participants_{Case.Conn};
    void CreateGridViews();
    void ToggleTagOfFocusedRow(TGridView& view);
    void PaintParticipantCell(TGridView& view, TCellCanvas& canvas, int64_t row, const char* colourField);
    void ReportGridFailure(const std::string& what, const std::exception& e);
    // Both "Save all grids" commands: ask the folder, write every grid.
    void SaveAllGrids(ExportFormat format);
    void BuildMainMenu();
    void ReadSettings();
};

// The default Skype account name of the account owner for .dbb chat messages.
inline constexpr const char* kDefaultOwnAccountName = "owner";

}  // namespace vt
