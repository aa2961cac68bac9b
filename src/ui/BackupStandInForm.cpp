// The question whether another Skype database of a backup is read in place
// of one that cannot be read whole, as a Qt dialog ("No" is the default).
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/BackupStandIn.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

int RunBackupStandIn(vt::ModalForm& request, QWidget* parent) {
    auto& form = dynamic_cast<vt::TBackupStandIn&>(request);
    QDialog dlg(parent);
    dlg.setWindowTitle(QString::fromStdString(form.Caption));
    auto* text = new QLabel(QString::fromStdString(form.Text), &dlg);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    auto* yes = new QPushButton("Read it in their place", &dlg);
    auto* no = new QPushButton("Read none", &dlg);
    no->setDefault(true);
    QObject::connect(yes, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yes);
    buttons->addWidget(no);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(text);
    layout->addLayout(buttons);
    return dlg.exec() == QDialog::Accepted ? vt::mrYes : vt::mrNo;
}

}  // namespace

VT_REGISTER_QT_FORM("TBackupStandIn", RunBackupStandIn);

}  // namespace vt::ui
