// The WAL prompt: up to which commit the write-ahead log is laid over the
// database ("Process latest", "Process none", or one commit).
#pragma once

#include <QDialog>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace vt::ui {

class TWalPromptForm : public QDialog {
    Q_OBJECT
public:
    explicit TWalPromptForm(QWidget* parent = nullptr);

    QComboBox* Commits;
    QPlainTextEdit* cxMemo1;
    QPushButton* cxButton1;   // "OK", modal result 1
    QPushButton* Cancel;      // "Cancel", modal result 2

    static QStringList ExplanationLines();
};

}  // namespace vt::ui
