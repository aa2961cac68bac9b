/*
 * Creates the main form and its dialogs, calling FormCreate on those that need it, gives the main
 * form pointers to the dialogs it uses and registers the four template dialogs in a shared slot;
 * the destructor frees the dialogs in reverse order and the main form last.
 */
#include "app/FormSet.h"

namespace vt {

FormSet::FormSet(TimeZoneSource* zones) {
    Form1 = std::make_unique<TForm1>();
    Form1->FormCreate();
    ropts = std::make_unique<Tropts>();
    AboutBox = std::make_unique<TAboutBox>();
    DelForm = std::make_unique<TDelForm>();
    TZdlg = std::make_unique<TTZdlg>(zones);
    TZdlg->FormCreate();
    NewAppAndDb = std::make_unique<TNewAppAndDb>();
    NewApp = std::make_unique<TNewApp>();
    NewColumn = std::make_unique<TNewColumn>();
    NewDB = std::make_unique<TNewDB>();
    NewDB->FormCreate();
    TemplateDialogs() = {NewAppAndDb.get(), NewApp.get(), NewColumn.get(), NewDB.get()};

    // The set keeps ownership of these forms; the main form only receives pointers to them.
    Form1->ropts = ropts.get();
    Form1->AboutBox = AboutBox.get();
    Form1->DelForm = DelForm.get();
    Form1->TZdlg = TZdlg.get();
}

FormSet::~FormSet() {
    // The main form goes last, as the other forms' owner did.
    if (TemplateDialogs().NewAppAndDb == NewAppAndDb.get()) TemplateDialogs() = {};
    NewDB.reset();
    NewColumn.reset();
    NewApp.reset();
    NewAppAndDb.reset();
    TZdlg.reset();
    DelForm.reset();
    AboutBox.reset();
    ropts.reset();
    Form1.reset();
}

}  // namespace vt
