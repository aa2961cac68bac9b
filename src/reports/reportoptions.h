// The report-options form's state: which sections a report writes, whether
// only tagged rows count, and the browser that opens a finished report.
// (The form's dialog and its load/store handlers come with the report
// options; start-up fills the boxes from the settings.)
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

struct TCheckBox {
    bool Checked = false;
    bool Enabled = true;
};

class Tropts : public ModalForm {
public:
    std::string FormName() const override { return "Tropts"; }

    TCheckBox Accounts{true, false};
    TCheckBox Contacts{true};
    TCheckBox Messages{true};
    TCheckBox SMSes{true};
    TCheckBox Transfers{true};
    TCheckBox CallHistory{true};
    TCheckBox JustTagged{false};
    TCheckBox Chats{true};
    TCheckBox Voicemail{true};
    TCheckBox Chatsync{true};
    std::string Edit1 = "C:\\Program Files\\internet explorer\\iexplore.exe";  // browser path
};

}  // namespace vt
