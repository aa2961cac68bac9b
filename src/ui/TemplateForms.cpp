#include "ui/TemplateForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "recovery/TemplateDialogs.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// OK and Cancel at the bottom right, as every dialog of the program has them.
QHBoxLayout* Buttons(QDialog* d, QPushButton*& ok, QPushButton*& cancel) {
    ok = new QPushButton("OK", d);
    ok->setObjectName("OkBtn");
    ok->setDefault(true);
    cancel = new QPushButton("Cancel", d);
    cancel->setObjectName("CancelBtn");
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// Applies a handler's modal result: OK and Cancel close, mrNone stays open.
void Close(QDialog* d, int result) {
    if (result == vt::mrOk) d->accept();
    else if (result == vt::mrCancel) d->reject();
}

QComboBox* Combo(QWidget* parent, const char* name, const std::vector<std::string>& items, const std::string& text) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& i : items) c->addItem(Q(i));
    c->setEditText(Q(text));
    return c;
}

}  // namespace

NewAppAndDbForm::NewAppAndDbForm(vt::TNewAppAndDb& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Appname = Combo(this, "Appname", dlg_.AppnameItems, dlg_.Appname);
    Filename = new QLineEdit(Q(dlg_.Filename), this);
    Filename->setObjectName("Filename");
    Hide = new QCheckBox("Automatically hide database when next carved", this);
    Hide->setObjectName("Hide");
    Hide->setChecked(dlg_.Hide);
    Carve = new QCheckBox("Carve this database in future", this);
    Carve->setObjectName("Carve");
    Carve->setChecked(dlg_.Carve);

    auto* form = new QFormLayout;
    form->addRow("Application name", Appname);
    form->addRow("File/database name", Filename);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Hide);
    layout->addWidget(Carve);
    layout->addLayout(Buttons(this, OkBtn, CancelBtn));
    setMinimumWidth(420);

    connect(Appname, &QComboBox::editTextChanged, this, [this] { KeyUp(); });
    connect(Filename, &QLineEdit::textChanged, this, [this] { KeyUp(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        KeyUp();
        if (!dlg_.OkBtnEnabled) return;
        dlg_.Hide = Hide->isChecked();
        dlg_.Carve = Carve->isChecked();
        accept();
    });
    KeyUp();
}

void NewAppAndDbForm::KeyUp() {
    dlg_.Appname = Appname->currentText().toStdString();
    dlg_.Filename = Filename->text().toStdString();
    dlg_.FilenameKeyUp();
    OkBtn->setEnabled(dlg_.OkBtnEnabled);
}

NewAppForm::NewAppForm(vt::TNewApp& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = new QLineEdit(Q(dlg_.Edit1), this);
    Edit1->setObjectName("Edit1");
    auto* form = new QFormLayout;
    form->addRow("Application name", Edit1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(this, OkBtn, CancelBtn));
    setMinimumWidth(360);
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        dlg_.Edit1 = Edit1->text().toStdString();
        Close(this, dlg_.cxButton1Click());
    });
}

NewColumnForm::NewColumnForm(vt::TNewColumn& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = new QLineEdit(Q(dlg_.Edit1), this);
    Edit1->setObjectName("Edit1");
    ColType = Combo(this, "ColType", dlg_.ColTypeItems, dlg_.ColType);
    auto* form = new QFormLayout;
    form->addRow("Column name", Edit1);
    form->addRow("Column type", ColType);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(this, OkBtn, CancelBtn));
    setMinimumWidth(360);
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        dlg_.Edit1 = Edit1->text().toStdString();
        dlg_.ColType = ColType->currentText().toStdString();
        Close(this, dlg_.cxButton1Click());
    });
}

NewDBForm::NewDBForm(vt::TNewDB& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = new QLineEdit(Q(dlg_.Edit1), this);
    Edit1->setObjectName("Edit1");
    PageSize = Combo(this, "PageSize", dlg_.PageSizeItems, dlg_.PageSize);
    DbNameLab = new QLabel("Database name", this);
    DbNameLab->setObjectName("DbNameLab");
    auto* form = new QFormLayout;
    form->addRow(DbNameLab, Edit1);
    form->addRow("Page size", PageSize);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(this, OkBtn, CancelBtn));
    setMinimumWidth(360);
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        dlg_.Edit1 = Edit1->text().toStdString();
        dlg_.PageSize = PageSize->currentText().toStdString();
        Close(this, dlg_.cxButton1Click());
    });
}

namespace {

template <class Form, class Dialog>
int Run(vt::ModalForm& request, QWidget* parent) {
    auto& dlg = dynamic_cast<Dialog&>(request);
    Form form(dlg, parent);
    return form.exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}

int RunNewAppAndDb(vt::ModalForm& request, QWidget* parent) {
    // The application list is refilled at every showing (by the caller).
    return Run<NewAppAndDbForm, vt::TNewAppAndDb>(request, parent);
}

}  // namespace

VT_REGISTER_QT_FORM("TNewAppAndDb", RunNewAppAndDb);
VT_REGISTER_QT_FORM("TNewApp", (Run<NewAppForm, vt::TNewApp>));
VT_REGISTER_QT_FORM("TNewColumn", (Run<NewColumnForm, vt::TNewColumn>));
VT_REGISTER_QT_FORM("TNewDB", (Run<NewDBForm, vt::TNewDB>));

}  // namespace vt::ui
