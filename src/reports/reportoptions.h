// The report-options form's state: which sections a report writes, whether
// only tagged rows count, and the browser that opens a finished report. The
// report writers read the boxes as they stand when they need them; the
// settings keep the choices between runs (loaded on every showing, stored by
// OK). The Qt form (ui/TroptsForm) only shows and edits these fields.
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

class Settings;

struct TCheckBox {
    bool Checked = false;
    bool Enabled = true;
};

// The browser a fresh installation uses: the desktop's own opener.
inline constexpr const char* kDefaultBrowser = "xdg-open";

class Tropts : public ModalForm {
public:
    std::string FormName() const override { return "Tropts"; }

    std::string Caption = "Report Options";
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
    std::string Edit1 = kDefaultBrowser;  // browser path

    // Loads the stored choices: each box whose value is stored takes it; the
    // others keep their state. Nothing happens when no settings exist.
    void FormShow();
    void FormShow(Settings& key);
    // OK: stores the nine boxes and the browser path.
    void BitBtn1Click();
    void BitBtn1Click(Settings& key);
    // "...": picks the browser executable through a file dialog.
    void Button1Click();
    // The choices of form, one log line each.
    static void LogReportOptions(const Tropts& form);

    // Shows the form as the report commands and the menu do: loads the
    // stored choices, asks, stores them when the examiner pressed OK.
    // Returns the modal result.
    int Execute();
};

}  // namespace vt
