// The template dialogs as plain data with their handlers: "Import as
// template" (TNewAppAndDb, asked by TsqlTable::DoDb), "New Application"
// (TNewApp), "New Column" (TNewColumn) and "New database" (TNewDB). The
// program creates one of each at start-up (FormSet) and they keep their
// texts and check boxes between uses; the Qt forms in ui/ show these fields
// and call the handlers.
//
// Names are compared without regard to letter case; application names are
// stored upper-cased, as the template import stores them. Every value is
// bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UiHost.h"

namespace vt {

namespace db {
class Connection;
}

class TNewAppAndDb : public ModalForm {
public:
    std::string FormName() const override { return "TNewAppAndDb"; }
    // Nobody at the screen: nothing is imported.
    int DefaultAnswer() override { return mrCancel; }

    std::string Caption = "Import as template";
    db::Connection* TemplateSet = nullptr;
    std::vector<std::string> AppnameItems;  // the combo box's list
    std::string Appname;                    // "Application name"
    std::string Filename;                   // "File/database name"
    bool Hide = false;                      // "Automatically hide database when next carved"
    bool Carve = true;                      // "Carve this database in future"
    bool OkBtnEnabled = false;

    // Refills the application list from the store and sets OK's state.
    void FormShow();
    // OK is enabled exactly when both boxes hold text (blanks count).
    void AppnameKeyUp() { UpdateOk(); }
    void FilenameKeyUp() { UpdateOk(); }
    void UpdateOk() { OkBtnEnabled = !Appname.empty() && !Filename.empty(); }
};

class TNewApp : public ModalForm {
public:
    std::string FormName() const override { return "TNewApp"; }
    int DefaultAnswer() override { return mrCancel; }

    std::string Caption = "New Application";
    db::Connection* TemplateSet = nullptr;
    std::string Edit1;  // "Application name"

    // The OK button: adds the application and returns mrOk, or shows
    // "Application exists - choose another name" and returns mrCancel.
    int cxButton1Click();
};

class TNewColumn : public ModalForm {
public:
    std::string FormName() const override { return "TNewColumn"; }
    int DefaultAnswer() override { return mrCancel; }

    std::string Caption = "New Column";
    db::Connection* TemplateSet = nullptr;
    int64_t TableId = 0;
    int64_t AppId = 0;
    std::string Edit1;    // "Column name"
    std::string ColType;  // "Column type"
    std::vector<std::string> ColTypeItems{"Text", "Integer", "Real", "Blob", "Numeric"};

    // The OK button: mrOk when the column was added; mrNone (the dialog
    // stays open) after "Column already exists in this table - choose
    // another name" or "You must specify a column type".
    int cxButton1Click();
};

class TNewDB : public ModalForm {
public:
    std::string FormName() const override { return "TNewDB"; }
    int DefaultAnswer() override { return mrCancel; }

    std::string Caption = "New database";
    db::Connection* TemplateSet = nullptr;
    bool EditMode = false;
    int64_t AppId = 0;
    int64_t DbId = 0;
    std::string Edit1;  // "Database name"
    std::string PageSize = "65536";
    std::vector<std::string> PageSizeItems{"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"};

    void FormCreate() { EditMode = false; }
    // The OK button: in edit mode sets the database's page size; otherwise
    // adds the database (mrOk) or shows "database already exists in this
    // application - choose another name" (mrCancel).
    int cxButton1Click();
    // The page-size text as stored: 65536 when it is not a whole number.
    int64_t PageSizeValue() const;
};

// The dialogs the program created at start-up (null until then).
struct TemplateForms {
    TNewAppAndDb* NewAppAndDb = nullptr;
    TNewApp* NewApp = nullptr;
    TNewColumn* NewColumn = nullptr;
    TNewDB* NewDB = nullptr;
};
TemplateForms& TemplateDialogs();

}  // namespace vt
