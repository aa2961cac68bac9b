// vprobe template-import DB --templates STORE --app NAME --file NAME
//                        [--catalogue DB] [--no-carve] [--hide]
// "Add database to templates" on a table of DB, with the examiner's answers
// given on the command line: records DB in the template store STORE (made
// when missing; else it must be a template store) and, when the catalogue
// (--catalogue: a case, taken under its lock, or a catalogue of the
// program's) lists DB as carved into its "Carved Databases" folder, moves it
// into "<case>/<app>/<file>", updating the catalogue. DB is only read.
// Prints "apps A databases D tables T columns C moved 0|1 PATH" (the store's
// row counts after the run). Exit 1 when nothing could be recorded, or when
// SQLite's check of DB names damage (recorded from what SQLite reads of it),
// or when the case's writes were taken back (its history then tells the
// attempt).
#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "Vprobe.h"
#include "app/CaseFile.h"
#include "app/CaseLock.h"
#include "platform/FileGate.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"
#include "util/FileIdentity.h"

namespace {

// The dialog as an examiner who typed the given answers and chose OK.
class AnsweredImportDialog : public vt::TNewAppAndDb {
public:
    std::string App, File;
    bool WantCarve = true, WantHide = false;
    int DefaultAnswer() override {
        Appname = App;
        Filename = File;
        Carve = WantCarve;
        Hide = WantHide;
        UpdateOk();
        return OkBtnEnabled ? vt::mrOk : vt::mrCancel;
    }
};

int64_t Rows(vt::db::Connection& c, const char* table) {
    return std::get<int64_t>(c.Scalar(std::string("select count(*) from ") + table));
}

// Whether DB lies in the "Carved Databases" folder beside the case CATALOGUE.
bool CarvedFolderOfCase(const std::string& path, const std::string& catalogue) {
    if (catalogue.empty()) return false;
    const std::filesystem::path carved = std::filesystem::path(catalogue).parent_path() / "Carved Databases";
    struct stat a {}, b {};
    return ::stat(std::filesystem::path(path).parent_path().c_str(), &a) == 0 && ::stat(carved.c_str(), &b) == 0 &&
           S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int TemplateImportCommand(const vprobe::Args& a) {
    if (a.empty()) throw vprobe::UsageError("missing DB");
    std::string path = a[0], store, catalogue;
    AnsweredImportDialog dlg;
    for (std::size_t i = 1; i < a.size(); ++i) {
        auto value = [&]() -> std::string {
            if (i + 1 >= a.size()) throw vprobe::UsageError(a[i] + " needs a value");
            return a[++i];
        };
        if (a[i] == "--templates") store = value();
        else if (a[i] == "--app") dlg.App = value();
        else if (a[i] == "--file") dlg.File = value();
        else if (a[i] == "--catalogue") catalogue = value();
        else if (a[i] == "--no-carve") dlg.WantCarve = false;
        else if (a[i] == "--hide") dlg.WantHide = true;
        else throw vprobe::UsageError("unknown argument " + a[i]);
    }
    if (store.empty()) throw vprobe::UsageError("missing --templates STORE");

    // The store and the catalogue are written: never the database read, a
    // file SQLite reads with it, or a file that is not the program's. A
    // database in the case's own "Carved Databases" folder is the program's
    // output, not evidence: the catalogue decides whether it may be moved.
    if (!CarvedFolderOfCase(path, catalogue)) vt::gate::AddSource(path);
    const std::vector<std::string> sourceFiles = vt::FilesOfSource(path);
    for (const std::string* out : {&store, &catalogue})
        if (!out->empty() && !vt::OutputOverProtected(*out, sourceFiles).empty())
            throw std::runtime_error("refused: " + *out + " is the database read or one of its files");
    if (!catalogue.empty() && (vt::ResolvedPath(store) == vt::ResolvedPath(catalogue) || vt::SameFile(store, catalogue)))
        throw vprobe::UsageError("the template store and the catalogue must differ");
    std::unique_ptr<vt::CaseLock> caseLock;
    if (!catalogue.empty()) {
        // A case is written under its lock, as every case command writes it.
        const bool isCase = vt::ProbeCaseFile(catalogue).Kind == vt::CaseFileKind::Case;
        if (const std::string why = vt::TemplateFileRefusal(catalogue, true); !why.empty() && !isCase)
            throw std::runtime_error("refused: " + why);
        if (isCase) {
            std::string error;
            caseLock = vt::CaseLock::Take(catalogue, error);
            if (!caseLock || caseLock->ReadOnly())
                throw std::runtime_error("refused: " + catalogue + ": " + (caseLock ? caseLock->ReadOnlyReason() : error));
        }
    }
    vt::db::Connection templates, source, results;
    try {
        vt::OpenTemplateStore(templates, store);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("refused: ") + e.what());
    }
    // The database is read only, whatever folder it lies in; a move out of
    // the case's "Carved Databases" folder needs the catalogue to list it.
    source.OpenEvidence(path);
    if (!catalogue.empty()) results.OpenReadWrite(catalogue, true);

    vt::TemplateForms saved = vt::TemplateDialogs();
    vt::TemplateDialogs().NewAppAndDb = &dlg;
    vt::TsqlTable table("CREATE TABLE t (a)", nullptr, false, 0, nullptr, nullptr);
    table.Connection = &source;
    table.TemplateSet = &templates;
    table.ResultsSet = catalogue.empty() ? nullptr : &results;
    vt::TemplateImportOutcome out = table.DoDb();
    vt::TemplateDialogs() = saved;
    if (out.CaseRolledBack) {
        // (The case's history tells the attempt: the import writes it.)
        std::cerr << "The template import of " << path << " failed ("
                  << (out.Record.Ok ? out.Move.Error : out.Record.Error) << "); nothing of it was kept. " << out.CaseText
                  << "\n";
        throw vprobe::AlreadyReported("the case is as it was");
    }
    if (!out.Record.Ok) throw vprobe::AlreadyReported("nothing recorded");

    std::cout << "apps " << Rows(templates, "apps") << " databases " << Rows(templates, "databases") << " tables "
              << Rows(templates, "tables") << " columns " << Rows(templates, "columns") << " moved "
              << (out.Move.Moved ? 1 : 0) << " " << (out.Move.Moved ? out.Move.NewPath : path) << "\n";
    // A database SQLite's check names as damaged was recorded from what
    // SQLite still reads of it: the run fails with the reason.
    if (!out.Record.Damage.empty()) throw std::runtime_error(path + " was read in part (" + out.Record.Damage + ")");
    return 0;
}

}  // namespace

VPROBE_COMMAND("template-import",
               "template-import DB --templates STORE --app NAME --file NAME [--catalogue DB] [--no-carve] [--hide]",
               TemplateImportCommand);
