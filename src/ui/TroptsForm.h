// The report-options form: the section boxes, "Only IncludeTagged Items" and
// the default web browser. It shows and edits a vt::Tropts; loading and
// storing the choices is Tropts' own work.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace vt {
class Tropts;
}

namespace vt::ui {

class TroptsForm : public QDialog {
    Q_OBJECT
public:
    TroptsForm(vt::Tropts& opts, QWidget* parent = nullptr);

    QPushButton* BitBtn1;   // "OK"
    QPushButton* BitBtn2;   // "Cancel"
    QCheckBox *Accounts, *Contacts, *Messages, *SMSes, *Transfers, *CallHistory, *JustTagged, *Chats,
        *Voicemail, *Chatsync;
    QGroupBox* GroupBox1;
    QLineEdit* Edit1;
    QPushButton* Button1;   // "..."

    // The widgets' states into the options (both buttons keep them).
    void TakeBack();

private:
    vt::Tropts& opts_;
};

}  // namespace vt::ui
