// A source database made by SQLite itself in a temp folder, opened as
// evidence, plus a working database and a schema model over both.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/db.h"
#include "recovery/Mydb.h"
#include "support/TestSupport.h"

namespace vt::test {

struct SchemaFixture {
    TempDir Dir;
    std::string SourcePath = Dir / "source.db";
    std::string WorkPath = Dir / "source.db.temp";
    db::Connection Source;  // read-only, immutable
    db::Connection Work;
    std::unique_ptr<TDb> Model;

    // Runs the script on a fresh source file, then reopens it as evidence.
    void MakeSource(const std::string& script) {
        {
            db::Connection w;
            w.OpenReadWrite(SourcePath);
            w.Exec(script);
        }
        Source.OpenEvidence(SourcePath);
    }
    void MakeModel() {
        Work.OpenReadWrite(WorkPath);
        Model = std::make_unique<TDb>("Vantrelle", 0, 0, &Work, SourcePath, "", "", 4096, false);
        Model->TableFlag = 0;
        Model->RecoveryTables = true;
    }
    TsqlTable* Add(const std::string& createSql, int tableNo = 0) {
        if (!Model) MakeModel();
        return Model->AddSchemaTable(&Source, createSql, tableNo, true, 0);
    }
    // Every table row of the source's schema table, in order.
    void AddAllSourceTables() {
        auto s = Source.Prepare("Select sql from sqlite_master where type like 'table'");
        int n = 0;
        std::vector<std::string> sqls;
        while (s.Step()) sqls.push_back(s.Text(0));
        for (const auto& q : sqls) Add(q, n++);
    }
    // Names of the objects in the working database (type:name).
    std::set<std::string> WorkObjects() {
        std::set<std::string> out;
        auto s = Work.Prepare("SELECT type, name FROM sqlite_master");
        while (s.Step()) out.insert(s.Text(0) + ":" + s.Text(1));
        return out;
    }
    std::vector<std::string> WorkColumns(const std::string& table) {
        std::vector<std::string> out;
        auto s = Work.Prepare("SELECT name FROM pragma_table_info(?1)");
        s.Bind(1, table);
        while (s.Step()) out.push_back(s.Text(0));
        return out;
    }
};

}  // namespace vt::test
