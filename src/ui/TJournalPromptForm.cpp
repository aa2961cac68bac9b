/*
 * Builds the fixed-size "Process Journal?" dialog and registers a runner for it under
 * "TJournalPromptForm". The constructor places a read-only explanation and two buttons at fixed
 * positions. Each button ends the modal loop with a vt::JournalPromptRequest value, Current or
 * Previous. RunJournalPrompt returns that value unchanged from exec() and does not read the
 * ModalForm it is given.
 */
#include "ui/TJournalPromptForm.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>

#include "sqlitefile/JournalPrompt.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

// The rows are joined with newlines into the memo, and each empty string becomes a blank line
// between paragraphs.
QStringList TJournalPromptForm::ExplanationLines() {
    return {
        "An invalid journal is associated with this database. Invalid is normal and means that the last ",
        "transaction completed sucessfully and the latest pages are therefore present in the ",
        "database.",
        "",
        "The Quarrytab for SQLite can howerer show that database as if the last transaction ",
        "failed (all records will still be shown in the tables but the appropriate records from the journal ",
        "will be marked as oxIsLive = true).",
        "",
        "Choose either the current state (normal) or previous state below.",
    };
}

TJournalPromptForm::TJournalPromptForm(QWidget* parent) : QDialog(parent) {
    setObjectName("JournalPromptForm");
    setWindowTitle("Process Journal?");
    // Only the title bar and close button are kept, and the fixed-size hint matches the
    // setFixedSize below.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(472, 269);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    cxMemo1 = new QPlainTextEdit(this);
    cxMemo1->setObjectName("cxMemo1");
    cxMemo1->setGeometry(8, 8, 456, 201);
    cxMemo1->setReadOnly(true);
    cxMemo1->setPlainText(ExplanationLines().join("\n"));

    cxButton1 = new QPushButton("Current", this);
    cxButton1->setObjectName("cxButton1");
    cxButton1->setGeometry(136, 232, 75, 25);
    cxButton2 = new QPushButton("Previous", this);
    cxButton2->setObjectName("cxButton2");
    cxButton2->setGeometry(232, 232, 75, 25);
    setTabOrder(cxButton1, cxButton2);
    // Enter presses "Current", so the default answer keeps the database as it is now.
    cxButton1->setDefault(true);

    // done() with the request's value makes exec() return that code directly, not
    // QDialog::Accepted.
    connect(cxButton1, &QPushButton::clicked, this, [this] { done(vt::JournalPromptRequest::Current); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { done(vt::JournalPromptRequest::Previous); });
}

namespace {
int RunJournalPrompt(vt::ModalForm&, QWidget* parent) {
    TJournalPromptForm form(parent);
    // Closing the window answers nothing: the journal reader keeps the
    // current state.
    return form.exec();
}
}  // namespace

// The string must match the name the form registry is asked for when this prompt is shown.
VT_REGISTER_QT_FORM("TJournalPromptForm", RunJournalPrompt);

}  // namespace vt::ui
