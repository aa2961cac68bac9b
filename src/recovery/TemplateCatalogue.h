// The template catalogue: a store of known applications, their SQLite
// databases, the tables of those databases with their CREATE statements and
// the tables' columns (tables apps, databases, tables, columns), and the case
// catalogue of a case (apps, dbs, tables) that lists the databases found in
// it by application.
//
// RecordDatabaseTemplate and MoveDatabaseToApplication are the two halves of
// "Add database to templates" (TsqlTable::DoDb): the first records one
// database in the template store inside one savepoint (a failure leaves the
// store as it was), the second moves a database out of the case's
// "Carved Databases" folder into a folder named after its application and
// updates the case catalogue (a failure leaves the file and the catalogue as
// they were).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt {

namespace db {
class Connection;
}

// Column names of the template store and of the case catalogue, as the
// program reads and writes them. The Create functions make missing tables
// (and the catalogue's 'Carved Databases' application) and change nothing
// that exists.
void CreateTemplateTables(db::Connection& templates);
void CreateCaseCatalogue(db::Connection& catalogue);

// The template store of this user: $XDG_DATA_HOME/Orlenby/Vantrelle/Templates.db
// (else ~/.local/share/...); "" (why says so) without a home folder.
std::string TemplateStorePath(std::string* why = nullptr);
// Opens (creating folder and file where nothing is) the template store at
// path and makes its tables. Throws db::Error when it cannot, for "" (no
// home folder: standard error says so once), and when anything but a
// regular file holding the store's tables is at path (left as it is).
void OpenTemplateStore(db::Connection& templates, const std::string& path = TemplateStorePath());

// The next id of a table: the largest id plus 1, 0 for an empty table.
int64_t NextTemplateId(db::Connection& conn, const std::string& table, const std::string& idColumn);

// A name typed by the examiner (or taken from evidence) reduced to one safe
// file or folder name: path separators and control characters become "_",
// surrounding blanks go, at most 200 bytes. Empty when nothing usable is
// left ("", "." and "..").
std::string SafeFileName(const std::string& name);

// Where a database under "<root>/Carved Databases/" goes for an application:
// "<root>/<app>/<file>" with both names made safe. Empty (and why in
// reason) when the path lies in no "Carved Databases" folder, a name is not
// usable, or the result would leave root.
std::string ApplicationDatabasePath(const std::string& oldPath, const std::string& app, const std::string& file,
                                    std::string* reason = nullptr);

// The application tab sheets of the case view: one sheet per application,
// each holding the tab sheets of its databases. Plain data that a window
// may show; the template import moves a database's sheet between them.
struct TDatabaseTabSheet {
    int64_t DbNo = -1;
    std::string Caption;
};
struct TApplicationTabSheet {
    std::string Caption;
    int32_t Colour = 15780518;  // red 166, green 202, blue 240
    int32_t ImageIndex = 0;
    bool MultiLine = true;
    std::string TabShape = "skCutCorner";
    std::vector<TDatabaseTabSheet> Pages;
};
struct TApplicationTabs {
    std::vector<std::unique_ptr<TApplicationTabSheet>> Pages;
    // The sheet captioned app (case-insensitive), or null.
    TApplicationTabSheet* FindApplication(const std::string& app) const;
    // Moves the database's sheet (found by dbno; a new one when none shows
    // it) into the application's sheet (made when missing) and captions it.
    void MoveDatabase(int64_t dbNo, const std::string& app, const std::string& caption);
};

// What the examiner chose in "Import as template".
struct TemplateImportChoice {
    std::string App;   // application name as typed
    std::string File;  // file/database name as typed
    bool Carve = true;
    bool Hide = false;
};

struct TemplateRecord {
    bool Ok = false;
    std::string FailedStage;  // "application", "database" or "tables and columns" when !Ok
    std::string Error;
    int64_t AppId = -1;
    int64_t DbId = -1;
    bool DatabaseExisted = false;
    int32_t PageSize = 0;
    int32_t Tables = 0;   // tables recorded by this run
    int32_t Columns = 0;  // columns recorded by this run
    // What SQLite's own check names of the database read ("" when it
    // passes): its schema, and so the tables recorded, may be in part.
    std::string Damage;
};

// Records the database at sourcePath (opened read-only and immutable) in
// the template store: its application (found or added, name upper-cased),
// the database with its page size (found by application and name, or
// added), then every table not yet recorded for it with its columns. The
// CREATE statement of a table is taken from the case catalogue (catalogue
// may be null) when it lists the table under dbNo, else from the source's
// own schema. Tables named sqlite_* and the program-added columns are left
// out. All of it runs in one savepoint: on a failure nothing is kept and
// FailedStage names the stage.
TemplateRecord RecordDatabaseTemplate(const std::string& sourcePath, db::Connection& templates,
                                      db::Connection* catalogue, const std::string& dbNo,
                                      const TemplateImportChoice& choice);

// Why the database at path is not moved out of "Carved Databases" ("" when
// it may be): only a database the case catalogue lists under 'Carved
// Databases' (its dbNo found) is the program's carved output, and only the
// file "<catalogue's folder>/Carved Databases/<name>" itself (by identity),
// never a file found by its folder's name; a journal or log beside it would
// be left behind.
std::string CarvedDatabaseRefusal(const std::string& path, db::Connection* catalogue, const std::string& dbNo);

// Why the file at path may not be opened for writing as a template store
// (catalogue false) or a case catalogue (catalogue true): "" when nothing is
// there or it is one of the program's: a regular file (no link) that
// SQLite reads, opened read-only and immutable, whose "apps" table is the
// store's (appid) or the catalogue's (appno). Anything else (evidence, an
// examiner's file) is never opened for writing: SQLite would roll back and
// delete a journal beside it.
std::string TemplateFileRefusal(const std::string& path, bool catalogue);

struct TemplateMove {
    bool Moved = false;
    std::string OldPath;
    std::string NewPath;
    std::string Error;  // why nothing was moved (or why the move was undone)
    int64_t AppNo = -1;
    // The application's folder, when this move made it (removed again when
    // the move is undone).
    std::string MadeFolder;
};

// Moves the database file oldPath into "<case root>/<app>/<file>" (see
// ApplicationDatabasePath) without replacing an existing file, then, in one
// transaction on the catalogue, files the database under the application
// (added when missing, with its folder) and names it file. When the
// catalogue cannot be updated the file is moved back. tabs may be null.
// Where the catalogue's writes are held in a transaction of the caller's,
// the caller undoes the move (UndoDatabaseMove) when that does not commit.
TemplateMove MoveDatabaseToApplication(const std::string& oldPath, db::Connection* catalogue,
                                       const std::string& carvedAppNo, const std::string& dbNo,
                                       const TemplateImportChoice& choice, TApplicationTabs* tabs);

// Moves the file of a move back to where it was and removes the
// application's folder when the move made it (and it is empty again);
// Moved is then false. False (and why in error) when the file could not be
// moved back.
bool UndoDatabaseMove(TemplateMove& move, std::string& error);

// What one "Add database to templates" did.
struct TemplateImportOutcome {
    bool Confirmed = false;  // the examiner chose OK
    TemplateRecord Record;
    TemplateMove Move;
    std::string Message;  // the message shown, if any
    // The case catalogue's writes were all taken back after a failure (the
    // file moved back too, where it was moved); CaseText then says whether
    // every table of it was checked as it was.
    bool CaseRolledBack = false;
    std::string CaseText;
};

}  // namespace vt
