// vprobe template-import DB --templates STORE --app NAME --file NAME
//                        [--catalogue DB] [--no-carve] [--hide]
// "Add database to templates" on a table of DB, with the examiner's answers
// given on the command line: records DB in the template store STORE (made
// when missing) and, when DB lies under "<case>/Carved Databases/", moves it
// into "<case>/<app>/<file>", updating the case catalogue in --catalogue.
// Prints "apps A databases D tables T columns C moved 0|1 PATH" (the store's
// row counts after the run). Exit 1 when nothing could be recorded.
#include <iostream>

#include "Vprobe.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"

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

    vt::db::Connection templates, source, results;
    vt::OpenTemplateStore(templates, store);
    // A carved database is the program's own file; anything else is evidence.
    if (path.find("/Carved Databases/") != std::string::npos) source.OpenReadWrite(path, false);
    else source.OpenEvidence(path);
    if (!catalogue.empty()) results.OpenReadWrite(catalogue, true);

    vt::TemplateForms saved = vt::TemplateDialogs();
    vt::TemplateDialogs().NewAppAndDb = &dlg;
    vt::TsqlTable table("CREATE TABLE t (a)", nullptr, false, 0, nullptr, nullptr);
    table.Connection = &source;
    table.TemplateSet = &templates;
    table.ResultsSet = catalogue.empty() ? nullptr : &results;
    vt::TemplateImportOutcome out = table.DoDb();
    vt::TemplateDialogs() = saved;
    if (!out.Record.Ok) throw vprobe::AlreadyReported("nothing recorded");

    std::cout << "apps " << Rows(templates, "apps") << " databases " << Rows(templates, "databases") << " tables "
              << Rows(templates, "tables") << " columns " << Rows(templates, "columns") << " moved "
              << (out.Move.Moved ? 1 : 0) << " " << (out.Move.Moved ? out.Move.NewPath : path) << "\n";
    return 0;
}

}  // namespace

VPROBE_COMMAND("template-import",
               "template-import DB --templates STORE --app NAME --file NAME [--catalogue DB] [--no-carve] [--hide]",
               TemplateImportCommand);
