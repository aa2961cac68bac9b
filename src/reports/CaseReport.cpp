/*
 * Writes the case report's sections into the shared HtmlWriter. WriteCaseReportSections walks the
 * fixed section list, skips sections whose option box is unchecked, and turns an exception in one
 * section into a note in the page and a failure text. Table sections go through WriteTableSection.
 * A SectionQuery there selects every column, optionally only tagged rows, in the grid's order, and
 * resolves each spec cell to a column index, where -1 is a missing column. The cell helpers append
 * escaped <td> cells to a row string, and WriteRecord writes that row with alternating row starts.
 * LogBracket logs entry and exit around a section.
 */
#include "reports/CaseReport.h"
#include "reports/ReportPictures.h"

#include "platform/Log.h"
#include "reports/ReportSectionParts.h"
#include "util/Zavivevu.h"

namespace vt {

namespace report {

// When logBeforeOrder is set, the SQL is also logged before the order clause is added, and
// "executed" is logged after the prepare.
SectionQuery::SectionQuery(CaseReportContext& ctx, std::string_view table, bool tagged, std::string_view view,
                           bool logBeforeOrder)
    : ctx_(ctx), table_(table) {
    const std::string where = tagged ? "WHERE tag=1" : "";
    sql_ = "SELECT * FROM " + table_ + " " + where;
    if (logBeforeOrder) Log::Send(sql_);
    // With no OrderBy, or an empty clause, the rows stay unsorted. "SELECT * FROM Messages WHERE
    // tag=1" plus " order by  Time ASC" is a typical result.
    const std::string order = ctx.OrderBy ? ctx.OrderBy(view) : std::string();
    sql_ += order;
    Log::Send(sql_);
    // The count comes from a separate query with the same filter. It is used only for the progress
    // maximum and the logged total, and it is left unchanged if the result is not an integer.
    const db::Value n = ctx.Case.Scalar("SELECT count(*) FROM " + table_ + " " + where);
    if (const auto* v = std::get_if<int64_t>(&n)) count_ = *v;
    st_ = ctx.Case.Prepare(sql_);
    if (logBeforeOrder) Log::Send("executed");
    Log::Send("Records = " + IntToStrThousands(count_));
}

// A column the table lacks yields -1 and a single warning per name per query. The accessors below
// read -1 as an empty cell.
int SectionQuery::Field(std::string_view name) {
    const int i = st_.ColumnIndex(name);
    if (i < 0) {
        std::string n(name);
        bool seen = false;
        for (const std::string& m : missing_) seen = seen || m == n;
        if (!seen) {
            Log::Warning("Report: table " + table_ + " has no column " + n + "; its cells stay empty");
            missing_.push_back(n);
        }
    }
    return i;
}

// A negative field gives an empty view here, 0 from Int, true from IsNull and an empty blob, so
// missing columns never reach the statement.
std::string_view SectionQuery::Text(int field) const { return field < 0 ? std::string_view() : st_.TextView(field); }

int64_t SectionQuery::Int(int field) const { return field < 0 ? 0 : st_.Int64(field); }

bool SectionQuery::IsNull(int field) const { return field < 0 || st_.IsNull(field); }

db::Blob SectionQuery::Blob(int field) const { return field < 0 ? db::Blob() : st_.BlobValue(field); }

// A width of zero or less writes a bare <td> with no width attribute.
void OpenCell(std::string& out, int width) {
    if (width <= 0) {
        out += "<td>";
        return;
    }
    out += "<td width=\"";
    out += std::to_string(width);
    out += "\">";
}

void TextCell(std::string& out, int width, std::string_view text) {
    OpenCell(out, width);
    AppendHtmlEscaped(out, text);
    out += "</td>";
}

// Zero seconds, or no TimeText callback, leaves the cell empty.
void TimeCell(std::string& out, CaseReportContext& ctx, int width, int64_t seconds) {
    OpenCell(out, width);
    if (seconds != 0 && ctx.TimeText) AppendHtmlEscaped(out, ctx.TimeText(seconds));
    out += "</td>";
}

// After the time comes an empty div with id "conv" plus the escaped conversation id; an id of 12
// gives id="conv12".
void TimeAnchorCell(std::string& out, CaseReportContext& ctx, int width, int64_t seconds,
                    std::string_view convoId) {
    OpenCell(out, width);
    if (seconds != 0 && ctx.TimeText) AppendHtmlEscaped(out, ctx.TimeText(seconds));
    out += "<div id=\"conv";
    AppendHtmlEscaped(out, convoId);
    out += "\"></div></td>";
}

// Colour 0 means no colour and gives a plain text cell of uncolouredWidth. Otherwise colouredEnd
// is appended straight after the RRGGBB digits, so it must finish the opening tag.
void PersonCell(std::string& out, int64_t colour, std::string_view colouredEnd, int uncolouredWidth,
                std::string_view text) {
    if (colour == 0) {
        TextCell(out, uncolouredWidth, text);
        return;
    }
    out += "<td bgcolor=#";
    out += ColourText(colour);
    out += colouredEnd;
    AppendHtmlEscaped(out, text);
    out += "</td>";
}

void OffsetCell(std::string& out, int width, std::string_view ofs) {
    OpenCell(out, width);
    // Only a decimal number gets separators; anything else stays as stored.
    bool digits = !ofs.empty();
    // A leading '-' counts only when digits follow, so "-1234567" gets separators while "-" and
    // "12a" are escaped as stored.
    for (std::size_t i = 0; i < ofs.size() && digits; ++i)
        digits = (ofs[i] >= '0' && ofs[i] <= '9') || (i == 0 && ofs[i] == '-' && ofs.size() > 1);
    if (digits) out += InsertThousandsSeparators(std::string(ofs));
    else AppendHtmlEscaped(out, ofs);
    out += "</td>";
}

// The heading and header cells are written as given, without escaping.
void BeginTable(HtmlWriter& out, std::string_view heading, const std::vector<std::string_view>& headerCells) {
    out.Write(heading);
    out.Write("<table style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n");
    out.Write("<tr bgcolor=\"grey\">");
    for (std::string_view c : headerCells) out.Write(c);
    out.Write("</tr>");
}

void EndTable(HtmlWriter& out) {
    out.Write("</TABLE>\r\n");
    out.Write("</P>\r\n");
}

// Row n=1 starts with "<tr>" and row n=2 with evenStart, and so on alternately.
void WriteRecord(HtmlWriter& out, int64_t n, std::string_view evenStart, const std::string& cells) {
    out.Write("<tr align=\"left\">\r\n");
    out.Write(n % 2 == 1 ? std::string_view("<tr>") : evenStart);
    out.WriteText(cells);
    out.Write("</tr>\r\n");
}

// Each cell's columns are looked up once, before any row. Other is looked up only when the spec
// names it: it holds the colour for Person cells and the conversation id for TimeAnchor cells.
void WriteTableSection(CaseReportContext& ctx, const TableSectionSpec& spec) {
    LogBracket bracket(spec.LogEntry, spec.LogExit);
    BeginTable(ctx.Out, spec.Heading, spec.Headers);
    SectionQuery q(ctx, spec.Table, ctx.Options.JustTagged.Checked, spec.View);
    struct Column {
        const SectionCell* Cell;
        int Field, Other;
    };
    std::vector<Column> columns;
    for (const SectionCell& c : spec.Cells) {
        const int field = q.Field(c.Field);
        columns.push_back({&c, field, c.Other.empty() ? -1 : q.Field(c.Other)});
    }
    std::string cells;
    // n counts rows from 1 and feeds both the progress callback and the row striping.
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        cells.clear();
        for (const Column& c : columns) {
            const int w = c.Cell->Width;
            switch (c.Cell->What) {
                case SectionCell::Kind::Text: TextCell(cells, w, q.Text(c.Field)); break;
                case SectionCell::Kind::Time: TimeCell(cells, ctx, w, q.Int(c.Field)); break;
                case SectionCell::Kind::TimeAnchor: TimeAnchorCell(cells, ctx, w, q.Int(c.Field), q.Text(c.Other)); break;
                case SectionCell::Kind::Person:
                    PersonCell(cells, q.Int(c.Other), c.Cell->ColouredEnd, w, q.Text(c.Field));
                    break;
                case SectionCell::Kind::Offset: OffsetCell(cells, w, q.Text(c.Field)); break;
            }
        }
        WriteRecord(ctx.Out, n, "<tr bgcolor=\"ivory\">", cells);
    }
    EndTable(ctx.Out);
    // Reached only when every row was written without an exception.
    bracket.Done();
}

LogBracket::LogBracket(std::string entry, std::string exit) : exit_(std::move(exit)) {
    Log::Send("Enter " + entry);
}

// The exit line is logged only if done_ is set.
LogBracket::~LogBracket() {
    if (done_) Log::Send("Exit " + exit_);
}

}  // namespace report

// Red sits in the lowest byte. Colour 0x0000FF has r=0xFF and g=b=0, giving "FF0000"; the masks
// drop everything above bit 23.
std::string ColourText(int64_t colour) {
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned r = static_cast<unsigned>(colour & 0xFF);
    const unsigned g = static_cast<unsigned>((colour >> 8) & 0xFF);
    const unsigned b = static_cast<unsigned>((colour >> 16) & 0xFF);
    return {kHex[r >> 4], kHex[r & 15], kHex[g >> 4], kHex[g & 15], kHex[b >> 4], kHex[b & 15]};
}

// Built once on first use. Accounts has no Box, so it is written whatever the options say.
const std::vector<ReportSection>& CaseReportSections() {
    static const std::vector<ReportSection> sections = {
        {"Accounts", nullptr, nullptr, &ReportAccounts},
        {"Contacts", &Tropts::Contacts, "Contacts checked", &ReportContacts},
        {"Chats", &Tropts::Chats, "Chats checked", &ReportChats},
        {"Messages", &Tropts::Messages, "Messages checked", &ReportMessages},
        {"Call history", &Tropts::CallHistory, "History checked", &ReportCallHistory},
        {"SMS", &Tropts::SMSes, "SMS checked", &ReportSms},
        {"Transfers", &Tropts::Transfers, "Transfers checked", &ReportTransfers},
        {"Voicemail", &Tropts::Voicemail, "voicemail checked", &ReportVoicemail},
        {"Chatsync", &Tropts::Chatsync, "chatsync checked", &ReportChatsync},
    };
    return sections;
}

std::vector<std::string> WriteCaseReportSections(CaseReportContext& ctx) {
    std::vector<std::string> failures;
    for (const ReportSection& s : CaseReportSections()) {
        // Each box is read when its section comes up.
        if (s.Box && !(ctx.Options.*(s.Box)).Checked) continue;
        if (s.CheckedLog) Log::Send(s.CheckedLog);
        try {
            s.Write(ctx);
        } catch (const std::exception& e) {
            Log::Exception(std::string("Error doing report ") + s.Name, e);
            failures.push_back(std::string(s.Name) + ": " + e.what());
            // Close what the section opened and say in the page that it is
            // incomplete; the next sections and the tail follow.
            ctx.Out.Write("</TABLE>\r\n</P>\r\n<p><b>");
            ctx.Out.WriteText(HtmlEscape("The " + std::string(s.Name) + " section is incomplete: " + e.what()));
            ctx.Out.Write("</b></p>\r\n");
        }
        // A failed writer stops the loop, so the later sections are not attempted.
        if (ctx.Out.Failed()) {
            failures.push_back("writing the report failed: " + ctx.Out.ErrorText());
            break;
        }
    }
    // All missing pictures form one failure text, such as "a.jpg, b.jpg", followed by the pictures
    // folder's problem in brackets when it reports one.
    if (!ctx.MissingPictures.empty()) {
        std::string names;
        for (const std::string& n : ctx.MissingPictures) names += (names.empty() ? "" : ", ") + n;
        if (const ReportPictures* pictures = ctx.Out.Pictures(); pictures && !pictures->Problem().empty())
            names += " (" + pictures->Problem() + ")";
        failures.push_back("pictures not written: " + names);
    }
    return failures;
}

}  // namespace vt
