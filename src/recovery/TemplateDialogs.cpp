/*
 * Handlers of the template dialogs, working on the template store through TemplateSet. Each OK
 * handler calls CreateTemplateTables first, then looks for a row whose name matches ignoring case
 * within its scope: all applications, the columns of one table, or the databases of one
 * application. It shows a message when one exists, and otherwise inserts a row whose id comes from
 * NextTemplateId. TemplateDialogs() holds the one shared record of the dialogs that were created.
 */
#include "recovery/TemplateDialogs.h"

#include <cerrno>
#include <cstdlib>

#include "platform/db.h"
#include "recovery/TemplateCatalogue.h"
#include "util/Zavivevu.h"

namespace vt {

// A function-local static: built on the first call and the same object on every later call, so all
// callers see the pointers set at start-up.
TemplateForms& TemplateDialogs() {
    static TemplateForms forms;
    return forms;
}

void TNewAppAndDb::FormShow() {
    AppnameItems.clear();
    // Without an open store the list stays empty, but the OK button's state is still recomputed
    // below.
    if (TemplateSet && TemplateSet->IsOpen()) {
        CreateTemplateTables(*TemplateSet);
        db::Statement q = TemplateSet->Prepare("select name from apps order by rowid");
        while (q.Step()) AppnameItems.push_back(q.Text(0));
    }
    UpdateOk();
}

int TNewApp::cxButton1Click() {
    // Trimmed and upper-cased before the check, so "  abc " is both looked up and stored as "ABC".
    const std::string name = UpperAscii(TrimControls(Edit1));
    if (name.empty()) {
        Ui().MessageBox("You must specify an application name", "Error", MB_OK);
        return mrNone;
    }
    // TemplateSet is dereferenced unchecked: the caller must set it before the OK button can run.
    db::Connection& t = *TemplateSet;
    CreateTemplateTables(t);
    db::Statement q = t.Prepare("select name from apps where upper(name) = ?");
    q.Bind(1, name);
    if (q.Step()) {
        Ui().MessageBox("Application exists - choose another name", "Errow", MB_OK);
        return mrCancel;
    }
    t.Prepare("insert into apps (name, appid, tag) values (?, ?, 0)")
        .Bind(1, name)
        .Bind(2, NextTemplateId(t, "apps", "appid"))
        .Run();
    return mrOk;
}

int TNewColumn::cxButton1Click() {
    // Only trimmed, so the column keeps the case typed; the lookup upper-cases both sides, so
    // "Name" still blocks "NAME".
    const std::string name = TrimControls(Edit1);
    db::Connection& t = *TemplateSet;
    CreateTemplateTables(t);
    // Duplicates are looked for only within the same TableId.
    db::Statement q = t.Prepare("select name from columns where tableid = ? and upper(name) = ?");
    q.Bind(1, TableId).Bind(2, UpperAscii(name));
    if (q.Step()) {
        Ui().MessageBox("Column already exists in this table - choose another name", "Error", MB_OK);
        return mrNone;
    }
    // Checked after the duplicate test, so a duplicate name is reported before a missing type.
    const std::string type = TrimControls(ColType);
    if (type.empty()) {
        Ui().MessageBox("You must specify a column type", "Error", MB_OK);
        return mrNone;
    }
    t.Prepare("insert into columns (name, type, appid, tableid, colid) values (?, ?, ?, ?, ?)")
        .Bind(1, name)
        .Bind(2, type)
        .Bind(3, AppId)
        .Bind(4, TableId)
        .Bind(5, NextTemplateId(t, "columns", "colid"))
        .Run();
    return mrOk;
}

// "4096" gives 4096. "4k" stops strtoll at 'k' and gives 65536. An empty text or an out-of-range
// number also gives 65536.
int64_t TNewDB::PageSizeValue() const {
    const std::string text = TrimControls(PageSize);
    if (text.empty()) return 65536;
    // strtoll sets errno only on failure, so it is cleared first.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end != '\0') return 65536;
    return v;
}

int TNewDB::cxButton1Click() {
    db::Connection& t = *TemplateSet;
    CreateTemplateTables(t);
    // Edit mode only rewrites the page size of the row DbId; the name is neither checked nor
    // changed.
    if (EditMode) {
        t.Prepare("update databases set pagesize = ? where dbid = ?").Bind(1, PageSizeValue()).Bind(2, DbId).Run();
        return mrOk;
    }
    const std::string name = TrimControls(Edit1);
    db::Statement q = t.Prepare("select name from databases where appid = ? and upper(name) = ?");
    q.Bind(1, AppId).Bind(2, UpperAscii(name));
    if (q.Step()) {
        Ui().MessageBox("database already exists in this application - choose another name", "Errow", MB_OK);
        return mrCancel;
    }
    t.Prepare("insert into databases (name, appid, dbid, pagesize, tag) values (?, ?, ?, ?, 0)")
        .Bind(1, name)
        .Bind(2, AppId)
        .Bind(3, NextTemplateId(t, "databases", "dbid"))
        .Bind(4, PageSizeValue())
        .Run();
    return mrOk;
}

}  // namespace vt
