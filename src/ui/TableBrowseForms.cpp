// Qt forms of the recovery table popup: "Select data conversion" and
// "Analyse Table".
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "recovery/TableBrowseForms.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

// The cast to a reference throws std::bad_cast if the request is not a TcarvDataConv. One radio
// button is made per entry of Buttons(), and the one equal to req.Choice is checked. After exec(),
// the checked button's choice is written back on either result.
int RunDataConv(vt::ModalForm& request, QWidget* parent) {
    auto& req = dynamic_cast<vt::TcarvDataConv&>(request);
    QDialog form(parent);
    form.setObjectName("carvDataConv");
    form.setWindowTitle("Select data conversion");
    auto* group = new QGroupBox("Conversions", &form);
    auto* gl = new QVBoxLayout(group);
    std::vector<std::pair<QRadioButton*, vt::ConversionChoice>> buttons;
    for (const auto& b : vt::TcarvDataConv::Buttons()) {
        auto* r = new QRadioButton(b.Caption, group);
        r->setObjectName(QString("conv%1").arg(static_cast<int>(b.Choice)));
        r->setVisible(b.Visible);
        r->setChecked(b.Choice == req.Choice);
        // Hidden buttons are still created and tracked but are kept out of the layout, so a hidden
        // current choice stays checked and is written back unchanged.
        if (b.Visible) gl->addWidget(r);
        buttons.push_back({r, b.Choice});
    }
    auto* ok = new QPushButton("OK", &form);
    ok->setObjectName("OkBtn");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(group);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    const int r = form.exec();
    // Radio buttons in the same group are exclusive, so at most one matches; if none is checked,
    // req.Choice keeps its old value.
    for (auto& [button, choice] : buttons)
        if (button->isChecked()) req.Choice = choice;
    // Only the OK button accepts, and closing the window or pressing Escape gives mrCancel.
    return r == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}

// Shows the request's Lines, one per row, in a read-only memo. It returns mrOk only when OK was
// pressed and leaves the request unchanged.
int RunAnalyse(vt::ModalForm& request, QWidget* parent) {
    auto& req = dynamic_cast<vt::TAnalyseT&>(request);
    QDialog form(parent);
    form.setObjectName("AnalyseT");
    form.setWindowTitle("Analyse Table");
    form.resize(640, 420);
    auto* memo = new QPlainTextEdit(&form);
    memo->setObjectName("cxMemo1");
    memo->setReadOnly(true);
    QStringList lines;
    for (const auto& l : req.Lines) lines << QString::fromStdString(l);
    memo->setPlainText(lines.join("\n"));
    auto* ok = new QPushButton("OK", &form);
    ok->setObjectName("OkBtn");
    QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(memo, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok);
    layout->addLayout(bottom);
    return form.exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}

}  // namespace

VT_REGISTER_QT_FORM("TcarvDataConv", RunDataConv);
VT_REGISTER_QT_FORM("TAnalyseT", RunAnalyse);

}  // namespace vt::ui
