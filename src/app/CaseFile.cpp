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

#include "platform/Log.h"
#include "platform/FileGate.h"
#include "sqlitefile/Journalfile.h"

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

uint32_t BigEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Whether the "-journal" beside db is the rollback journal SQLite left for
// that very database: db is the program's own (ownDb), and the journal
// starts with SQLite's journal magic and is written for db's page size.
// Only such a file is SQLite's to roll back and remove; an empty file, a
// zeroed header or a journal of another page size is not.
bool OwnHotJournal(const std::string& db, bool ownDb) {
    if (!ownDb) return false;
    unsigned char header[100] = {}, journal[28] = {};
    if (!ReadHead(db + "-journal", journal, sizeof journal)) return false;
    // SQLite writes the magic only once the journal's records are synced:
    // a process killed before that leaves a journal whose magic is zeros.
    const bool unsynced = std::all_of(journal, journal + sizeof Journal::kMagic, [](unsigned char b) { return b == 0; });
    if (!unsynced && !std::equal(std::begin(Journal::kMagic), std::end(Journal::kMagic), journal)) return false;
    uint32_t pageSize = 0;
    if (ReadHead(db, header, sizeof header)) {
        pageSize = BigEndian(header + 16, 2);
        if (pageSize == 1) pageSize = 65536;
    } else {
        // The first write to a new, still empty database: only an unfinished
        // journal at SQLite's own page size and a sector size it uses.
        struct stat st {};
        const uint32_t sector = BigEndian(journal + 20, 4);
        if (!unsynced || ::lstat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
            sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0)
            return false;
        pageSize = 4096;
    }
    return pageSize >= 512 && BigEndian(journal + 24, 4) == pageSize;
}

}  // namespace

bool UnsyncedJournalBeside(const std::string& db) {
    unsigned char journal[8] = {};
    return ReadHead(db + "-journal", journal, sizeof journal) &&
           std::all_of(std::begin(journal), std::end(journal), [](unsigned char b) { return b == 0; });
}

// The first file beside a case database (at "-journal", "-wal", "-shm")
// that SQLite would take as the database's own and roll into it, use or
// delete, though it is not: "" when there is none. The program's cases and
// working databases never use a write-ahead log, so a "-wal" or "-shm" is
// never theirs; a "-journal" is theirs only as OwnHotJournal says.
std::string ForeignBesideCase(const std::string& db, bool ownDb) {
    struct stat st {};
    for (const char* end : {"-journal", "-wal", "-shm"}) {
        const std::string side = db + end;
        if (::lstat(side.c_str(), &st) != 0) continue;
        if (std::string(end) == "-journal" && OwnHotJournal(db, ownDb)) {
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

// Throws when a file beside the case at path is not one SQLite may use:
// opened for writing, SQLite would roll it into the case, or use and delete it.
static void RefuseForeignBesideCase(const std::string& path, bool ownDb) {
    if (const std::string foreign = ForeignBesideCase(path, ownDb); !foreign.empty())
        throw db::Error(foreign + " exists and is not a working file of this program", -1);
}

void CaseFile::OpenNew(const std::string& path) {
    Conn.Close();
    RefuseForeignBesideCase(path, false);
    Conn.OpenReadWrite(path, true);
}

void CaseFile::OpenExisting(const std::string& path, bool readOnly) {
    Conn.Close();
    CaseFileProbe p = ProbeCaseFile(path);
    if (p.Kind != CaseFileKind::Case) throw db::Error(path + ": " + p.Detail, -1);
    if (readOnly) {
        Conn.OpenEvidence(path);
        return;
    }
    RefuseForeignBesideCase(path, true);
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

std::string LocalDateTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

void CaseFile::AppendLog(const std::string& text) noexcept {
    try {
        // A case open for reading only keeps its log as it is.
        if (!Conn.IsOpen() || Conn.ReadOnly()) return;
        db::Statement& st = Conn.Cached("insert into Logs (Time, Data) values (?, ?)");
        st.Bind(1, LocalDateTimeText()).Bind(2, text);
        st.Run();
    } catch (...) {
    }
}

}  // namespace vt
