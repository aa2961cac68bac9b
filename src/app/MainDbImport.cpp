// The main form's Skype main.db import: the hidden "Open Skype D&B" command
// and the import driver DoTheDB that the main.db, iPhone backup and
// unattended roads share.
#include <filesystem>
#include <iostream>

#include "app/Unit1.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/AtScopeExit.h"

namespace vt {

namespace {

const char* const kMainDbFilter = "Skype DB files|main.db|All Files|*.*";

// A write-ahead log beside a source holds committed records that the file
// itself may not have yet, and the read-only, immutable open of evidence
// never looks at it. Such a source is read through a copy of the file and
// its log in the case's folder; the copy is removed after the import.
// Returns the copy's path, or "" when there is no log or no copy could be made.
std::string CopyWithWriteAheadLog(const std::string& source, const std::string& casePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string wal = TForm1::WriteAheadLogBeside(source);
    if (wal.empty()) return "";
    fs::path folder = fs::path(casePath).parent_path();
    if (folder.empty()) folder = ".";
    const std::string copy = (folder / (fs::path(source).filename().string() + ".wal-import")).string();
    for (const char* end : {"", "-wal", "-shm", "-journal"}) fs::remove(copy + end, ec);
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy_file(wal, copy + "-wal", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Log::Warning("TForm1::DoTheDB no copy of " + source + " and its log: " + ec.message());
        for (const char* end : {"", "-wal"}) fs::remove(copy + end, ec);
        return "";
    }
    return copy;
}

void RemoveCopy(const std::string& copy) {
    std::error_code ec;
    for (const char* end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(copy + end, ec);
}

}  // namespace

std::string TForm1::SourceFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TForm1::WriteAheadLogBeside(const std::string& path) {
    const std::string wal = path + "-wal";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(wal, ec) || std::filesystem::file_size(wal, ec) == 0 || ec) return "";
    return wal;
}

SkypeImportContext TForm1::ImportContext() {
    SkypeImportContext ctx{SourceConn, Case.Conn, Colours};
    ctx.HasOxColumns = HasOxColumns;
    ctx.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    ctx.Progress = [this](int64_t position, int64_t maximum) {
        if (maximum >= 0) PB.Max = static_cast<int>(maximum);
        PB.Position = static_cast<int>(position);
    };
    ctx.LogLine = [this](const std::string& text) { LogLine(text); };
    return ctx;
}

namespace {
template <SkypeImportResult (*Importer)(SkypeImportContext&)>
void RunOne(TForm1& f) {
    SkypeImportContext ctx = f.ImportContext();
    f.LastImport.push_back(Importer(ctx));
    f.ColourCount = f.Colours.Count();
}
}  // namespace

void TForm1::ImportContacts() { RunOne<vt::ImportContacts>(*this); }
void TForm1::ImportAccounts() { RunOne<vt::ImportAccounts>(*this); }
void TForm1::ImportChats() { RunOne<vt::ImportChats>(*this); }
void TForm1::BuildParticipantList() { RunOne<vt::BuildParticipantList>(*this); }
void TForm1::ImportMessages() { RunOne<vt::ImportMessages>(*this); }
void TForm1::ImportSms() { RunOne<vt::ImportSms>(*this); }
void TForm1::ImportTransfers() { RunOne<vt::ImportTransfers>(*this); }
void TForm1::ImportCallHistory() { RunOne<vt::ImportCallHistory>(*this); }
void TForm1::ImportVoicemail() { RunOne<vt::ImportVoicemail>(*this); }

void TForm1::OpenSkypeDB1Click() {
    FileDialogRequest req;
    req.Title = "Open Skype D&B";
    req.Filter = kMainDbFilter;
    if (Registry) {
        if (auto dir = Registry->ReadString("LastDbSource")) req.InitialDir = *dir;
    }
    std::optional<std::string> chosen = Ui().OpenFileDialog(req);
    if (!chosen || chosen->empty()) return;
    SourceConn.Close();
    if (!DoTheDB(*chosen)) {
        std::string failed;
        for (const SkypeImportResult& r : LastImport)
            if (r.Failed) failed += (failed.empty() ? "" : ", ") + r.CaseTable;
        Ui().MessageBox("The import of " + *chosen + " did not complete" +
                            (failed.empty() ? std::string(": the file could not be read as a database")
                                            : ". Not imported: " + failed),
                        "Error", MB_OK);
    }
    for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
        m->Enabled = false;
    Changed();
}

void TForm1::BeginCaseWrites() {
    CaseWriteFailure.clear();
    if (Case.IsOpen()) Case.Conn.ClearStorageFailure();
}

bool TForm1::CaseWritesSucceeded() {
    if (!CaseWriteFailure.empty()) return false;
    const std::string failure = Case.IsOpen() ? Case.Conn.StorageFailure() : std::string();
    if (failure.empty()) return true;
    CaseWriteFailure = "the case file " + Case.Path() + " could not be written (" + failure + ")";
    Log::Error("TForm1 " + CaseWriteFailure);
    return false;
}

bool TForm1::DoTheDB(const std::string& path, const std::string& evidencePath) {
    BeginCaseWrites();
    LogLine("Processing " + path);
    LastImport.clear();
    LastAutoCarveFailed = false;
    const std::string carveFrom = evidencePath.empty() ? path : evidencePath;
    SourceDevice = std::make_unique<ImageDev>(carveFrom, false, false, 0);
    DisconnectGrids();
    AtScopeExit done{[this] {
        SB.Panels[0].Text = "";
        if (!GridsConnected) ConnectGrids();
        PC.Enabled = true;
        HasOxColumns = false;
        Changed();
    }};
    if (Registry) Registry->WriteString("LastDbSource", SourceFolderOf(carveFrom));

    // The source is read through SQLite read-only and immutable: nothing is
    // written to it and a journal beside it is never rolled back. With a
    // write-ahead log beside it, a copy of both is read instead.
    const std::string walCopy = CopyWithWriteAheadLog(path, Case.Path());
    AtScopeExit dropCopy{[this, walCopy] {
        if (walCopy.empty()) return;
        SourceConn.Close();
        RemoveCopy(walCopy);
    }};
    try {
        if (!walCopy.empty()) {
            LogLine("Reading " + path + " with its write-ahead log " + path + "-wal");
            SourceConn.Close();
            SourceConn.OpenReadWrite(walCopy, false);
            db::Statement check = SourceConn.Prepare("PRAGMA schema_version");
            check.Step();
        } else if (!SourceConn.IsOpen() || SourceConn.Path() != path) {
            SourceConn.Close();
            SourceConn.OpenEvidence(path);
        }
    } catch (const std::exception& e) {
        Log::Exception("TForm1::DoTheDB", e);
        LogLine("error opening " + path);
        std::cerr << "error2 opening" << path << std::flush;
        return false;
    }
    try {
        db::Statement q = SourceConn.Prepare("select * from sqlite_master");
        const int type = q.ColumnIndex("type"), sql = q.ColumnIndex("sql");
        while (q.Step()) Log::Send(q.Text(type) + "  " + q.Text(sql));
    } catch (const std::exception& e) {
        Log::Exception("TForm1::DoTheDB sqlite_master", e);
    }

    if (Case.Conn.InTransaction()) Case.Conn.Commit();
    ImportContacts();
    ImportAccounts();
    ImportChats();
    BuildParticipantList();
    ImportMessages();
    ImportSms();
    ImportTransfers();
    ImportCallHistory();
    ImportVoicemail();
    Log::Send("done existing tables");

    bool ok = CaseWritesSucceeded();
    for (const SkypeImportResult& r : LastImport) ok = ok && !r.Failed;
    if (!ok) {
        Log::Error("Error processing " + path);
        LogLine("error processing " + path);
        std::cerr << "error processing " << path << std::flush;
    }
    if (autocarve.Checked) {
        try {
            LastAutoCarveFailed = !AutoCarve(carveFrom);
        } catch (const std::exception& e) {
            Log::Exception("Error parsing deleted from main.db", e);
            LastAutoCarveFailed = true;
        }
        if (Case.Conn.InTransaction()) Case.Conn.Commit();
        if (!CaseWritesSucceeded()) ok = false;
    }
    SB.Panels[0].Text = "";
    ConnectGrids();
    LogLine("Completed Processing " + path);
    return ok;
}

}  // namespace vt
