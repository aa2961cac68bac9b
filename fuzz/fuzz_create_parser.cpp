// CREATE statements from a source's schema table are hostile text. Parses
// arbitrary text as a column definition and as a whole statement, then builds
// its working table in an in-memory database: nothing may hang or crash, and
// whatever the text holds, at most the one table it describes appears.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/db.h"
#include "recovery/CreateStatementText.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    vt::TsqlColumn col(text, nullptr);
    col.Parse();
    col.CheckValue(text);
    col.FitsFieldType(text.substr(0, 3));

    std::string list = text;
    for (int guard = 0; !list.empty(); ++guard) {
        std::size_t before = list.size();
        vt::sqltext::NextDefinition(list);
        if (list.size() >= before) std::abort();  // every call consumes text
        if (guard > 1 << 20) std::abort();
    }
    vt::sqltext::RemoveComments(text);
    vt::sqltext::CollapseBlanksOutsideQuotes(text);

    vt::TsqlTable parsed(text, nullptr, false, 0, nullptr, nullptr);
    vt::TsqlTable prefixed("CREATE TABLE " + text, nullptr, false, 0, nullptr, nullptr);

    vt::db::Connection work;
    work.OpenReadWrite(":memory:");
    vt::TsqlTable table("CREATE TABLE " + text, &work, true, 0, &work, nullptr);
    auto tables = work.Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    if (std::get<int64_t>(tables) > 1) std::abort();
    if (table.Valid && !work.TableExists(table.Name)) std::abort();
    return 0;
}
