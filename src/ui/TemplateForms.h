// The template dialogs: "Import as template", "New Application",
// "New Column" and "New database". Each shows the fields of its plain-data
// dialog (recovery/TemplateDialogs.h), writes the examiner's entries back
// and runs the dialog's own handlers; no logic of their own.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vt {
class TNewAppAndDb;
class TNewApp;
class TNewColumn;
class TNewDB;
}  // namespace vt

namespace vt::ui {

class NewAppAndDbForm : public QDialog {
    Q_OBJECT
public:
    explicit NewAppAndDbForm(vt::TNewAppAndDb& dlg, QWidget* parent = nullptr);
    QComboBox* Appname;
    QLineEdit* Filename;
    QCheckBox* Hide;
    QCheckBox* Carve;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    void KeyUp();
    vt::TNewAppAndDb& dlg_;
};

class NewAppForm : public QDialog {
    Q_OBJECT
public:
    explicit NewAppForm(vt::TNewApp& dlg, QWidget* parent = nullptr);
    QLineEdit* Edit1;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    vt::TNewApp& dlg_;
};

class NewColumnForm : public QDialog {
    Q_OBJECT
public:
    explicit NewColumnForm(vt::TNewColumn& dlg, QWidget* parent = nullptr);
    QLineEdit* Edit1;
    QComboBox* ColType;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    vt::TNewColumn& dlg_;
};

class NewDBForm : public QDialog {
    Q_OBJECT
public:
    explicit NewDBForm(vt::TNewDB& dlg, QWidget* parent = nullptr);
    QLabel* DbNameLab;
    QLineEdit* Edit1;
    QComboBox* PageSize;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    vt::TNewDB& dlg_;
};

}  // namespace vt::ui
