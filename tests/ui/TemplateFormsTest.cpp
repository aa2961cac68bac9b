// The template dialogs on screen (offscreen): what they show, and that the
// examiner's entries reach the template store through the dialogs' own
// handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/db.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"
#include "support/TestSupport.h"
#include "ui/QtFormRegistry.h"
#include "ui/TemplateForms.h"
#include "ui/UiTestSupport.h"

namespace {

// Shows the widget and processes pending events before grabbing it, so the saved PNG in BuildDir
// holds the laid-out form. A failed save is fatal only to this helper, so the calling test carries
// on.
void Screenshot(QWidget& w, const char* name) {
    w.show();
    QApplication::processEvents();
    ASSERT_TRUE(w.grab().save(QString::fromStdString(vt::test::BuildDir() + "/" + name)));
}

// Gives each test its own template database in a fresh temp folder with the template tables
// created. UiApp runs first so a QApplication exists before any form is built. T is declared after
// Dir, so it is destroyed before Dir.
struct Store {
    vt::test::TempDir Dir;
    vt::db::Connection T;
    Store() {
        vt::test::UiApp();
        T.OpenReadWrite(Dir / "t.db");
        vt::CreateTemplateTables(T);
    }
    // Returns the single value the query yields as text. Any value not held as a string, such as
    // the NULL that group_concat gives over no rows, comes back as "<null>".
    std::string Rows(const std::string& sql) {
        vt::db::Value v = T.Scalar(sql);
        auto* s = std::get_if<std::string>(&v);
        return s ? *s : "<null>";
    }
};

TEST(TemplateForms, ImportAsTemplateEnablesOkWithBothNamesAndHandsBackTheChoice) {
    Store s;
    // These two rows are what the Appname combo is expected to list, in appid order, so item 1 is
    // VIBER.
    s.T.Exec("insert into apps (appid, name) values (0, 'SKYPE'), (1, 'VIBER')");
    vt::TNewAppAndDb dlg;
    dlg.TemplateSet = &s.T;
    // FormShow runs before the Qt form is built; the form below is expected to list the two names
    // the dialog loaded.
    dlg.FormShow();
    {
        // The form lives only inside this block, so it is gone before the runner opens its own
        // modal copy.
        vt::ui::NewAppAndDbForm form(dlg);
        EXPECT_EQ(form.windowTitle(), "Import as template");
        EXPECT_EQ(form.Appname->count(), 2);
        EXPECT_EQ(form.Appname->itemText(1), "VIBER");
        EXPECT_EQ(form.Hide->text(), "Automatically hide database when next carved");
        EXPECT_FALSE(form.Hide->isChecked());
        EXPECT_TRUE(form.Carve->isChecked());
        // OK is enabled only when both the app name and the file name are non-empty. Clearing
        // either one disables it again, as the clear below shows.
        EXPECT_FALSE(form.OkBtn->isEnabled());
        form.Appname->setEditText("SKYPE");
        EXPECT_FALSE(form.OkBtn->isEnabled());
        form.Filename->setText("main.db");
        EXPECT_TRUE(form.OkBtn->isEnabled());
        Screenshot(form, "template_import_as_template.png");
        form.Filename->clear();
        EXPECT_FALSE(form.OkBtn->isEnabled());
    }

    const vt::ui::QtFormRunner* runner = vt::ui::FindQtForm("TNewAppAndDb");
    ASSERT_NE(runner, nullptr);
    // A zero-delay timer fires only once the runner's modal event loop is running, so the new
    // dialog is found as the active modal widget.
    QTimer::singleShot(0, [] {
        auto* f = qobject_cast<vt::ui::NewAppAndDbForm*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        f->Appname->setEditText("Chat");
        f->Filename->setText("chat.db");
        f->Carve->setChecked(false);
        f->Hide->setChecked(true);
        // Clicking OK ends the modal loop, so the runner returns mrOk and the dialog's fields hold
        // these entries.
        f->OkBtn->click();
    });
    EXPECT_EQ((*runner)(dlg, nullptr), vt::mrOk);
    EXPECT_EQ(dlg.Appname, "Chat");
    EXPECT_EQ(dlg.Filename, "chat.db");
    EXPECT_FALSE(dlg.Carve);
    EXPECT_TRUE(dlg.Hide);
}

TEST(TemplateForms, NewColumnStaysOpenWithoutATypeAndAddsTheColumnOnceItHasOne) {
    Store s;
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    vt::TNewColumn dlg;
    dlg.TemplateSet = &s.T;
    // TableId 3 is the tableid the stored column row is expected to carry.
    dlg.TableId = 3;
    {
        vt::ui::NewColumnForm form(dlg);
        EXPECT_EQ(form.windowTitle(), "New Column");
        ASSERT_EQ(form.ColType->count(), 5);
        EXPECT_EQ(form.ColType->itemText(4), "Numeric");
        form.Edit1->setText("author");
        form.ColType->setCurrentIndex(0);
        Screenshot(form, "template_new_column.png");
    }
    const vt::ui::QtFormRunner* runner = vt::ui::FindQtForm("TNewColumn");
    ASSERT_NE(runner, nullptr);
    bool stayedOpen = false;
    QTimer::singleShot(0, [&] {
        auto* f = qobject_cast<vt::ui::NewColumnForm*>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        f->Edit1->setText("author");
        // With empty type text, the first OK click shows a message box through the scripted host
        // and leaves the dialog open.
        f->ColType->setEditText("");
        f->OkBtn->click();
        // Visibility is read between the two clicks, so it records the state after the rejected
        // one.
        stayedOpen = f->isVisible();
        f->ColType->setCurrentIndex(1);
        f->OkBtn->click();
    });
    EXPECT_EQ((*runner)(dlg, nullptr), vt::mrOk);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, "You must specify a column type");
    // Only one row exists, so the rejected click stored nothing. Index 1 of the type list is
    // stored as Integer.
    EXPECT_EQ(s.Rows("select group_concat(tableid || ':' || name || ':' || type) from columns"), "3:author:Integer");
}

TEST(TemplateForms, NewApplicationAndNewDatabaseShowTheirFieldsAndStoreTheEntries) {
    Store s;
    vt::TNewApp app;
    app.TemplateSet = &s.T;
    vt::TNewDB db;
    db.FormCreate();
    db.TemplateSet = &s.T;
    // AppId 0 is the appid the new database row is expected to carry.
    db.AppId = 0;
    {
        vt::ui::NewAppForm form(app);
        EXPECT_EQ(form.windowTitle(), "New Application");
        form.Edit1->setText("Skype");
        Screenshot(form, "template_new_application.png");
        // The dialog is not run modally here, so its OK handler stores the entry and sets the
        // result to Accepted directly.
        form.OkBtn->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    {
        vt::ui::NewDBForm form(db);
        EXPECT_EQ(form.windowTitle(), "New database");
        EXPECT_EQ(form.DbNameLab->text(), "Database name");
        EXPECT_EQ(form.PageSize->currentText(), "65536");
        EXPECT_EQ(form.PageSize->count(), 8);
        EXPECT_EQ(form.PageSize->itemText(0), "512");
        form.Edit1->setText("main.db");
        // The eight sizes start at 512 and double, so index 3 is 512·2³ = 4096, the page size in
        // the stored row.
        form.PageSize->setCurrentIndex(3);
        Screenshot(form, "template_new_database.png");
        form.OkBtn->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    // The name typed as "Skype" is stored upper-cased, and it is given appid 0.
    EXPECT_EQ(s.Rows("select group_concat(appid || ':' || name) from apps"), "0:SKYPE");
    EXPECT_EQ(s.Rows("select group_concat(dbid || ':' || name || ':' || pagesize || ':' || appid) from databases"),
              "0:main.db:4096:0");
}

}  // namespace
