// The journal prompt: show the database as it is now ("Current") or as if
// the last transaction had failed ("Previous").
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace vt::ui {

class TJournalPromptForm : public QDialog {
    Q_OBJECT
public:
    explicit TJournalPromptForm(QWidget* parent = nullptr);

    QPlainTextEdit* cxMemo1;
    QPushButton* cxButton1;   // "Current", modal result 6
    QPushButton* cxButton2;   // "Previous", modal result 7

    // The explanation, one line per row.
    static QStringList ExplanationLines();
};

}  // namespace vt::ui
