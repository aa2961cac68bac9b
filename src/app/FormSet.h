// The program's forms, created once in start-up order and kept until the
// program ends: the main form first (its creation sets up the log), then the
// report options, the About box, the delete-or-append warning and the
// time-zone form (whose creation loads the zones), then the template dialogs
// (registered in TemplateDialogs(), where the template import finds them).
// Forms whose question is asked per use (device picker, journal and
// write-ahead-log prompts) are built by their callers.
#pragma once

#include <memory>

#include "app/AboutBox.h"
#include "app/DelForm.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "recovery/TemplateDialogs.h"
#include "reports/reportoptions.h"

namespace vt {

class FormSet {
public:
    // zones: where the time-zone form loads from (the system when null).
    explicit FormSet(TimeZoneSource* zones = nullptr);
    ~FormSet();
    FormSet(const FormSet&) = delete;
    FormSet& operator=(const FormSet&) = delete;

    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<Tropts> ropts;
    std::unique_ptr<TAboutBox> AboutBox;
    std::unique_ptr<TDelForm> DelForm;
    std::unique_ptr<TTZdlg> TZdlg;
    std::unique_ptr<TNewAppAndDb> NewAppAndDb;
    std::unique_ptr<TNewApp> NewApp;
    std::unique_ptr<TNewColumn> NewColumn;
    std::unique_ptr<TNewDB> NewDB;
};

}  // namespace vt
