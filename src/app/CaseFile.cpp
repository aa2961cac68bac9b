#include "app/CaseFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sqlite3.h>

#include "app/CaseLock.h"
#include "platform/Log.h"
#include "platform/FileGate.h"

namespace vt {

namespace {

const std::vector<CaseDataset> kDatasets = {
    {"Loading accounts", "Accounts", "select * from accounts"},
    {"Loading contacts", "Contacts", "select * from contacts"},
    {"Loading messages", "Messages", "select * from messages"},
    {"Loading SMS", "Sms", "select * from sms"},
    {"Loading transfers", "Transfer", "select * from transfer"},
    {"Loading call history", "CallHistory", "select * from callhistory"},
    {"Loading chats", "Chats", "select * from chats"},
    {"Loading voicemail", "Voicemail", "select * from Voicemail"},
};

// Tables without which the workspace cannot show a case.
const char* const kRequiredTables[] = {"Accounts", "Contacts",    "Messages", "Sms",       "Transfer",
                                       "CallHistory", "Chats",    "voicemail", "Logs"};

std::string QuickCheckOf(db::Connection& conn) {
    std::string damage;
    try {
        db::Statement st = conn.Prepare("PRAGMA quick_check(10)");
        while (st.Step()) {
            const std::string line = st.Text(0);
            if (line != "ok") damage += (damage.empty() ? "" : "\n") + line;
        }
    } catch (const std::exception& e) {
        damage += (damage.empty() ? "" : "\n") + std::string(e.what());
    }
    return damage;
}

}  // namespace

struct CaseFile::BesideCheck {
    std::thread Worker;
    bool FoundDamage = false;  // written by Worker, read after the join
    ~BesideCheck() {
        if (Worker.joinable()) Worker.join();
    }
};

CaseFile::CaseFile() = default;
CaseFile::~CaseFile() = default;

const std::vector<CaseDataset>& CaseDatasets() { return kDatasets; }

CaseFileProbe ProbeCaseFile(const std::string& path) {
    CaseFileProbe p;
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        p.Kind = CaseFileKind::Missing;
        p.Detail = "no such file";
        return p;
    }
    if (!std::filesystem::is_regular_file(st)) {
        p.Kind = CaseFileKind::NotDatabase;
        p.Detail = "not a regular file";
        return p;
    }
    try {
        db::Connection c;
        c.OpenEvidence(path);
        c.Exec("SELECT count(*) FROM sqlite_master");
        std::string missing;
        for (const char* t : kRequiredTables)
            if (!c.TableExists(t)) missing += missing.empty() ? t : std::string(", ") + t;
        p.HasMarker = c.TableExists("vantrelle");
        if (!missing.empty()) {
            p.Kind = CaseFileKind::NotCase;
            p.Detail = "not a case database (missing " + missing + ")";
            // A Skype database is evidence to import into a case, not a case.
            if (c.TableExists("Messages") && c.TableExists("Conversations") && c.TableExists("Accounts"))
                p.Detail += "; it is a Skype database, which is read into a case: create or open a case, then "
                            "choose \"Open Skype main.DB\" in the File menu (or run vantrelle /a SOURCE CASE REPORT)";
        } else {
            p.Kind = CaseFileKind::Case;
        }
    } catch (const std::exception& e) {
        p.Kind = CaseFileKind::NotDatabase;
        p.Detail = e.what();
    }
    return p;
}

namespace {

// Reads the first n bytes of a regular file (no link followed, no FIFO
// waited on); false when it is not one or is shorter.
bool ReadHead(const std::string& path, unsigned char* buf, size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::pread(fd, buf, n, 0) == static_cast<ssize_t>(n);
    ::close(fd);
    return whole;
}


}  // namespace

bool UnsyncedJournalBeside(const std::string& db) {
    const std::string path = db + "-journal";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // (A writer killed the instant after SQLite made the file leaves it empty.)
    unsigned char journal[8] = {};
    if (st.st_size < static_cast<off_t>(sizeof journal)) return true;
    return ReadHead(path, journal, sizeof journal) &&
           std::all_of(std::begin(journal), std::end(journal), [](unsigned char b) { return b == 0; });
}

// The first file beside a case database (at "-journal", "-wal", "-shm")
// that SQLite would take as the database's own and roll into it, use or
// delete, though it is not: "" when there is none. The program's cases and
// working databases never use a write-ahead log, so a "-wal" or "-shm" is
// never theirs. A "-journal" is theirs only when the case lock recorded it as
// SQLite made it: a journal's header (SQLite's magic, the case's page size)
// is the same whoever's journal it is.
std::string ForeignBesideCase(const std::string& db, bool ownDb, const CaseLock* lock) {
    struct stat st {};
    for (const char* end : {"-journal", "-wal", "-shm"}) {
        const std::string side = db + end;
        if (::lstat(side.c_str(), &st) != 0) continue;
        if (std::string(end) == "-journal" && ownDb && lock && lock->ProvesJournal(db)) {
            // Proven SQLite's journal of the program's case: the gate lets
            // SQLite roll it back and remove it.
            std::string ignored;
            gate::Adopt(side, ignored);
            continue;
        }
        return side;
    }
    return "";
}

std::string ForeignBesideCaseText(const std::string& file) {
    return file + " exists and is not a working file of this program (no lock of this program recorded it; it is "
                  "kept, and the case is not opened)";
}

// Throws when a file beside the case at path is not one SQLite may use:
// opened for writing, SQLite would roll it into the case, or use and delete it.
static void RefuseForeignBesideCase(const std::string& path, bool ownDb, const CaseLock* lock) {
    if (const std::string foreign = ForeignBesideCase(path, ownDb, lock); !foreign.empty())
        throw db::Error(ForeignBesideCaseText(foreign), -1);
}

void CaseFile::OpenNew(const std::string& path) {
    Conn.Close();
    RefuseForeignBesideCase(path, false, nullptr);
    Conn.OpenReadWrite(path, true);
}

void CaseFile::OpenExisting(const std::string& path, bool readOnly, const CaseLock* lock) {
    Conn.Close();
    CaseFileProbe p = ProbeCaseFile(path);
    if (p.Kind != CaseFileKind::Case) throw db::Error(path + ": " + p.Detail, -1);
    if (readOnly) {
        Conn.OpenEvidence(path);
        return;
    }
    RefuseForeignBesideCase(path, true, lock);
    // Read-write without create: a file that vanished meanwhile stays absent.
    Conn.OpenReadWrite(path, false);
    // The engine falls back to read-only when the file cannot be opened for
    // writing; every later write (the case's own log, tags, imports) would
    // then fail, so such a case is not taken as open.
    Conn.Exec("PRAGMA schema_version");
    if (sqlite3_db_readonly(Conn.Handle(), "main") != 0) {
        Conn.Close();
        throw db::Error(path + ": the case file cannot be written", -1);
    }
}

std::string CaseFile::QuickCheck() { return QuickCheckOf(Conn); }

void CaseFile::StartQuickCheckBeside() {
    beside_.reset();
    if (!IsOpen()) return;
    beside_ = std::make_unique<BesideCheck>();
    BesideCheck* check = beside_.get();
    beside_->Worker = std::thread([check, path = Path()] {
        db::Connection own;
        try {
            own.OpenEvidence(path);
        } catch (const std::exception&) {
            check->FoundDamage = true;  // the case connection says why
            return;
        }
        check->FoundDamage = !QuickCheckOf(own).empty();
    });
}

std::string CaseFile::FinishQuickCheckBeside() {
    if (!beside_) return "";
    beside_->Worker.join();
    const bool found = beside_->FoundDamage;
    beside_.reset();
    return found ? QuickCheck() : "";
}

std::string CaseDamageWarning(const std::string& path, const std::string& damage) {
    return "The case " + path + " is damaged (PRAGMA quick_check):\n" + damage;
}

bool CaseFile::ConnectTables(const std::function<void(const std::string&)>& status) {
    bool marker = false;
    {
        db::Statement st = Conn.Prepare("SELECT * FROM sqlite_master");
        const int nameCol = st.ColumnIndex("tbl_name");
        while (st.Step()) {
            std::string n = st.Text(nameCol);
            for (char& ch : n)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (n == "VANTRELLE") marker = true;
        }
    }
    Log::Send("Connect TO");
    for (const CaseDataset& d : kDatasets) {
        if (status) status(d.Status);
        db::Statement st = Conn.Prepare(d.Select);
        st.Step();
    }
    try {
        db::Statement st = Conn.Prepare("select * from decodedchatsync");
        st.Step();
    } catch (const std::exception&) {
        // Older cases lack the table until the upgrade adds it.
    }
    if (status) status("Finalising load");
    db::Statement logs = Conn.Prepare("select * from Logs");
    logs.Step();
    return marker;
}

int64_t CaseFile::RowCount(const std::string& table) {
    try {
        db::Value v = Conn.Scalar("select count(*) from " + db::QuoteIdent(table));
        if (auto* n = std::get_if<int64_t>(&v)) return *n;
    } catch (const std::exception&) {
    }
    return -1;
}

void CaseFile::AppendLog(const std::string& text) {
    const std::string time = LocalDateTimeText();
    if (Conn.IsOpen() && Conn.HoldsWhole()) HeldHistory.emplace_back(time, text);
    AppendLogAt(time, text);
}

void CaseFile::AppendLogAt(const std::string& time, const std::string& text) {
    // A case open for reading only keeps its log as it is.
    if (!Conn.IsOpen() || Conn.ReadOnly()) return;
    db::Statement& st = Conn.Cached("insert into Logs (Time, Data) values (?, ?)");
    st.Bind(1, time).Bind(2, text);
    st.Run();
    // A trigger that ignores the row (RAISE(IGNORE)) leaves the history
    // without it as surely as a refusal.
    if (Conn.Changes() != 1) throw db::Error("the row was not added to the table Logs", -1);
}

}  // namespace vt
