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

    Form1->ropts = ropts.get();
    Form1->AboutBox = AboutBox.get();
    Form1->DelForm = DelForm.get();
    Form1->TZdlg = TZdlg.get();
}

FormSet::~FormSet() {
    // The main form goes last, as the other forms' owner did.
    TZdlg.reset();
    DelForm.reset();
    AboutBox.reset();
    ropts.reset();
    Form1.reset();
}

}  // namespace vt
