// vprobe schema DB [--work PATH]: the schema model of a SQLite file, built as
// the acquisition command builds it. Per row of the file's schema table whose
// type is "table":
//   table VALID NAME          (VALID 1 or 0; NAME as the model keeps it, or
//                              the schema table's name for a refused table)
//   column NAME AFFINITYNAME TYPECODE [rules]   per column of a valid table
//   create TEXT               the working table's CREATE statement
// Control characters in names and texts are written as \xNN. --work keeps
// the working database at PATH (otherwise it lives in memory): made as the
// recovery makes its working database (never in the evidence's folder, only
// over a working database of an earlier run).
#include <cstdio>
#include <filesystem>

#include "Vprobe.h"
#include "acquisition/MainDbRecovery.h"
#include "evidence/imagedev.h"
#include "platform/FileGate.h"
#include "platform/db.h"
#include "recovery/Mydb.h"
#include "sqlitefile/Dbpager.h"

namespace {

std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int SchemaCommand(const vprobe::Args& a) {
    if (a.empty()) throw vprobe::UsageError("missing DB");
    std::string path = a[0], workPath = ":memory:";
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--work" && i + 1 < a.size()) {
            workPath = a[++i];
        } else {
            throw vprobe::UsageError("unknown argument " + a[i]);
        }
    }
    // The page size as the pager reads it from the file's header. A file
    // without one (empty, cut short, not SQLite) has no schema to show; the
    // engine would read it as an empty database.
    int32_t pageSize = 0;
    {
        vt::DBPager pager(path);
        if (!pager.DbDev->Ready) throw std::runtime_error("cannot open " + path);
        pageSize = pager.PageSize;
    }
    if (pageSize <= 0) throw std::runtime_error("no usable SQLite header in " + path);
    vt::gate::AddSource(path);
    vt::db::Connection source;
    source.OpenEvidence(path);

    // A working database on disk is made as the recovery makes its own:
    // never in the evidence's folder, never over a file the program did not
    // make (only a working database of an earlier run is replaced).
    vt::db::Connection work;
    if (workPath == ":memory:") {
        work.OpenReadWrite(workPath, true);
    } else {
        const std::filesystem::path folder = std::filesystem::path(workPath).parent_path();
        if (const std::string beside = vt::EvidenceFolderOf(path, folder.empty() ? "." : folder.string());
            !beside.empty())
            throw std::runtime_error("refused: the working database is not made beside the evidence: " + beside +
                                     " holds " + path);
        try {
            vt::OpenWorkingDatabase(work, workPath);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("refused: ") + e.what());
        }
    }
    vt::TDb model("Vantrelle", 0, 0, &work, path, "", "", pageSize, false);
    if (!model.Active) throw std::runtime_error("the working database could not be prepared");
    model.TableFlag = 0;
    model.RecoveryTables = true;

    struct Row {
        std::string name, sql;
    };
    std::vector<Row> rows;
    {
        auto s = source.Prepare("Select name, sql from sqlite_master where type like 'table'");
        while (s.Step()) rows.push_back({s.Text(0), s.Text(1)});
    }
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        vt::TsqlTable* t = model.AddSchemaTable(&source, rows[i].sql, static_cast<int32_t>(i), true, 0);
        if (!t) {
            out += "table 0 " + Escape(rows[i].name) + "\n";
            continue;
        }
        t->AddStorageClassRules();
        out += "table 1 " + Escape(t->Name) + "\n";
        for (const auto& c : t->Columns) {
            out += "  column " + Escape(c->Name) + " " + c->AffinityName + " " + c->TypeCode;
            for (const auto& k : c->Constraints) out += " " + std::to_string(k.Kind);
            out += "\n";
        }
        out += "  create " + Escape(t->CreateSql) + "\n";
    }
    model.Commit();
    vprobe::WriteOut(out);
    return 0;
}

}  // namespace

VPROBE_COMMAND("schema", "schema DB [--work PATH]", SchemaCommand);
