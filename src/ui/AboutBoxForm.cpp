// The About box and the delete-or-append warning as Qt dialogs.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AboutBox.h"
#include "app/DelForm.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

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

int RunDelForm(vt::ModalForm& request, QWidget* parent) {
    auto& form = dynamic_cast<vt::TDelForm&>(request);
    QDialog dlg(parent);
    dlg.setWindowTitle(QString::fromStdString(form.Caption));
    auto* text = new QLabel(QString::fromStdString(form.Text), &dlg);
    auto* del = new QPushButton(QString::fromStdString(form.DeleteCaption), &dlg);
    auto* append = new QPushButton(QString::fromStdString(form.AppendCaption), &dlg);
    append->setDefault(true);
    QObject::connect(del, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(append, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(del);
    buttons->addWidget(append);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(text);
    layout->addLayout(buttons);
    return dlg.exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}

}  // namespace

VT_REGISTER_QT_FORM("TAboutBox", RunAboutBox);
VT_REGISTER_QT_FORM("TDelForm", RunDelForm);

}  // namespace vt::ui
