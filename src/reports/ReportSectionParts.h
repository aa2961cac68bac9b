// Pieces the case report's sections share: the section's query (statement,
// record count, log lines), field reading by name, and the data cells. Used
// only by the section files of reports/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db.h"
#include "reports/CaseReport.h"

namespace vt::report {

// One row source of a section: "SELECT * FROM <table> [WHERE tag=1]<order>",
// with the number of its rows counted first (for the progress and the log).
class SectionQuery {
public:
    // tagged: only rows whose tag is 1. Logs the statement and
    // "Records = N". logBeforeOrder: the statement is also logged before the
    // order clause is added (the Messages section does).
    SectionQuery(CaseReportContext& ctx, std::string_view table, bool tagged, std::string_view view,
                 bool logBeforeOrder = false);

    int64_t Count() const { return count_; }
    const std::string& Sql() const { return sql_; }
    bool Next() { return st_.Step(); }
    // The statement itself, for sections that read fields their own way.
    db::Statement& Rows() { return st_; }

    // Column index of a field by name (ASCII case-insensitive); -1 when the
    // table has no such column (logged once per section).
    int Field(std::string_view name);
    // The value as text ("" for NULL or a missing field).
    std::string_view Text(int field) const;
    // The value as a 64-bit integer (0 for NULL or a missing field).
    int64_t Int(int field) const;
    bool IsNull(int field) const;
    db::Blob Blob(int field) const;

private:
    CaseReportContext& ctx_;
    std::string table_, sql_;
    db::Statement st_;
    int64_t count_ = 0;
    std::vector<std::string> missing_;
};

// An opening "<td>" or "<td width="W">".
void OpenCell(std::string& out, int width);
// A text cell: opening, escaped text, "</td>".
void TextCell(std::string& out, int width, std::string_view text);
// A time cell: opening, the case-zone text of the seconds ("" for 0), "</td>".
void TimeCell(std::string& out, CaseReportContext& ctx, int width, int64_t seconds);
// A time cell that also carries the conversation's anchor.
void TimeAnchorCell(std::string& out, CaseReportContext& ctx, int width, int64_t seconds,
                    std::string_view convoId);
// A person cell: coloured ("<td bgcolor=#RRGGBB" + colouredEnd) when the
// colour is not 0, else a text cell of uncolouredWidth.
void PersonCell(std::string& out, int64_t colour, std::string_view colouredEnd, int uncolouredWidth,
                std::string_view text);
// An offset cell: the offset's digits with thousands separators.
void OffsetCell(std::string& out, int width, std::string_view ofs);

// Writes the section's heading, table opening and header row.
void BeginTable(HtmlWriter& out, std::string_view heading, const std::vector<std::string_view>& headerCells);
void EndTable(HtmlWriter& out);

// Writes one record of a table section: "<tr align="left">", the row start
// (odd records "<tr>", even ones evenStart), the cells as case text, "</tr>".
void WriteRecord(HtmlWriter& out, int64_t n, std::string_view evenStart, const std::string& cells);

// One cell of a table section's record, read from the row by field name.
struct SectionCell {
    enum class Kind { Text, Time, TimeAnchor, Person, Offset };
    Kind What;
    int Width;                          // Person: the width when uncoloured
    std::string_view Field;             // the value
    std::string_view Other = {};        // TimeAnchor: the conversation; Person: the colour
    std::string_view ColouredEnd = {};  // Person: what follows "<td bgcolor=#RRGGBB"
};
inline SectionCell CellText(int width, std::string_view field) { return {SectionCell::Kind::Text, width, field}; }
inline SectionCell CellTime(int width, std::string_view field) { return {SectionCell::Kind::Time, width, field}; }
inline SectionCell CellTimeAnchor(int width, std::string_view field, std::string_view convo) {
    return {SectionCell::Kind::TimeAnchor, width, field, convo};
}
inline SectionCell CellPerson(std::string_view colour, std::string_view colouredEnd, int width, std::string_view field) {
    return {SectionCell::Kind::Person, width, field, colour, colouredEnd};
}
inline SectionCell CellOffset(int width, std::string_view field) { return {SectionCell::Kind::Offset, width, field}; }

// A section that is one table with one record per case row (even records
// ivory): its log lines, heading, header cells, table and grid view, cells.
struct TableSectionSpec {
    const char* LogEntry;
    const char* LogExit;
    std::string_view Heading;
    std::vector<std::string_view> Headers;
    std::string_view Table;
    std::string_view View;
    std::vector<SectionCell> Cells;
};
void WriteTableSection(CaseReportContext& ctx, const TableSectionSpec& spec);

// Entry and exit lines of a section in the diagnostic log.
class LogBracket {
public:
    LogBracket(std::string entry, std::string exit);
    ~LogBracket();
    // The exit line is written only when the section ended normally.
    void Done() { done_ = true; }
private:
    std::string exit_;
    bool done_ = false;
};

}  // namespace vt::report
