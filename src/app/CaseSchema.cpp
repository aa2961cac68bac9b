/*
 * Holds the case database's layout as fixed tables: the CREATE statements, the messages loader's
 * columns and the columns the upgrade adds. CreateCaseSchema runs the statements in table order,
 * and InsertMarkerRow then writes the vantrelle row with the version banner and local wall-clock
 * times, leaving tz and dst NULL until StoreCaseTimeZone fills them. UpgradeCaseSchema walks the
 * upgrade steps through AlterCaseTable, which checks for each column with TableHasColumn before
 * adding it and logs any failure instead of passing it on. ReadCaseMarker looks up the marker
 * columns by name, so a case that never got the tz or dst columns still reads.
 */
#include "app/CaseSchema.h"

#include <cctype>
#include <ctime>

#include "platform/Log.h"

namespace vt {

namespace {

// Contact and account columns that hold phone numbers, places, addresses and
// free text are declared text: a declared type of "string" would give them
// numeric affinity, and "+3412..." or "0123" would be stored as numbers.
const std::vector<CaseTableDef> kTables = {
    {"vantrelle",
     "create table if not exists vantrelle (version text, created integer, updated integer, tz text, dst int)"},
    {"parts", "create table if not exists parts (id integer primary key, convo_id int, participants text, pcount int)"},
    {"Accounts",
     "create table if not exists Accounts (recid integer primary key, id int, SkypeName text, FullName text, "
     "Languages text, Country text, Mood_text text, Birthday text, timezone text, displayname text, "
     "LastOnline integer, lastused integer, avatar integer, profiletimestamp integer, province text, city text, "
     "phonehome text, phoneoffice text, phonemobile text, homepage text, about text, image blob, "
     "hasimage integer, assignedphone1 text, assignedphone1label text, assignedphone2 text, "
     "assignedphone2label text, assignedphone3 text, assignedphone3label text, email text, website text, "
     "colour integer, ofs BIGINT, source text)"},
    {"Contacts",
     "create table if not exists Contacts (recid integer primary key, id int, tag integer, hasimage integer, "
     "image blob, SkypeName text, FullName text, Languages text, Country text, Mood_text text, Birthday text, "
     "timezone text, displayname text, LastOnline integer, lastused integer, avatar integer, "
     "profiletimestamp integer, province text, city text, phonehome text, phoneoffice text, phonemobile text, "
     "homepage text, about text, assignedphone1 text, assignedphone1label text, assignedphone2 text, "
     "assignedphone2label text, assignedphone3 text, assignedphone3label text, email text, website text, "
     "isblocked int, colour integer, ofs BIGINT, source text)"},
    {"Messages",
     "create table if not exists Messages (recid integer primary key autoincrement, id int, tag integer, "
     "author text, authordisplayname text, DialogPartner text, Message text, File text, time integer, "
     "ofs BIGINT, acolour int, dcolour int, convo_id int, type text, name text, source text)"},
    {"Sms",
     "create table if not exists Sms (recid integer primary key, id int, tag integer, TargetNumbers text, "
     "ReplyToNumber text, Message text, Status text, Price text, Currency text, time integer, ofs BIGINT, "
     "source text)"},
    {"Transfer",
     "create table if not exists Transfer (recid integer primary key, id int, tag integer, StartTime integer, "
     "FinishTime integer, Direction text, PartnerSkypeName text, PartnerDisplayName text, status text, "
     "filename text, filepath text, filesize integer, BytesTransferred integer, convo_id int, dcolour int, "
     "ofs BIGINT, source text)"},
    {"CallHistory",
     "create table if not exists CallHistory (recid integer primary key, id int, tag integer, Time integer, "
     "Identity text, DisplayName text, Type text, status text, Duration text, durationsecs int, "
     "isconference int, convo_id int, dcolour int, ofs BIGINT, source text)"},
    {"Chats",
     "create table if not exists Chats (recid integer primary key, id int, tag integer, Time integer, "
     "ActivityTimeStamp integer, LastChange integer, DialogPartner text, FriendlyName text, Posters text, "
     "Participants text, ActiveMembers text, convo_id int, dcolour int, ofs BIGINT, source text)"},
    {"voicemail",
     "create table if not exists voicemail (recid integer primary key, id int, tag integer, Time integer, "
     "PartnerDispname text, PartnerHandle text, Path text, duration int, size int, dcolour int, ofs BIGINT, "
     "source text)"},
    {"decodedchatsync",
     "CREATE TABLE IF NOT EXISTS decodedchatsync (recid integer primary key, id integer, tag integer, "
     "filename text, filedate int, username text, LanIP text, WanIP text, ofs BIGINT, acolour int, "
     "dcolour int, source text)"},
    {"Logs", "create table if not exists Logs (recid integer primary key, Time datetime, Data text(128))"},
};

// Names are upper case, and their order here is the order MessageLoaderColumns hands the loader.
const std::vector<LoaderColumn> kLoaderColumns = {
    {"TAG", LoaderFieldType::Integer},          {"ACOLOUR", LoaderFieldType::Integer},
    {"DCOLOUR", LoaderFieldType::Integer},      {"OFS", LoaderFieldType::Integer},
    {"AUTHOR", LoaderFieldType::String},        {"AUTHORDISPLAYNAME", LoaderFieldType::String},
    {"DIALOGPARTNER", LoaderFieldType::String}, {"MESSAGE", LoaderFieldType::String},
    {"FILE", LoaderFieldType::String},          {"TIME", LoaderFieldType::Integer},
    {"SOURCE", LoaderFieldType::String},
};

// Some steps repeat, such as chats.id. The repeat adds nothing because AlterCaseTable finds the
// column already there and returns false. Table names differ in case from the CREATE statements,
// which SQLite matches without regard to case. A type here reaches only a case that lacked the
// column, so "text(32)" can stand beside the "text" a new case gets.
const std::vector<UpgradeStep> kUpgrade = {
    {"vantrelle", "tz", "text(32)"},   {"vantrelle", "dst", "int"},      {"messages", "convo_id", "int"},
    {"chats", "id", "int"},            {"messages", "type", "Text(32)"}, {"contacts", "isblocked", "int"},
    {"messages", "id", "integer"},     {"accounts", "id", "integer"},    {"CallHistory", "id", "integer"},
    {"Contacts", "id", "integer"},     {"sms", "id", "integer"},         {"transfer", "id", "integer"},
    {"chats", "id", "integer"},        {"voicemail", "id", "integer"},
};

// Lengths are compared first, so "ab" and "abc" fail without a loop. Each byte is cast to unsigned
// char because std::tolower on a negative char value is undefined.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

const std::vector<CaseTableDef>& CaseTableDefs() { return kTables; }
// Index 10 is decodedchatsync only while kTables keeps its current order; inserting a table before
// it would hand the upgrade another statement.
const std::string& ChatsyncCreateStatement() { return kTables[10].Create; }
const std::vector<LoaderColumn>& MessageLoaderColumns() { return kLoaderColumns; }
const std::vector<UpgradeStep>& UpgradeSteps() { return kUpgrade; }

// The zone's offset is added to true Unix time, so the result names the local clock's reading, not
// an instant. For example, now = 1,000,000 with tm_gmtoff = 7200 (two hours east) gives 1,007,200.
int64_t LocalWallClockUnixSeconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + static_cast<int64_t>(local.tm_gmtoff);
}

// Every statement says "if not exists", so running this on a case that already has the tables
// leaves them and their rows as they are.
void CreateCaseSchema(db::Connection& conn) {
    for (const CaseTableDef& t : kTables) {
        conn.Exec(t.Create);
        if (t.Name == "vantrelle") Log::Send("Created 1st table");
    }
}

void InsertMarkerRow(db::Connection& conn, const std::string& banner) {
    const std::string sql = "insert into vantrelle (version, created, updated) values (?, ?, ?)";
    // The clock is read twice, so created and updated can differ by one second when it ticks
    // between the reads.
    const int64_t created = LocalWallClockUnixSeconds();
    const int64_t updated = LocalWallClockUnixSeconds();
    Log::Send(sql, banner);
    db::Statement st = conn.Prepare(sql);
    st.Bind(1, banner).Bind(2, created).Bind(3, updated);
    st.Run();
    Log::Send("Updated 1st table");
}

bool TableHasColumn(db::Connection& conn, const std::string& table, const std::string& column) {
    db::Statement st = conn.Prepare("PRAGMA table_info(" + db::QuoteIdent(table) + ")");
    const int nameCol = st.ColumnIndex("name");
    while (st.Step())
        if (EqualsNoCase(st.Text(nameCol), column)) return true;
    return false;
}

// The decodedchatsync statement runs on every call, so a case from before that table gains it at
// the first upgrade step, whatever table the step names.
bool AlterCaseTable(db::Connection& conn, const std::string& table, const std::string& column,
                    const std::string& type) {
    try {
        conn.Exec(ChatsyncCreateStatement());
        // A missing table is raised as an error so that it takes the same logged, false-returning
        // path as a failed ALTER.
        if (!conn.TableExists(table)) throw db::Error("no such table: " + table, -1);
        // The column already being there returns false without logging: nothing was added, and
        // nothing went wrong.
        if (TableHasColumn(conn, table, column)) return false;
        conn.Exec("ALTER TABLE " + db::QuoteIdent(table) + " ADD COLUMN " + db::QuoteIdent(column) + " " + type);
        Log::Send("AlterTable added " + table + "." + column + " " + type);
        return true;
    } catch (const std::exception& e) {
        Log::Exception("AlterTable", e);
        return false;
    }
}

// Counts only the columns actually added. A case that is already up to date returns 0, and a step
// that fails counts as not added.
int UpgradeCaseSchema(db::Connection& conn) {
    Log::Send("altering tables");
    int added = 0;
    for (const UpgradeStep& s : kUpgrade)
        if (AlterCaseTable(conn, s.Table, s.Column, s.Type)) ++added;
    return added;
}

// Only the first row is read, even if the table holds more.
std::optional<CaseMarker> ReadCaseMarker(db::Connection& conn) {
    if (!conn.TableExists("vantrelle")) return std::nullopt;
    db::Statement st = conn.Prepare("select * from vantrelle");
    if (!st.Step()) return std::nullopt;
    CaseMarker m;
    // ColumnIndex gives a negative index for a column the case lacks. In that case the field keeps
    // its default: "" for Tz and 0 for Dst.
    auto col = [&](const char* name) { return st.ColumnIndex(name); };
    if (int i = col("version"); i >= 0) m.Version = st.Text(i);
    if (int i = col("created"); i >= 0) m.Created = st.Int64(i);
    if (int i = col("updated"); i >= 0) m.Updated = st.Int64(i);
    if (int i = col("tz"); i >= 0) m.Tz = st.Text(i);
    if (int i = col("dst"); i >= 0) m.Dst = st.Int64(i);
    return m;
}

void StoreCaseTimeZone(db::Connection& conn, const std::string& key, bool dst) {
    // The marker table holds one row; an update covers it (and does nothing
    // when the row is missing, as the form's edit of an empty result did).
    db::Statement st = conn.Prepare("update vantrelle set tz = ?, dst = ?");
    // dst is stored as 1 or 0, which ReadCaseMarker reads back through Int64.
    st.Bind(1, key).Bind(2, static_cast<int64_t>(dst ? 1 : 0));
    st.Run();
}

}  // namespace vt
