// The About box, the delete-or-append warning and the question whether a
// backup's other Skype database is read in place of a damaged one, as Qt
// dialogs.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AboutBox.h"
#include "app/BackupStandIn.h"
#include "app/DelForm.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

// Fills the picture with a diagonal gradient from the top-left corner to the bottom-right one,
// then writes the name in bold 22-point white text centred over it.
QPixmap ProductPicture(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(18, 52, 86));
    g.setColorAt(1, QColor(40, 120, 160));
    p.fillRect(pm.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, "Vantrelle");
    return pm;
}

// The dynamic_cast to a reference throws std::bad_cast if the request is not a TAboutBox. Each
// widget is a child of the stack-held dialog and goes with it. The picture is drawn at 320 by 140
// and stretched to the label's size. OK accepts and gives mrOk; closing the dialog any other way
// gives mrCancel.
int RunAboutBox(vt::ModalForm& request, QWidget* parent) {
    auto& box = dynamic_cast<vt::TAboutBox&>(request);
    QDialog dlg(parent);
    dlg.setWindowTitle(QString::fromStdString(box.Caption));
    auto* picture = new QLabel(&dlg);
    picture->setPixmap(ProductPicture(QSize(320, 140)));
    picture->setScaledContents(true);
    auto* version = new QLabel(QString::fromStdString(box.Version), &dlg);
    version->setObjectName("Version");
    auto* ok = new QPushButton("OK", &dlg);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(picture);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    return dlg.exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}

// A text and two buttons, the second the default: true when the first is chosen.
bool AskTwoWays(QWidget* parent, const std::string& caption, const std::string& text, const std::string& first,
                const std::string& second) {
    // Plain-text format shows the text exactly as given, with no markup read from it. Because the
    // second button is the default, Enter picks it, and Esc or closing the dialog rejects it, so
    // both answer false. The button row is made without a parent and is owned by the dialog's
    // layout once addLayout takes it.
    QDialog dlg(parent);
    dlg.setWindowTitle(QString::fromStdString(caption));
    auto* label = new QLabel(QString::fromStdString(text), &dlg);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    auto* accept = new QPushButton(QString::fromStdString(first), &dlg);
    auto* reject = new QPushButton(QString::fromStdString(second), &dlg);
    reject->setDefault(true);
    QObject::connect(accept, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(reject, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(accept);
    buttons->addWidget(reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(label);
    layout->addLayout(buttons);
    return dlg.exec() == QDialog::Accepted;
}

// The delete caption is the first button, so mrOk means delete. Choosing append or closing the
// dialog gives mrCancel.
int RunDelForm(vt::ModalForm& request, QWidget* parent) {
    auto& form = dynamic_cast<vt::TDelForm&>(request);
    return AskTwoWays(parent, form.Caption, form.Text, form.DeleteCaption, form.AppendCaption) ? vt::mrOk
                                                                                                : vt::mrCancel;
}

// Reading the other database in place of the damaged one gives mrYes. "Read none", Enter or
// closing the dialog gives mrNo.
int RunBackupStandIn(vt::ModalForm& request, QWidget* parent) {
    auto& form = dynamic_cast<vt::TBackupStandIn&>(request);
    return AskTwoWays(parent, form.Caption, form.Text, "Read it in their place", "Read none") ? vt::mrYes : vt::mrNo;
}

}  // namespace

// Each runner is registered under the name of the request type it casts to.
VT_REGISTER_QT_FORM("TAboutBox", RunAboutBox);
VT_REGISTER_QT_FORM("TDelForm", RunDelForm);
VT_REGISTER_QT_FORM("TBackupStandIn", RunBackupStandIn);

}  // namespace vt::ui
