/*
 * A fixed-size report-options dialog laid out with absolute coordinates. Each check box takes its
 * checked and enabled state from the matching TCheckBox of a Tropts. The "..." button lets Tropts
 * edit the browser path in place. The runner copies every box and the path back through TakeBack
 * once the dialog closes, whichever way it was closed.
 */
#include "ui/TroptsForm.h"

#include <algorithm>

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "reports/reportoptions.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

QCheckBox* MakeBox(QWidget* parent, const char* name, const char* caption, const vt::TCheckBox& state, int x,
                   int y, int w) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    // The designed width, or more where this platform's font needs it.
    box->setGeometry(x, y, std::max(w, box->sizeHint().width()), 17);
    box->setChecked(state.Checked);
    box->setEnabled(state.Enabled);
    return box;
}

}  // namespace

TroptsForm::TroptsForm(vt::Tropts& opts, QWidget* parent) : QDialog(parent), opts_(opts) {
    setObjectName("ropts");
    setWindowTitle(QString::fromStdString(opts.Caption));
    // The fixed size and the fixed-size hint keep the absolute geometry below valid: the window
    // cannot be resized.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(481, 299);
    // An 11-pixel Tahoma font for the whole dialog keeps captions near the sizes the geometry was
    // set for; where the platform font is wider, MakeBox widens the box.
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(159, 252, 75, 25);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(247, 252, 75, 25);
    Accounts = MakeBox(this, "Accounts", "Accounts", opts.Accounts, 24, 24, 97);
    Contacts = MakeBox(this, "Contacts", "Contacts", opts.Contacts, 24, 47, 97);
    Messages = MakeBox(this, "Messages", "Messages", opts.Messages, 24, 95, 97);
    SMSes = MakeBox(this, "SMSes", "SMSes", opts.SMSes, 247, 24, 97);
    Transfers = MakeBox(this, "Transfers", "Transfers", opts.Transfers, 247, 47, 97);
    CallHistory = MakeBox(this, "CallHistory", "Call History", opts.CallHistory, 247, 70, 97);
    JustTagged = MakeBox(this, "JustTagged", "Only IncludeTagged Items", opts.JustTagged, 159, 154, 153);
    Chats = MakeBox(this, "Chats", "Chat History", opts.Chats, 24, 72, 97);
    Voicemail = MakeBox(this, "Voicemail", "Voicemail", opts.Voicemail, 247, 93, 97);
    GroupBox1 = new QGroupBox("Default web browser", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 185, 465, 54);
    Edit1 = new QLineEdit(GroupBox1);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(16, 22, 409, 21);
    Edit1->setText(QString::fromStdString(opts.Edit1));
    Button1 = new QPushButton("...", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(439, 205, 27, 25);
    Chatsync = MakeBox(this, "Chatsync", "Chatsync IPs", opts.Chatsync, 24, 118, 97);
    // Button1 lies inside GroupBox1's rectangle but belongs to the dialog, so raising it keeps it
    // above the group box and clickable.
    Button1->raise();

    QWidget* order[] = {BitBtn1, BitBtn2, Accounts, Contacts, Messages, SMSes, Transfers, CallHistory,
                        JustTagged, Chats, Voicemail, Edit1, Button1, Chatsync};
    // Chains each widget to the next one in the array, so Tab follows this order rather than
    // creation order.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    BitBtn1->setDefault(true);

    // done(mrOk) makes exec return vt::mrOk itself, which RunTroptsForm tests for.
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(vt::mrOk); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(vt::mrCancel); });
    connect(Button1, &QPushButton::clicked, this, [this] {
        // The typed path goes in first so Button1Click starts from it, and whatever path the
        // handler leaves is shown back.
        opts_.Edit1 = Edit1->text().toStdString();
        opts_.Button1Click();
        Edit1->setText(QString::fromStdString(opts_.Edit1));
    });
}

void TroptsForm::TakeBack() {
    const std::pair<QCheckBox*, vt::TCheckBox*> boxes[] = {
        {Accounts, &opts_.Accounts},   {Contacts, &opts_.Contacts},       {Messages, &opts_.Messages},
        {SMSes, &opts_.SMSes},         {Transfers, &opts_.Transfers},     {CallHistory, &opts_.CallHistory},
        {JustTagged, &opts_.JustTagged}, {Chats, &opts_.Chats},           {Voicemail, &opts_.Voicemail},
        {Chatsync, &opts_.Chatsync},
    };
    // Only Checked is written back; Enabled stays as Tropts set it.
    for (const auto& [w, box] : boxes) box->Checked = w->isChecked();
    opts_.Edit1 = Edit1->text().toStdString();
}

namespace {
int RunTroptsForm(vt::ModalForm& request, QWidget* parent) {
    auto& opts = dynamic_cast<vt::Tropts&>(request);
    TroptsForm form(opts, parent);
    // Any exec result other than mrOk, including the rejection from the close box, counts as
    // Cancel.
    const int result = form.exec() == vt::mrOk ? vt::mrOk : vt::mrCancel;
    // Runs after either result, so Tropts receives the widget states even on Cancel; only the
    // returned code tells the two apart.
    form.TakeBack();
    return result;
}
}  // namespace

VT_REGISTER_QT_FORM("Tropts", RunTroptsForm);

}  // namespace vt::ui
