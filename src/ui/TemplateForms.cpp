/*
 * Qt dialogs for four template requests, each built over a plain-data dialog object that it edits
 * in place. Each constructor copies the object's strings and lists into widgets, lays them out
 * with the shared helpers and wires OK. The widget texts go back into the object only when OK is
 * pressed. Run casts the generic request to the dialog type, shows the matching form modally and
 * maps the outcome to mrOk or mrCancel. The four registrations tie each runner to its type name.
 */
#include "ui/TemplateForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

#include "recovery/TemplateDialogs.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// OK and Cancel at the bottom right, as every dialog of the program has them.
QHBoxLayout* Buttons(QDialog* d, QPushButton*& ok, QPushButton*& cancel) {
    // Only Cancel is connected here. Each form wires OK itself, either through OnOk or, in
    // NewAppAndDbForm, with its own check.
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

QLineEdit* Edit(QWidget* parent, const char* name, const std::string& text) {
    auto* e = new QLineEdit(Q(text), parent);
    e->setObjectName(name);
    return e;
}

// The dialog's fields (form), any widgets below them, then OK and Cancel.
void LayOut(QDialog* d, QFormLayout* form, std::initializer_list<QWidget*> below, QPushButton*& ok,
            QPushButton*& cancel, int minWidth) {
    // A QVBoxLayout given the dialog becomes the dialog's layout and owns the form and button rows
    // added to it.
    auto* layout = new QVBoxLayout(d);
    layout->addLayout(form);
    for (QWidget* w : below) layout->addWidget(w);
    layout->addLayout(Buttons(d, ok, cancel));
    d->setMinimumWidth(minWidth);
}

// OK copies the fields into the dialog (store), runs its OK handler and
// closes or stays open as the handler says.
template <class Dialog, class Store>
void OnOk(QDialog* d, QPushButton* ok, Dialog& dlg, Store store) {
    // The lambda holds dlg by reference, so the plain-data dialog must outlive the form; Run keeps
    // both alive for the whole exec.
    QObject::connect(ok, &QPushButton::clicked, d, [d, &dlg, store] {
        // Storing first means cxButton1Click sees what is on screen, not the texts the form opened
        // with.
        store();
        Close(d, dlg.cxButton1Click());
    });
}

QComboBox* Combo(QWidget* parent, const char* name, const std::vector<std::string>& items, const std::string& text) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    // Editable with NoInsert: the examiner may type a value that is not in the list, and typing
    // never adds it to the list.
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& i : items) c->addItem(Q(i));
    // Set after the items so the initial text shows even when it matches none of them.
    c->setEditText(Q(text));
    return c;
}

}  // namespace

NewAppAndDbForm::NewAppAndDbForm(vt::TNewAppAndDb& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Appname = Combo(this, "Appname", dlg_.AppnameItems, dlg_.Appname);
    Filename = Edit(this, "Filename", dlg_.Filename);
    Hide = new QCheckBox("Automatically hide database when next carved", this);
    Hide->setObjectName("Hide");
    Hide->setChecked(dlg_.Hide);
    Carve = new QCheckBox("Carve this database in future", this);
    Carve->setObjectName("Carve");
    Carve->setChecked(dlg_.Carve);

    auto* form = new QFormLayout;
    form->addRow("Application name", Appname);
    form->addRow("File/database name", Filename);
    LayOut(this, form, {Hide, Carve}, OkBtn, CancelBtn, 420);

    // Every edit to either field re-runs KeyUp, so the OK button follows the dialog's own rule as
    // the examiner types.
    connect(Appname, &QComboBox::editTextChanged, this, [this] { KeyUp(); });
    connect(Filename, &QLineEdit::textChanged, this, [this] { KeyUp(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        // Re-checked on the click itself so that a stale enabled state cannot accept. Hide and
        // Carve are written only when accepting.
        KeyUp();
        if (!dlg_.OkBtnEnabled) return;
        dlg_.Hide = Hide->isChecked();
        dlg_.Carve = Carve->isChecked();
        accept();
    });
    // Runs once at the start so OK is enabled or disabled for the initial texts before the dialog
    // appears.
    KeyUp();
}

void NewAppAndDbForm::KeyUp() {
    // Both texts go in before FilenameKeyUp, which then sets OkBtnEnabled from them.
    dlg_.Appname = Appname->currentText().toStdString();
    dlg_.Filename = Filename->text().toStdString();
    dlg_.FilenameKeyUp();
    OkBtn->setEnabled(dlg_.OkBtnEnabled);
}

NewAppForm::NewAppForm(vt::TNewApp& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = Edit(this, "Edit1", dlg_.Edit1);
    auto* form = new QFormLayout;
    form->addRow("Application name", Edit1);
    LayOut(this, form, {}, OkBtn, CancelBtn, 360);
    // Only Edit1 is stored; the OK handler's result then accepts, rejects or keeps the dialog
    // open.
    OnOk(this, OkBtn, dlg_, [this] { dlg_.Edit1 = Edit1->text().toStdString(); });
}

NewColumnForm::NewColumnForm(vt::TNewColumn& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = Edit(this, "Edit1", dlg_.Edit1);
    ColType = Combo(this, "ColType", dlg_.ColTypeItems, dlg_.ColType);
    auto* form = new QFormLayout;
    form->addRow("Column name", Edit1);
    form->addRow("Column type", ColType);
    LayOut(this, form, {}, OkBtn, CancelBtn, 360);
    OnOk(this, OkBtn, dlg_, [this] {
        dlg_.Edit1 = Edit1->text().toStdString();
        dlg_.ColType = ColType->currentText().toStdString();
    });
}

NewDBForm::NewDBForm(vt::TNewDB& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(Q(dlg_.Caption));
    Edit1 = Edit(this, "Edit1", dlg_.Edit1);
    PageSize = Combo(this, "PageSize", dlg_.PageSizeItems, dlg_.PageSize);
    DbNameLab = new QLabel("Database name", this);
    DbNameLab->setObjectName("DbNameLab");
    auto* form = new QFormLayout;
    form->addRow(DbNameLab, Edit1);
    form->addRow("Page size", PageSize);
    LayOut(this, form, {}, OkBtn, CancelBtn, 360);
    OnOk(this, OkBtn, dlg_, [this] {
        dlg_.Edit1 = Edit1->text().toStdString();
        dlg_.PageSize = PageSize->currentText().toStdString();
    });
}

namespace {

template <class Form, class Dialog>
int Run(vt::ModalForm& request, QWidget* parent) {
    // A dynamic_cast to a reference throws std::bad_cast when the request is of another type,
    // instead of yielding null.
    auto& dlg = dynamic_cast<Dialog&>(request);
    Form form(dlg, parent);
    // Only an accepted dialog counts as OK; Cancel, Escape and the close box all give mrCancel.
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
