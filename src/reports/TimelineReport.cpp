/*
 * Rebuilds the Compound table of timeline events and turns it into an HTML table. BuildCompound
 * creates Compound (in the temporary schema on a read-only connection) and runs each chosen source
 * table through CompoundBuilder::Source, all inside one transaction. For each row, a callback
 * (AddMessage, AddCall, AddSms, AddTransfer or AddVoicemail) reads fields by name through
 * SourceRow and appends one or two Events with a cached INSERT. WriteCompoundTable reads Compound
 * ordered by time, then recid, and writes one coloured, HTML-escaped row per event. DropCompound
 * clears the table between builds. The last three functions make the event texts.
 */
#include "reports/TimelineReport.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "reports/MessageParticipants.h"
#include "reports/ReportSectionParts.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// recid is an integer primary key that is never given on insert, so it grows with each added
// event. That makes it the tie-break between equal times when the page orders rows. tag is never
// set by the inserts and stays NULL.
const std::string kCreate =
    "CREATE table IF NOT EXISTS Compound (recid integer primary key, id integer, tag integer, time integer, "
    "type text(64), duration text(12), description text(256), col integer)";

// Event classes and their colours in the page.
enum EventClass { kMessage = 1, kSms = 2, kVoicemail = 3, kTransfer = 4, kCall = 5 };

// Turns Compound's col value into the bgcolor of the Type cell. Any other value, including a NULL
// col (read as 0), gives an empty attribute.
const char* ClassColour(int64_t col) {
    switch (col) {
        case kMessage: return "#98afc7";
        case kSms: return "#add8e6";
        case kVoicemail: return "#ffff00";
        case kTransfer: return "#ffa500";
        case kCall: return "#808000";
        default: return "";
    }
}

// One source row's fields by name; a field the table lacks reads as NULL.
// A name (a literal: it is kept as given) is looked up in the statement once.
class SourceRow {
public:
    explicit SourceRow(db::Statement& st) : st_(st) {}
    // Looks in the small cache first (a linear scan, since a source reads few fields) and asks the
    // statement only on a miss. The index, negative for a field the statement lacks, then serves
    // every row of that statement.
    int Field(std::string_view name) {
        for (const auto& [n, i] : fields_)
            if (n == name) return i;
        fields_.emplace_back(name, st_.ColumnIndex(name));
        return fields_.back().second;
    }
    std::string Text(std::string_view name) { return Text(Field(name)); }
    int32_t Int(std::string_view name) { return Int(Field(name)); }
    int64_t Int64(std::string_view name) { return Int64(Field(name)); }
    // A missing field gives a NULL value, so an event's Id is NULL rather than an error.
    db::Value Value(std::string_view name) {
        const int f = Field(name);
        return f < 0 ? db::Value(db::Null{}) : st_.Get(f);
    }
    std::string Text(int f) const { return f < 0 ? std::string() : st_.Text(f); }
    // NULL and missing fields read as 0. A stored value wider than 32 bits is cut by the cast; for
    // example, 4294967297 gives 1.
    int32_t Int(int f) const { return f < 0 || st_.IsNull(f) ? 0 : static_cast<int32_t>(st_.Int64(f)); }
    int64_t Int64(int f) const { return f < 0 || st_.IsNull(f) ? 0 : st_.Int64(f); }

private:
    db::Statement& st_;
    // The keys are views of the names passed in, so each name must outlive the SourceRow. The
    // literals used throughout do.
    std::vector<std::pair<std::string_view, int>> fields_;
};

struct Event {
    // Left NULL by the end events of calls and transfers, which have no source id.
    db::Value Id = db::Null{};
    int64_t Time = 0;
    std::string Type;
    // When unset, the INSERT binds NULL; when set to " ", the cell shows a blank text instead.
    std::optional<std::string> Duration;  // not set on messages
    std::string Description;
    int Col = 0;
};

class CompoundBuilder {
public:
    // The same filter is appended to both the row statement and the count, so JustTagged narrows
    // both alike.
    CompoundBuilder(db::Connection& conn, const TimelineSources& sources, const TimelineProgress& progress)
        : conn_(conn), filter_(sources.JustTagged ? " WHERE tag=1" : ""), progress_(progress), participants_(conn) {}

    // Runs one source: its status, its statement, then fn(row, builder) for
    // each row, which appends the row's events.
    template <typename RowFn>
    int64_t Source(const char* status, const char* statement, const char* table, RowFn&& fn) {
        if (progress_.Status) progress_.Status(status);
        // filter_ is either empty or begins with a space, so it joins the statement text whether
        // or not that text ends in a space.
        const std::string sql = statement + filter_;
        Log::Send(sql);
        // The count is taken before the rows are stepped; it serves only as the progress maximum.
        const int64_t count =
            std::get<int64_t>(conn_.Scalar("SELECT count(*) FROM " + db::QuoteIdent(table) + filter_));
        if (progress_.Progress) progress_.Progress(0, count);
        db::Statement st = conn_.Prepare(sql);
        SourceRow row(st);
        int64_t i = 0;
        while (st.Step()) {
            fn(row, *this);
            ++i;
            // Reports at 0, then every tenth row, then once at the end. For example, 25 rows
            // report 0, 10, 20 and 25.
            if (progress_.Progress && i % 10 == 0) progress_.Progress(i, count);
        }
        if (progress_.Progress) progress_.Progress(i, count);
        return i;
    }

    void Append(const Event& e) {
        // One cached statement serves every event of every source. Rebinding all six parameters
        // each time, including NULL for a missing duration, keeps values from an earlier event out
        // of this one.
        db::Statement& ins = conn_.Cached(
            "INSERT INTO compound (id, time, type, duration, description, col) VALUES (?, ?, ?, ?, ?, ?)");
        ins.Bind(1, e.Id).Bind(2, e.Time).Bind(3, e.Type);
        if (e.Duration) ins.Bind(4, *e.Duration);
        else ins.BindNull(4);
        ins.Bind(5, e.Description).Bind(6, static_cast<int64_t>(e.Col));
        ins.Run();
        ++events_;
    }
    int64_t Events() const { return events_; }
    MessageParticipants& Participants() { return participants_; }

private:
    db::Connection& conn_;
    std::string filter_;
    const TimelineProgress& progress_;
    MessageParticipants participants_;
    int64_t events_ = 0;
};

// a + b, held at the ends of the 64-bit range (stored times may be any
// value a damaged record holds).
int64_t SaturatedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Overflow can only go upward when b is positive, so b's sign picks the end. For example,
    // INT64_MAX - 10 plus 20 gives INT64_MAX.
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// The events of one row of each source table.
void AddMessage(SourceRow& r, CompoundBuilder& b) {
    std::string kind = "Instant Message";
    // A non-empty type is added after a space, so type X gives "Instant Message X".
    if (std::string t = r.Text("type"); !t.empty()) kind += " " + t;
    const std::string who = r.Text("author");
    // Without a conversation name (the main.db import writes none) the
    // other side is the one the messages grid shows.
    std::string other;
    // A conversation name, when present, decides the other party. Otherwise DialogPartner is used
    // and handed to Participants().Apply together with the conversation id.
    if (const std::string name = r.Text("name"); !name.empty()) {
        other = MessageOtherParty(name, who);
    } else {
        other = r.Text("DialogPartner");
        b.Participants().Apply(r.Value("convo_id"), other);
    }
    b.Append({.Id = r.Value("id"),
              .Time = r.Int64("time"),
              .Type = kind,
              .Description = who + "->" + other + ", message = " + r.Text("message"),
              .Col = kMessage});
}

void AddCall(SourceRow& r, CompoundBuilder& b) {
    const int64_t started = r.Int64("time");
    b.Append({.Id = r.Value("id"),
              .Time = started,
              .Type = " Voice/ video call start ",
              .Duration = r.Text("duration"),
              .Description = r.Text("type") + " call with " + r.Text("DisplayName") + ", status = " + r.Text("status"),
              .Col = kCall});
    const int64_t secs = r.Int64("durationsecs");
    // A call of 0 or 1 seconds, or one with NULL durationsecs, gets only its start event. For
    // example, time 1000 with durationsecs 90 adds an end event at 1090.
    if (secs <= 1) return;
    b.Append({.Time = SaturatedSum(started, secs),
              .Type = " Voice/ video call end ",
              .Duration = r.Text("duration"),
              .Description = " End call with " + r.Text("DisplayName"),
              .Col = kCall});
}

void AddSms(SourceRow& r, CompoundBuilder& b) {
    b.Append({.Id = r.Value("id"),
              .Time = r.Int64("time"),
              .Type = "SMS",
              .Duration = " ",
              .Description = r.Text("ReplyToNumber") + " -> " + r.Text("TargetNumbers") + " Message=" + r.Text("message"),
              .Col = kSms});
}

void AddTransfer(SourceRow& r, CompoundBuilder& b) {
    const std::string path = r.Text("filepath");
    // The status is appended only when present, for example "File transfer out Status=2".
    std::string kind = "File transfer " + r.Text("direction");
    if (std::string s = r.Text("status"); !s.empty()) kind += " Status=" + s;
    const int64_t started = r.Int64("starttime");
    b.Append({.Id = r.Value("id"),
              .Time = started,
              .Type = kind,
              .Duration = " ",
              .Description = "PartnerName=" + r.Text("PartnerSkypeName") + " Path=" +
                             (path.empty() ? r.Text("filename") : path),
              .Col = kTransfer});
    // A finish time of 0 (or none) means the transfer never finished.
    const int64_t finished = r.Int64("finishtime");
    // Only a finished transfer gets a second event. The start event's description falls back to
    // filename when filepath is empty; the end event uses filepath as it is.
    if (finished == 0) return;
    b.Append({.Time = finished,
              .Type = "File transfer complete",
              .Duration = ElapsedTimeText(SaturatedSum(finished, started == INT64_MIN ? INT64_MAX : -started)),
              .Description = "Bytes Txd=" + IntToStrThousands(r.Int64("BytesTransferred")) + " Path=" + path,
              .Col = kTransfer});
}

void AddVoicemail(SourceRow& r, CompoundBuilder& b) {
    b.Append({.Id = r.Value("id"),
              .Time = r.Int64("time"),
              .Type = "Voicemail ",
              .Duration = VoicemailDurationText(r.Int("duration")),
              .Description = "From=" + r.Text("PartnerDispName") + " Path=" + r.Text("path"),
              .Col = kVoicemail});
}

}  // namespace

const std::string& CompoundCreateStatement() { return kCreate; }

void DropCompound(db::Connection& conn) {
    // A case opened for reading only keeps its events in memory (see
    // BuildCompound); the case itself is never touched.
    if (conn.ReadOnly()) {
        try {
            conn.Exec("DROP TABLE IF EXISTS temp.compound");
        } catch (const std::exception& e) {
            Log::Warning(std::string("DropCompound drop failed: ") + e.what());
        }
        return;
    }
    try {
        conn.Exec("DROP TABLE IF EXISTS compound");
        // A successful drop is all that is needed; the next BuildCompound recreates the table.
        return;
    } catch (const std::exception& e) {
        Log::Warning(std::string("DropCompound drop failed: ") + e.what());
    }
    // The old events must not stay beside the new ones.
    try {
        // The emptied table stays, and BuildCompound's CREATE ... IF NOT EXISTS then reuses it
        // without the old rows.
        if (conn.TableExists("compound")) conn.Exec("DELETE FROM compound");
    } catch (const std::exception& e) {
        Log::Exception("DropCompound could not empty compound", e);
    }
}

CompoundCounts BuildCompound(db::Connection& conn, const TimelineSources& sources, const TimelineProgress& progress) {
    CompoundCounts counts;
    Log::Send(kCreate);
    // A case opened for reading only gets its Compound in memory, in the
    // connection's temporary schema, which the unqualified name finds first
    // (also over a Compound the case already holds).
    if (conn.ReadOnly()) conn.Exec("PRAGMA temp_store=MEMORY");
    db::Transaction tx(conn);
    // On a read-only connection, "CREATE" is cut off the statement and replaced: "CREATE table IF
    // NOT EXISTS Compound (...)" becomes "CREATE TEMP table IF NOT EXISTS Compound (...)".
    conn.Exec(conn.ReadOnly() ? "CREATE TEMP" + kCreate.substr(std::string("CREATE").size()) : kCreate);
    CompoundBuilder b(conn, sources, progress);
    // The sources run in this fixed order. Within one time, recid, and so the page order, follows
    // it: messages, calls, SMS, transfers, voicemail.
    if (sources.Messages)
        counts.Messages = b.Source("Processing messages", "SELECT * FROM messages", "messages", AddMessage);
    if (sources.CallHistory)
        counts.Calls = b.Source(" Processing call history ", " SELECT * FROM callhistory ", "callhistory", AddCall);
    if (sources.Sms) counts.Sms = b.Source(" Processing SMS 's", "SELECT * FROM sms", "sms", AddSms);
    if (sources.Transfers)
        counts.Transfers = b.Source("Processing Transfers", "SELECT * FROM transfer", "transfer", AddTransfer);
    if (sources.Voicemail)
        counts.Voicemail = b.Source("Processing Voicemail", "SELECT * FROM voicemail", "voicemail", AddVoicemail);
    // Nothing is committed unless every chosen source has been read. A throw before this line
    // leaves the transaction uncommitted.
    tx.Commit();
    counts.Events = b.Events();
    Log::Send("select * from compound order by id");
    return counts;
}

int64_t WriteCompoundTable(db::Connection& conn, HtmlWriter& out,
                           const std::function<std::string(int64_t seconds)>& timeText,
                           const std::function<void(int64_t position, int64_t max)>& progress) {
    report::LogBracket bracket("Report Compound", "Compound History");
    out.Write(
        "<p><h1>Timeline report</h1>The timeline report is a summary of all the merged (or just the tagged) records "
        "sorted by time<br>Essentially it is a history of everything that is selected by the user, including start "
        "and end of calls interspersed with chat messages etc.<p>\r\n");
    out.Write("<table style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n");
    out.Write(
        "<tr bgcolor=\"grey\"><td width=\"40\">Index</td><td width=\"140\">Time</td><td width=\"140\">Type</td>"
        "<td width=\"80\">Duration</td><td width=\"500\">Description</td></tr\r\n>");

    const std::string sql = "SELECT * FROM compound order by time, recid";
    Log::Send(sql);
    // The count only sets the progress maximum and the logged total; the returned n counts the
    // rows actually written.
    const int64_t count = std::get<int64_t>(conn.Scalar("SELECT count(*) FROM compound"));
    Log::Send("Records = " + IntToStrThousands(count));
    db::Statement st = conn.Prepare(sql);
    SourceRow row(st);
    // The column indexes are looked up once, before the loop. A column Compound lacks gives a
    // negative index, which reads as empty text or 0.
    const int time = row.Field("time"), type = row.Field("type"), duration = row.Field("duration"),
              description = row.Field("description"), col = row.Field("col");
    std::string line;
    int64_t n = 0;
    while (st.Step()) {
        ++n;
        if (progress) progress(n, count);
        // Odd rows are plain and even rows are cornsilk, since n starts at 1.
        out.Write(n % 2 ? "<tr>" : "<tr bgcolor=\"cornsilk\">");
        line.clear();
        line += "<td width=\"40\">" + std::to_string(n) + "</td>";
        const int64_t t = row.Int64(time);
        line += "<td width=\"140\">";
        // A time of 0, as a NULL time reads, leaves the cell empty without calling timeText.
        AppendHtmlEscaped(line, t == 0 ? std::string() : timeText(t));
        line += "</td><td bgcolor=\"";
        line += ClassColour(row.Int64(col));
        line += "\" width=\"140\">";
        AppendHtmlEscaped(line, row.Text(type));
        line += "</td><td width=\"80\">";
        AppendHtmlEscaped(line, row.Text(duration));
        line += "</td><td width=\"500\">";
        // The description is read as a view straight from the statement, so the possibly long text
        // is not copied. SourceRow has no view accessor, so the negative index is checked here.
        AppendHtmlEscaped(line, description < 0 ? std::string_view() : st.TextView(description));
        line += "</td>";
        out.WriteText(line);
        out.Write("</tr>\r\n");
    }
    out.Write("</TABLE>\r\n");
    out.Write("</P>\r\n");
    bracket.Done();
    return n;
}

std::string MessageOtherParty(std::string_view name, std::string_view author) {
    // The separator and terminator as the conversation names of this form
    // write them, else as Skype writes them ("#alice/$bob;4f2a").
    std::string_view sep = " / $ ", term = "; ";
    std::size_t at = name.find(sep);
    if (at == std::string_view::npos) {
        sep = "/$";
        term = ";";
        // If neither separator is found, the name is not of either form and the result is empty.
        at = name.find(sep);
    }
    if (at == std::string_view::npos || name.size() < 2) return "";
    // A separator at position 0 leaves nothing after the leading character, so the first party is
    // empty. For "#alice/$bob;4f2a", the separator "/$" is at 6, so first is "alice".
    const std::string_view first = at >= 1 ? name.substr(1, at - 1) : std::string_view();
    const std::size_t from = at + sep.size();
    const std::size_t end = name.find(term, from);
    // Without a terminator after the separator, the second party is empty. In the example, ";" at
    // 11 gives "bob", which is returned when author is "alice".
    const std::string_view second = end == std::string_view::npos ? std::string_view() : name.substr(from, end - from);
    return std::string(first == author ? second : first);
}

std::string ElapsedTimeText(int64_t seconds) {
    // The absolute value is built as -(seconds + 1) + 1 in unsigned arithmetic, so INT64_MIN does
    // not overflow. For example, -3661 becomes 3661, which is "01:01:01".
    const uint64_t s = seconds < 0 ? static_cast<uint64_t>(-(seconds + 1)) + 1 : static_cast<uint64_t>(seconds);
    // 48 bytes hold the widest result: hours of up to sixteen digits plus the two two-digit
    // fields.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return buf;
}

std::string VoicemailDurationText(int32_t seconds) {
    char buf[48];
    // Division truncates toward zero, so a negative count gives negative fields; -61 gives
    // "00:-1:-1".
    std::snprintf(buf, sizeof buf, "%02i:%02i:%02i", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

}  // namespace vt
