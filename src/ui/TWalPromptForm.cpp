/*
 * Builds the fixed-size "Select max commit frame" dialog and registers a runner for it.
 * RunWalPrompt fills the editable combo from the request's Items, selects ItemIndex when it is in
 * range, and puts the request's Text in the edit field. It then runs the dialog modally and writes
 * the final text and its matching item index back into the request, whatever button ended it. OK
 * and Cancel end the loop with mrOk and mrCancel, which are returned as-is.
 */
#include "ui/TWalPromptForm.h"

#include <QComboBox>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>

#include "sqlitefile/WalPrompt.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

QStringList TWalPromptForm::ExplanationLines() {
    return {
        "The WAL journal associated with this database has a number of valid ",
        "commit frames, by default the Quarrytab for SQLite will process all ",
        "of these frames and use them to display the \"live\" database as a user of ",
        "SQLite would see it (as well as showing all of the additional/overwritten ",
        "pages).",
        "",
        "However by selecting a commit frame other than the last in the selection ",
        "box below you can show the live database from a previous point in time.",
    };
}

TWalPromptForm::TWalPromptForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WalPromptForm");
    setWindowTitle("Select max commit frame");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(382, 248);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    Commits = new QComboBox(this);
    Commits->setObjectName("Commits");
    // An editable combo lets text that is not in the list, such as "Process latest", stand as the
    // answer, and NoInsert stops typed text from being added as a new item.
    Commits->setEditable(true);
    Commits->setGeometry(128, 144, 121, Commits->sizeHint().height());
    Commits->setMaxVisibleItems(12);
    Commits->setInsertPolicy(QComboBox::NoInsert);
    // RunWalPrompt replaces this text with the request's Text before showing.
    Commits->setEditText("Process latest");

    cxMemo1 = new QPlainTextEdit(this);
    cxMemo1->setObjectName("cxMemo1");
    cxMemo1->setGeometry(8, 8, 366, 130);
    cxMemo1->setReadOnly(true);
    cxMemo1->setPlainText(ExplanationLines().join("\n"));

    cxButton1 = new QPushButton("OK", this);
    cxButton1->setObjectName("cxButton1");
    cxButton1->setGeometry(96, 184, 75, 25);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    Cancel->setGeometry(192, 184, 75, 25);
    setTabOrder(Commits, cxMemo1);
    setTabOrder(cxMemo1, cxButton1);
    setTabOrder(cxButton1, Cancel);
    cxButton1->setDefault(true);

    connect(cxButton1, &QPushButton::clicked, this, [this] { done(vt::mrOk); });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(vt::mrCancel); });
}

namespace {
int RunWalPrompt(vt::ModalForm& request, QWidget* parent) {
    auto& req = static_cast<vt::WalPromptRequest&>(request);
    TWalPromptForm form(parent);
    for (const auto& item : req.Items) form.Commits->addItem(QString::fromStdString(item));
    // An index past the list clears the selection; for example, ItemIndex 5 with 3 items gives -1.
    form.Commits->setCurrentIndex(req.ItemIndex < form.Commits->count() ? req.ItemIndex : -1);
    // This is set after selecting because choosing an item replaces the edit text, and the
    // request's Text must win.
    form.Commits->setEditText(QString::fromStdString(req.Text));
    const int result = form.exec();
    // Text and index are written back even on Cancel, so the caller tells the two apart by the
    // return value.
    req.Text = form.Commits->currentText().toStdString();
    // A typed text that matches no item exactly stores -1.
    req.ItemIndex = form.Commits->findText(form.Commits->currentText(), Qt::MatchExactly);
    return result;
}
}  // namespace

VT_REGISTER_QT_FORM("TWalPromptForm", RunWalPrompt);

}  // namespace vt::ui
