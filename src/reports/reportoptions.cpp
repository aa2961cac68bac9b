/*
 * Loads and stores the report-options form's boxes and browser path through Settings, and shows
 * the form modally. One name-to-member table drives both loading and storing, so a box is kept
 * between runs only if it is listed there; Accounts is not listed, so it is never loaded or
 * stored. Execute ties the steps together: load, show, then store only on OK.
 */
#include "reports/reportoptions.h"

#include <utility>

#include "platform/Log.h"
#include "platform/qtcore/Settings.h"

namespace vt {

namespace {

// The stored value of each box, in the order they are loaded and stored.
std::pair<const char*, TCheckBox Tropts::*> const kStoredBoxes[] = {
    {"DoContacts", &Tropts::Contacts},   {"DoSMS", &Tropts::SMSes},
    {"DoChats", &Tropts::Chats},         {"DoTransfers", &Tropts::Transfers},
    {"DoCallHistory", &Tropts::CallHistory}, {"DoMessages", &Tropts::Messages},
    {"DoVoicemail", &Tropts::Voicemail}, {"DoChatsync", &Tropts::Chatsync},
    {"JustTagged", &Tropts::JustTagged},
};

}  // namespace

void Tropts::FormShow() {
    Settings key;
    // When the key cannot be opened, every box and the browser path keep their current state.
    if (!key.OpenKey(false)) return;
    FormShow(key);
}

void Tropts::FormShow(Settings& key) {
    try {
        // A box whose name has no stored value keeps its current state.
        for (const auto& [name, box] : kStoredBoxes)
            if (auto v = key.ReadBool(name)) (this->*box).Checked = *v;
        if (auto browser = key.ReadString("defaultBrowser")) Edit1 = *browser;
    } catch (const std::exception& e) {
        Log::Exception("The report options could not be shown:", e);
    }
}

void Tropts::BitBtn1Click() {
    Settings key;
    if (!key.OpenKey(true)) return;
    BitBtn1Click(key);
}

void Tropts::BitBtn1Click(Settings& key) {
    try {
        // Storing stops at the first box the settings refuse; the later boxes and the browser path
        // then keep whatever was stored before.
        for (const auto& [name, box] : kStoredBoxes)
            if (!key.WriteBool(name, (this->*box).Checked)) return;
        key.WriteString("DefaultBrowser", Edit1);
    } catch (const std::exception& e) {
        Log::Exception("The report options could not be kept:", e);
    }
}

void Tropts::Button1Click() {
    FileDialogRequest req;
    req.Title = "Default web browser";
    req.FileName = Edit1;
    // A cancelled dialog or an empty choice leaves the current path in place.
    if (auto chosen = Ui().SaveFileDialog(req); chosen && !chosen->empty()) Edit1 = *chosen;
}

void Tropts::LogReportOptions(const Tropts& form) {
    Log::Send("Report options");
    const std::pair<const TCheckBox*, const char*> boxes[] = {
        {&form.Accounts, "Accounts checked"}, {&form.Contacts, "Contacts checked"},
        {&form.Chats, "Chats checked"},       {&form.Messages, "Messages checked"},
        {&form.CallHistory, "History checked"}, {&form.SMSes, "SMS checked"},
        {&form.Transfers, "Transfers checked"}, {&form.Voicemail, "voicemail checked"},
        {&form.Chatsync, "Chatsync checked"},
    };
    // Only checked boxes are logged; JustTagged is reported on its own line below as a mode.
    for (const auto& [box, text] : boxes)
        if (box->Checked) Log::Send(text);
    Log::Send(form.JustTagged.Checked ? "Just doing tagged" : "Doing all");
    Log::Send("Browser path=" + form.Edit1);
}

int Tropts::Execute() {
    FormShow();
    const int result = Ui().ShowModal(*this);
    // Any other modal result leaves the stored choices untouched.
    if (result == mrOk) BitBtn1Click();
    return result;
}

}  // namespace vt
