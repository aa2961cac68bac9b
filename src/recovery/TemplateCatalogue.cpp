/*
 * Records one SQLite database of a case in the user's template store and moves its carved file
 * into a per-application folder of the case, keeping the case catalogue in step. Store and
 * catalogue files pass refusal checks before any write, and the Create functions only add missing
 * tables. RecordDatabaseTemplate writes the application, then the database, then tables and
 * columns, all under one savepoint, with NextTemplateId giving fresh ids.
 * MoveDatabaseToApplication builds the target with ApplicationDatabasePath, makes the folder and
 * renames the file through the gate calls. It then updates the catalogue in a transaction and
 * renames the file back with UndoDatabaseMove when that fails; the tab sheets move only after file
 * and catalogue agree.
 */
#include "recovery/TemplateCatalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/FileGate.h"
#include "platform/SqliteCheck.h"
#include "platform/HomeFiles.h"
#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "util/Zavivevu.h"

namespace vt {

namespace fs = std::filesystem;

namespace {

// Both a catalogue application name and a folder name: paths are split at the first "/Carved
// Databases/" to find the case root, and CreateCaseCatalogue seeds an apps row with this name.
const char* const kCarvedFolder = "Carved Databases";

// Columns the program adds to a working table; a statement read back from a
// working database carries them, the template of the source table must not.
const char* const kProgramColumns[] = {"OXCMD5", "OXRECNO", "OXISLIVE", "OXSOURCE", "OXPAGE", "OXSALT",
                                       "OXCOMMIT", "OXOFFSET", "OXLEN", "OXPK", "OXSEL"};

// Expects a name already upper-cased: the comparison is exact, so "oxpk" does not match.
bool IsProgramColumn(const std::string& upperName) {
    for (const char* c : kProgramColumns)
        if (upperName == c) return true;
    return false;
}

// A savepoint that rolls back unless released; works inside or outside a
// transaction that the connection already has open.
class Savepoint {
public:
    // The savepoint opens in the constructor, so the object must be made before the first write
    // that belongs to it; the name is pasted into SQL unquoted.
    Savepoint(db::Connection& c, const char* name) : c_(c), name_(name) { c_.Exec("SAVEPOINT " + name_); }
    // Destruction without Release, as when an exception unwinds RecordDatabaseTemplate, rolls back
    // and then releases, because ROLLBACK TO alone leaves the savepoint open. Errors are only
    // logged, since a destructor running during unwinding must not throw.
    ~Savepoint() {
        if (done_) return;
        try {
            c_.Exec("ROLLBACK TO " + name_);
            c_.Exec("RELEASE " + name_);
        } catch (const std::exception& e) {
            Log::Exception("The template catalogue could not be rolled back:", e);
        }
    }
    // done_ is set only after RELEASE succeeds, so a failed release still lets the destructor roll
    // back.
    void Release() {
        c_.Exec("RELEASE " + name_);
        done_ = true;
    }

private:
    db::Connection& c_;
    std::string name_;
    bool done_ = false;
};

// SafeFileName trims both before and after its mapping and cut.
std::string Trimmed(const std::string& s) { return TrimControls(s); }

// The application's folder a move made, removed again (empty, as it was made).
void RemoveMadeFolder(TemplateMove& m) {
    // MadeFolder is set only when the move created the folder; clearing it makes a second call do
    // nothing, so undo and the failure paths never remove it twice. A failed removal is only
    // logged.
    if (m.MadeFolder.empty()) return;
    if (std::string e; !gate::Remove(m.MadeFolder, e))
        Log::Error("The application's folder made for the move cannot be removed: " + e);
    m.MadeFolder.clear();
}

}  // namespace

// ------------------------------------------------------------ the stores

void CreateTemplateTables(db::Connection& t) {
    // Every statement is "if not exists", so an existing store keeps its tables as they are, even
    // with other columns.
    t.Exec(
        "create table if not exists apps (appid integer, name text, tag integer default 0);"
        "create table if not exists databases (dbid integer, name text, pagesize integer, tag integer default 0, "
        "carve integer default 1, hide integer default 0, appid integer);"
        "create table if not exists tables (tableid integer, name text, tag integer default 0, appid integer, "
        "dbid integer, carve integer default 1, sql text);"
        "create table if not exists columns (tableid integer, name text, type text, appid integer, colid integer);");
}

// Every check runs before any create, so a foreign table named apps, dbs or tables makes this
// throw with nothing written to the file.
void CreateCaseCatalogue(db::Connection& c) {
    // Tables of these names that are not the catalogue's are left alone.
    const std::pair<const char*, const char*> needed[] = {{"apps", "appno"}, {"dbs", "dbno"}, {"tables", "origsql"}};
    // Only tables already present are checked; missing ones are created below.
    for (const auto& [table, column] : needed) {
        if (!c.TableExists(table)) continue;
        db::Value n = c.Scalar("select count(*) from pragma_table_info(?) where name = ? collate nocase",
                               {std::string(table), std::string(column)});
        if (std::get<int64_t>(n) == 0)
            throw db::Error(std::string("table ") + table + " is not a case catalogue table", -1);
    }
    c.Exec(
        "create table if not exists apps (appno integer, app text, apppath text, ptr integer default 0);"
        "create table if not exists dbs (dbno integer, appno integer, dbname text, ptr integer default 0, "
        "hidden integer default 0);"
        "create table if not exists tables (tableno integer, tablename text, dbno integer, origsql text, "
        "count integer default 0, ptr integer default 0);");
    // The Carved Databases row is added only once; the nocase match means a row spelled in any
    // case counts. In an empty apps table it gets appno 0.
    db::Value found = c.Scalar("select count(*) from apps where app = ? collate nocase", {std::string(kCarvedFolder)});
    if (std::get<int64_t>(found) == 0) {
        db::Statement ins = c.Prepare("insert into apps (appno, app, apppath, ptr) values (?, ?, '', 0)");
        ins.Bind(1, NextTemplateId(c, "apps", "appno")).Bind(2, kCarvedFolder).Run();
    }
}

// An empty result means home::Folder failed and why holds its reason. The slash is added so a base
// with or without a trailing "/" gives the same path.
std::string TemplateStorePath(std::string* why) {
    std::string base = home::Folder(home::Base::Data, why);
    if (base.empty()) return "";
    if (base.back() != '/') base += '/';
    return base + "Orlenby/Vantrelle/Templates.db";
}

// symlink_status does not follow links, so a link is refused even when it leads to a store. A path
// where nothing exists gives "" so that a new store or catalogue may be made there.
std::string TemplateFileRefusal(const std::string& path, bool catalogue) {
    const std::string what = catalogue ? "a case catalogue" : "a template store";
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // ec is not read: a status error leaves a type other than regular, which the next line
    // refuses.
    if (st.type() == fs::file_type::not_found) return "";
    if (st.type() != fs::file_type::regular) return path + " is not a file of the program's (" + what + ")";
    try {
        db::Connection c;
        c.OpenEvidence(path);
        if (c.TableExists("apps")) {
            db::Value n = c.Scalar("select count(*) from pragma_table_info('apps') where name = ? collate nocase",
                                   {std::string(catalogue ? "appno" : "appid")});
            // Only the key column decides: a store offered as a catalogue (appid, not appno) falls
            // through to the refusal, as does any database without apps.
            if (std::get<int64_t>(n) > 0) return "";
        }
    } catch (const std::exception&) {
        // Not a database: refused below.
    }
    return path + " is not " + what + " of the program's: it is not opened for writing";
}

// Order matters: refusal of foreign files, then the write-path check, then creation or lstat, then
// opening and the apps check, and only then CreateTemplateTables, so a foreign file is never
// written.
void OpenTemplateStore(db::Connection& templates, const std::string& path) {
    if (path.empty()) {
        std::string why;
        // Called only to fill why with the reason no path could be made.
        TemplateStorePath(&why);
        home::TellNotWritten("template store", why);
        throw db::Error("there is no template store: " + why, -1);
    }
    if (const std::string why = TemplateFileRefusal(path, false); !why.empty()) throw db::Error(why, -1);
    // Never through a link among the program's folders, never in the
    // evidence's folder.
    if (const std::string why = home::WriteRefusal(path); !why.empty()) {
        home::TellNotWritten("template store", why);
        throw db::Error(why, -1);
    }
    // A new store is made where nothing is; an existing one must be a
    // regular file (no link, FIFO or folder) holding the store's tables.
    bool made = false;
    if (!home::Exists(path)) {
        std::string why;
        // Only the empty file is needed; its descriptor is closed at once and SQLite opens the
        // file by path below.
        const int fd = home::CreateNew(path, why);
        if (fd < 0) throw db::Error("the template store cannot be made: " + why, -1);
        ::close(fd);
        made = true;
    } else {
        // lstat, not stat, so a link placed at path after the earlier checks is refused rather
        // than followed.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw db::Error(path + " is not a template store of this program's (not a regular file): it is left as it is", -1);
    }
    templates.OpenReadWrite(path, false);
    // A file made just now has no tables yet, so the check is skipped for it; an existing file
    // without apps is closed before the throw, with nothing written.
    if (!made && !templates.TableExists("apps")) {
        templates.Close();
        throw db::Error(path + " is not a template store of this program's (no template tables): it is left as it is", -1);
    }
    CreateTemplateTables(templates);
}

// Example: ids 0, 3 and 7 give 8. An empty table yields NULL, which matches no branch and gives 0;
// a text id is read by strtoll, so "12abc" gives 13.
int64_t NextTemplateId(db::Connection& conn, const std::string& table, const std::string& idColumn) {
    db::Value v = conn.Scalar("select max(" + db::QuoteIdent(idColumn) + ") from " + db::QuoteIdent(table));
    if (const auto* i = std::get_if<int64_t>(&v)) return *i + 1;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d) + 1;
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10) + 1;
    return 0;
}

// ------------------------------------------------------------ paths

std::string SafeFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // Bytes from 0x80 up pass unchanged, so UTF-8 names survive; "a/b" becomes "a_b".
    for (unsigned char ch : Trimmed(name)) out += (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\') ? '_' : ch;
    // The cap counts bytes, not characters.
    if (out.size() > 200) {
        out.resize(200);
        // Do not leave half of a UTF-8 sequence at the end.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    }
    // Trimmed again because the cut may leave blanks at the end.
    out = Trimmed(out);
    // "." or ".." as a folder name would stay in or climb out of the case root.
    if (out.empty() || out == "." || out == "..") return {};
    return out;
}

// Example: "/cases/c1/Carved Databases/x.db" with app "Chat" and file "m.db" gives root
// "/cases/c1/" and "/cases/c1/Chat/m.db".
std::string ApplicationDatabasePath(const std::string& oldPath, const std::string& app, const std::string& file,
                                    std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return std::string();
    };
    const std::string marker = std::string("/") + kCarvedFolder + "/";
    std::size_t at = oldPath.find(marker);
    if (at == std::string::npos) return fail("the database is not in a \"Carved Databases\" folder of a case");
    // root keeps its trailing slash, so appending the application name needs none.
    std::string root = oldPath.substr(0, at + 1);
    std::string safeApp = SafeFileName(app);
    std::string safeFile = SafeFileName(file);
    if (safeApp.empty()) return fail("the application name gives no usable folder name");
    if (safeFile.empty()) return fail("the file name gives no usable file name");
    std::string newPath = root + safeApp + "/" + safeFile;
    // The folder made for the application must lie directly in the case root.
    fs::path rootNorm = fs::path(root).lexically_normal();
    fs::path rel = fs::path(newPath).lexically_normal().lexically_relative(rootNorm);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
        return fail("the new path would leave the case folder");
    return newPath;
}

// The catalogue must be given with a dbNo; the file is then compared by device and inode with
// "<catalogue folder>/Carved Databases/<filename>", so a same-named folder elsewhere does not
// pass. stat follows links, so the identity is that of the files they lead to.
std::string CarvedDatabaseRefusal(const std::string& path, db::Connection* catalogue, const std::string& dbNo) {
    if (!catalogue || dbNo.empty())
        return "the case catalogue does not list the database as one the program carved";
    const fs::path listed =
        fs::path(catalogue->Path()).parent_path() / kCarvedFolder / fs::path(path).filename();
    struct stat a {}, b {};
    if (::stat(path.c_str(), &a) != 0 || ::stat(listed.c_str(), &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
        return "the database is not the file the case catalogue lists in its \"" + std::string(kCarvedFolder) +
               "\" folder";
    // lstat, so even a dangling link named like a journal or log blocks the move.
    for (const char* end : {"-journal", "-wal", "-shm"}) {
        struct stat side {};
        if (::lstat((path + end).c_str(), &side) == 0) return path + end + " lies beside it and would be left behind";
    }
    return "";
}

// ------------------------------------------------------------ tab sheets

TApplicationTabSheet* TApplicationTabs::FindApplication(const std::string& app) const {
    // The first sheet whose caption matches after UpperAscii is returned.
    for (const auto& p : Pages)
        if (UpperAscii(p->Caption) == UpperAscii(app)) return p.get();
    return nullptr;
}

// The sheet is removed from every application first, so a database shown under several keeps only
// the new one; dbNo -1 removes every sheet without a number.
void TApplicationTabs::MoveDatabase(int64_t dbNo, const std::string& app, const std::string& caption) {
    for (auto& p : Pages)
        std::erase_if(p->Pages, [dbNo](const TDatabaseTabSheet& d) { return d.DbNo == dbNo; });
    TApplicationTabSheet* target = FindApplication(app);
    if (!target) {
        Pages.push_back(std::make_unique<TApplicationTabSheet>());
        target = Pages.back().get();
        // A new application sheet gets the struct's default colour, shape and layout.
        target->Caption = app;
    }
    TDatabaseTabSheet sheet{dbNo, caption};
    target->Pages.push_back(sheet);
}

// ------------------------------------------------------------ recording

TemplateRecord RecordDatabaseTemplate(const std::string& sourcePath, db::Connection& templates,
                                      db::Connection* catalogue, const std::string& dbNo,
                                      const TemplateImportChoice& choice) {
    TemplateRecord r;
    // Copied once so every stage uses the same names.
    const std::string app = choice.App;
    const std::string file = choice.File;
    const std::string appUpper = UpperAscii(app);
    // Set before each stage, so the catch can name the stage that threw.
    std::string stage = "application";
    db::Connection source;
    try {
        // Runs before the savepoint opens, so tables made here stay even when the import fails.
        CreateTemplateTables(templates);
        Savepoint sp(templates, "template_import");

        // Stage 1: the application, found by its upper-cased name.
        {
            // Application names are stored upper-cased, so the lookup compares upper(name).
            db::Statement q = templates.Prepare("select appid from apps where upper(name) = ?");
            q.Bind(1, appUpper);
            if (q.Step() && !q.IsNull(0)) {
                r.AppId = q.Int64(0);
            } else {
                r.AppId = NextTemplateId(templates, "apps", "appid");
                Log::Send("new appid " + std::to_string(r.AppId));
                templates.Prepare("insert into apps (appid, name, tag) values (?, ?, 0)")
                    .Bind(1, r.AppId)
                    .Bind(2, appUpper)
                    .Run();
            }
        }

        // Stage 2: the database with its page size.
        stage = "database";
        // A source that cannot be opened fails in stage "database", after the application row was
        // inserted; the savepoint takes that row back.
        source.OpenEvidence(sourcePath);
        try {
            db::Statement ps = source.Prepare("pragma page_size");
            // A failed page_size read does not stop the import; 0 is recorded.
            r.PageSize = ps.Step() ? static_cast<int32_t>(ps.Int64(0)) : 0;
            Log::Send("page size = " + std::to_string(r.PageSize));
        } catch (const std::exception&) {
            r.PageSize = 0;
            Log::Send("page size unobtainable, setting to 0");
        }
        // SQLite's own check of the database read, once.
        r.Damage = db::CheckDatabase(source).Text(sourcePath);
        if (!r.Damage.empty()) Log::Warning(r.Damage);
        {
            // The name is compared upper-cased but stored as typed (bound as file below). A
            // database found here keeps its stored page size, carve and hide values.
            db::Statement q = templates.Prepare("select dbid from databases where appid = ? and upper(name) = ?");
            q.Bind(1, r.AppId).Bind(2, UpperAscii(file));
            if (q.Step() && !q.IsNull(0)) {
                r.DbId = q.Int64(0);
                r.DatabaseExisted = true;
                Log::Warning("The database is in the templates already: " + file);
            } else {
                r.DbId = NextTemplateId(templates, "databases", "dbid");
                Log::Send("new dbid " + std::to_string(r.DbId));
                templates
                    .Prepare("insert into databases (dbid, name, pagesize, tag, carve, hide, appid) "
                             "values (?, ?, ?, 0, ?, ?, ?)")
                    .Bind(1, r.DbId)
                    .Bind(2, file)
                    .Bind(3, static_cast<int64_t>(r.PageSize))
                    .Bind(4, choice.Carve ? 1 : 0)
                    .Bind(5, choice.Hide ? 1 : 0)
                    .Bind(6, r.AppId)
                    .Run();
            }
        }

        // Stage 3: tables and columns. A database recorded before keeps the
        // tables it has; only tables it lacks are added.
        stage = "tables and columns";
        // Upper-cased names already recorded for this dbid; a table is compared by nameUpper
        // against them.
        std::set<std::string> known;
        {
            db::Statement q = templates.Prepare("select upper(name) from tables where dbid = ?");
            q.Bind(1, r.DbId);
            while (q.Step()) known.insert(q.Text(0));
        }
        // Each id is read once and then counted up in memory, so each new row gets the next number
        // without a query per row; colid runs across all tables, not per table.
        int64_t tableId = NextTemplateId(templates, "tables", "tableid");
        int64_t colId = NextTemplateId(templates, "columns", "colid");
        // The catalogue is used only when open and holding a tables table; otherwise every
        // statement comes from the source.
        const bool haveCatalogue = catalogue && catalogue->IsOpen() && catalogue->TableExists("tables");
        // The pattern for like is case-insensitive and has no wildcards, so only tables are
        // listed; views, indexes and triggers are not.
        db::Statement master = source.Prepare("select tbl_name, sql from sqlite_master where type like 'table'");
        // Prepared once and Reset for each row.
        db::Statement addTable = templates.Prepare(
            "insert into tables (tableid, name, tag, appid, dbid, carve, sql) values (?, ?, 0, ?, ?, ?, ?)");
        db::Statement addColumn =
            templates.Prepare("insert into columns (tableid, name, type, appid, colid) values (?, ?, ?, ?, ?)");
        while (master.Step()) {
            const std::string name = master.Text(0);
            const std::string nameUpper = UpperAscii(name);
            // Skips SQLite's internal tables such as sqlite_sequence.
            if (nameUpper.rfind("SQLITE_", 0) == 0) continue;
            if (known.count(nameUpper)) continue;
            std::string sql;
            if (haveCatalogue) {
                db::Statement c =
                    catalogue->Prepare("select origsql from tables where dbno = ? and upper(tablename) = ?");
                c.Bind(1, dbNo).Bind(2, nameUpper);
                // The first matching row wins; an empty origsql falls back to the source's own
                // schema below.
                if (c.Step()) sql = c.Text(0);
            }
            if (sql.empty()) sql = master.Text(1);
            // Parsed only for its ColumnNames and TypeCodes.
            TsqlTable parsed(sql, nullptr, false, 0, nullptr, &templates);
            Log::Send("table name " + name);
            addTable.Reset();
            addTable.Bind(1, tableId)
                .Bind(2, nameUpper)
                .Bind(3, r.AppId)
                .Bind(4, r.DbId)
                .Bind(5, choice.Carve ? 1 : 0)
                .Bind(6, sql)
                .Run();
            // A statement read back from a working table carries every
            // program-added column; an original one may hold neither.
            bool working = false;
            // A statement counts as read from a working table when any column is OXPK.
            for (const std::string& c : parsed.ColumnNames)
                if (UpperAscii(c) == "OXPK") working = true;
            for (std::size_t i = 0; i < parsed.ColumnNames.size(); ++i) {
                const std::string colUpper = UpperAscii(parsed.ColumnNames[i]);
                // OXCMD5 and OXRECNO are always dropped; the other program columns only in a
                // working statement. Example: OXPK, OXSEL and NAME record only NAME; OXSEL without
                // OXPK is kept.
                if (colUpper == "OXCMD5" || colUpper == "OXRECNO") continue;
                if (working && IsProgramColumn(colUpper)) continue;
                // A column without a type code is recorded with type "".
                const std::string type = i < parsed.TypeCodes.size() ? UpperAscii(parsed.TypeCodes[i]) : "";
                addColumn.Reset();
                addColumn.Bind(1, tableId).Bind(2, colUpper).Bind(3, type).Bind(4, r.AppId).Bind(5, colId).Run();
                ++colId;
                ++r.Columns;
            }
            ++tableId;
            ++r.Tables;
        }
        // Reached only after every row is written; any exception before it leaves the destructor
        // to roll back.
        sp.Release();
        r.Ok = true;
    } catch (const std::exception& e) {
        // The log label tells the three stages apart.
        const char* guard = stage == "application" ? "TsqlTable::DoDb"
                            : stage == "database"  ? "TsqlTable::DoDb 2"
                                                   : "TsqlTable::DoDb 3";
        Log::Exception(guard, e);
        // Reset so no ids, counts, page size or Damage from the rolled-back run are returned.
        r = TemplateRecord{};
        r.FailedStage = stage;
        r.Error = e.what();
    }
    return r;
}

// ------------------------------------------------------------ moving

TemplateMove MoveDatabaseToApplication(const std::string& oldPath, db::Connection* catalogue,
                                       const std::string& carvedAppNo, const std::string& dbNo,
                                       const TemplateImportChoice& choice, TApplicationTabs* tabs) {
    TemplateMove m;
    m.OldPath = oldPath;
    std::string reason;
    m.NewPath = ApplicationDatabasePath(oldPath, choice.App, choice.File, &reason);
    Log::Send("oldpath " + oldPath);
    Log::Send("newpath " + m.NewPath);
    // A path that cannot be made returns before anything on disk changes.
    if (m.NewPath.empty()) {
        m.Error = reason;
        Log::Warning("The database cannot be moved to the templates: " + reason);
        return m;
    }
    std::error_code ec;
    const fs::path target(m.NewPath);
    // exists follows links; is_symlink also catches a dangling link, so the rename never replaces
    // anything. ec is not read, so an error counts as no file.
    if (fs::exists(target, ec) || fs::is_symlink(target, ec)) {
        m.Error = "a file of that name already exists in the application's folder";
        Log::Warning("The database cannot be moved to the templates: " + m.Error + " (" + m.NewPath + ")");
        return m;
    }
    {
        std::error_code e;
        // Checked before MakeFolders so that MadeFolder names a folder only when this call made
        // it.
        const bool had = fs::exists(target.parent_path(), e) || fs::is_symlink(target.parent_path(), e);
        if (std::string error; !gate::MakeFolders(target.parent_path().string(), error)) {
            m.Error = error;
            Log::Warning("The database cannot be moved to the templates: " + m.Error);
            return m;
        }
        if (!had) m.MadeFolder = target.parent_path().string();
    }
    // Every failure after this point removes the folder this call made, if any.
    auto dropFolder = [&] { RemoveMadeFolder(m); };
    // The application folder must really lie in the case folder: a link in
    // its place that leads elsewhere is not followed.
    {
        const std::string carved = std::string("/") + kCarvedFolder + "/";
        // find succeeds here, since ApplicationDatabasePath found the same marker.
        const fs::path root = fs::path(oldPath.substr(0, oldPath.find(carved) + 1));
        std::error_code e1, e2;
        const fs::path realRoot = fs::canonical(root, e1);
        const fs::path realFolder = fs::canonical(target.parent_path(), e2);
        // canonical resolves links, so the real folder's parent must be the real root. Example:
        // /cases/c1/Chat linking to /tmp/x gives parent /tmp, not /cases/c1, and the move stops.
        if (e1 || e2 || realFolder.parent_path() != realRoot) {
            dropFolder();
            m.Error = "the application's folder does not lie in the case folder";
            Log::Warning("The database cannot be moved to the templates: " + m.Error + " (" + target.parent_path().string() + ")");
            return m;
        }
    }
    Log::Send("Moving " + oldPath);
    Log::Send("to " + m.NewPath);
    // The carved database the case's carving wrote (proven by its place in
    // the case's carved folder, checked above) is moved, never over a file.
    if (std::string error; !(gate::IsOwn(oldPath) || gate::Adopt(oldPath, error)) ||
                           !gate::Rename(oldPath, target.string(), error)) {
        // Either IsOwn or a successful Adopt is needed before the rename; error holds the reason
        // from whichever gate call failed.
        dropFolder();
        m.Error = error;
        Log::Warning("The database cannot be moved to the templates: " + error);
        return m;
    }

    // The case catalogue: the database goes from 'Carved Databases' to its
    // application. A failure undoes the move.
    const std::string folder = target.parent_path().string();
    // Without an open catalogue the file is moved and the tabs updated with no catalogue change.
    if (catalogue && catalogue->IsOpen()) {
        try {
            // Everything from the lookup to Commit runs in one transaction; an exception skips
            // Commit and goes to the catch.
            db::Transaction tx(*catalogue);
            db::Statement q = catalogue->Prepare("select appno from apps where upper(app) = ?");
            q.Bind(1, UpperAscii(choice.App));
            // Catalogue application names are stored upper-cased too, so the lookup compares
            // upper(app).
            if (q.Step() && !q.IsNull(0)) {
                m.AppNo = q.Int64(0);
            } else {
                // apppath is written only for a new application; an existing one keeps its path.
                m.AppNo = NextTemplateId(*catalogue, "apps", "appno");
                catalogue->Prepare("insert into apps (appno, app, apppath, ptr) values (?, ?, ?, 0)")
                    .Bind(1, m.AppNo)
                    .Bind(2, UpperAscii(choice.App))
                    .Bind(3, folder)
                    .Run();
            }
            // The update matches carvedAppNo as well as dbNo, so only a row still under Carved
            // Databases changes; an empty dbNo updates no row.
            if (!dbNo.empty()) {
                catalogue->Prepare("update dbs set appno = ?, dbname = ? where appno = ? and dbno = ?")
                    .Bind(1, m.AppNo)
                    .Bind(2, target.filename().string())
                    .Bind(3, carvedAppNo)
                    .Bind(4, dbNo)
                    .Run();
            }
            tx.Commit();
        } catch (const std::exception& e) {
            Log::Exception("Moving the database stopped:", e);
            // Moved is set first so UndoDatabaseMove renames the file back; when that fails only
            // the log says so, and Moved stays true.
            m.Moved = true;
            std::string back;
            if (!UndoDatabaseMove(m, back)) Log::Error(back);
            m.Error = std::string("the case catalogue could not be updated: ") + e.what();
            m.AppNo = -1;
            return m;
        }
    }
    // Without a dbNo the sheet is moved as -1; a dbNo that is not a number gives 0 from strtoll.
    if (tabs)
        tabs->MoveDatabase(dbNo.empty() ? -1 : std::strtoll(dbNo.c_str(), nullptr, 10), choice.App,
                           target.filename().string());
    m.Moved = true;
    return m;
}

bool UndoDatabaseMove(TemplateMove& m, std::string& error) {
    // A move that never happened, or was already undone, has nothing to undo.
    if (!m.Moved) return true;
    if (std::string back; !gate::Rename(m.NewPath, m.OldPath, back)) {
        error = "The database cannot be moved back from " + m.NewPath + " to " + m.OldPath + ": " + back;
        return false;
    }
    // The folder is removed only after the file is back, when it is empty again. On failure Moved
    // and MadeFolder are kept, so another call may try again.
    m.Moved = false;
    RemoveMadeFolder(m);
    return true;
}

}  // namespace vt
