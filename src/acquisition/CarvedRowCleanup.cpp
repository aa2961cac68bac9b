// TSkypeCarver::CleanUpDB: after a carving run, removes each carved row whose
// twin another source (an import, a recovery) already put into the case. A
// carved row goes only when its time key and its identifying text both equal
// a row of another source; comparisons are NULL-safe and every value stays in
// the database or is bound (no SQL is built from row values). Keys are
// compared as the import stores them: a carved message body without its line
// feeds (the import removes them), a carved call's time from the column the
// import reads it from (the default signatures map it so), a carved
// contact's time zone as the import's text. Carved rows are never
// compared with one another, and rows of other sources are never touched.
#include <charconv>
#include <exception>
#include <string>
#include <vector>

#include "acquisition/SkypeImport.h"
#include "acquisition/Skypecarver.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

struct TwinTest {
    const char* Table;
    const char* Done;       // completion text for the log
    const char* Tested;     // which carved rows are tested (c.)
    const char* Twin;       // what makes o. a twin of c.; "" = FindMessageTwins, which tests
                            // the carved messages that have a time;
                            // for contacts FindContactTwins
};

// In processing order.
const TwinTest kTwinTests[] = {
    {"messages", "messages", "", ""},
    {"chats", "chats", "c.Time is not null", "o.Time = c.Time and o.DialogPartner is c.DialogPartner"},
    {"contacts", "contacts", "", ""},
    {"sms", "sms", "c.time > 0", "o.time = c.time and o.TargetNumbers is c.TargetNumbers"},
    {"transfer", "transfers", "c.StartTime is not null",
     "o.StartTime = c.StartTime and o.PartnerSkypeName is c.PartnerSkypeName and o.filename is c.filename"},
    {"callhistory", "call history", "c.Time is not null", "o.Time = c.Time and o.Identity is c.Identity"},
    {"voicemail", "voicemail", "c.Time is not null",
     "o.Time = c.Time and o.PartnerHandle is c.PartnerHandle and o.Path is c.Path"},
};

// The contact columns carving fills besides the name and the time zone,
// compared when a carved contact has no last-online, last-used or profile
// time (those it has, zero, are compared too).
const char* const kContactFields[] = {
    "LastOnline", "lastused", "profiletimestamp", "FullName", "Languages", "Country", "Mood_text", "Birthday", "displayname", "avatar", "province", "city",
    "phonehome", "phoneoffice", "phonemobile", "homepage", "about", "assignedphone1", "assignedphone1label",
    "assignedphone2", "assignedphone2label", "assignedphone3", "assignedphone3label"};

// Carved contacts that equal a contact of another source. A carved contact
// with a last-online, last-used or profile time is the same contact when
// its name and those times match; one without any of them when every field
// carving gave it matches. The time zone is compared as the import stores
// it (an offset text made from the profile's number) and as it stands.
std::vector<int64_t> FindContactTwins(db::Connection& conn) {
    std::vector<int64_t> twins;
    std::string fields;
    for (const char* f : kContactFields) fields += std::string(", ") + f;
    db::Statement carved = conn.Prepare("select recid, SkypeName, LastOnline, lastused, profiletimestamp, timezone" +
                                        fields + " from contacts where source = 'deleted/carved'");
    db::Statement timed = conn.Prepare(
        "select 1 from contacts o where o.source is not 'deleted/carved' and o.SkypeName is ?1"
        " and (coalesce(?2, 0) <= 0 or o.LastOnline = ?2)"
        " and (coalesce(?3, 0) <= 0 or o.lastused = ?3)"
        " and (coalesce(?4, 0) <= 0 or o.profiletimestamp = ?4) limit 1");
    std::string all = "select 1 from contacts o where o.source is not 'deleted/carved' and o.SkypeName is ?1"
                      " and (?2 is null or o.timezone is ?2 or o.timezone is ?3)";
    int n = 4;
    for (const char* f : kContactFields) {
        const std::string p = "?" + std::to_string(n++);
        all += " and (" + p + " is null or o." + f + " is " + p + ")";
    }
    db::Statement untimed = conn.Prepare(all + " limit 1");
    auto positive = [](const db::Value& v) {
        if (const auto* i = std::get_if<int64_t>(&v)) return *i > 0;
        if (const auto* d = std::get_if<double>(&v)) return *d > 0;
        return false;
    };
    while (carved.Step()) {
        PumpEvents();
        bool found = false;
        if (positive(carved.Get(2)) || positive(carved.Get(3)) || positive(carved.Get(4))) {
            timed.Reset();
            timed.Bind(1, carved.Get(1)).Bind(2, carved.Get(2)).Bind(3, carved.Get(3)).Bind(4, carved.Get(4));
            found = timed.Step();
        } else {
            // The profile keeps the zone as a number; the import stores its text.
            const db::Value zone = carved.Get(5);
            db::Value zoneText = zone;
            int64_t number = 0;
            if (const auto* i = std::get_if<int64_t>(&zone)) zoneText = ProfileTimeZoneText(*i);
            else if (const auto* t = std::get_if<std::string>(&zone)) {
                const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), number);
                if (ec == std::errc() && end == t->data() + t->size() && !t->empty()) zoneText = ProfileTimeZoneText(number);
            }
            untimed.Reset();
            untimed.Bind(1, carved.Get(1)).Bind(2, zone).Bind(3, zoneText);
            for (int i = 0; i < static_cast<int>(std::size(kContactFields)); ++i) untimed.Bind(4 + i, carved.Get(6 + i));
            found = untimed.Step();
        }
        if (found) twins.push_back(carved.Int64(0));
    }
    return twins;
}

// Carved messages whose time, author and body equal a message of another
// source; the body is compared as it stands and as the import stores it
// (line feeds removed).
std::vector<int64_t> FindMessageTwins(db::Connection& conn) {
    std::vector<int64_t> twins;
    db::Statement carved = conn.Prepare(
        "select recid, time, author, Message from messages where source = 'deleted/carved' and time is not null");
    db::Statement twin = conn.Prepare(
        "select 1 from messages o where o.source is not 'deleted/carved' and o.time = ?1 and o.author is ?2 and "
        "(o.Message is ?3 or o.Message is ?4) limit 1");
    while (carved.Step()) {
        PumpEvents();
        db::Value body = carved.Get(3);
        db::Value imported = body;
        if (const auto* text = std::get_if<std::string>(&body)) imported = RemoveLineFeeds(*text);
        twin.Reset();
        twin.Bind(1, carved.Get(1)).Bind(2, carved.Get(2)).Bind(3, body).Bind(4, imported);
        if (twin.Step()) twins.push_back(carved.Int64(0));
    }
    return twins;
}

void Renew(db::Connection& conn) {
    if (conn.InTransaction()) {
        conn.Commit();
        conn.Begin();
    }
}

}  // namespace

int64_t TSkypeCarver::CleanUpDB() {
    int64_t removed = 0;
    Log::Send("TSkypeCarver::CleanUpDB ");
    try {
        Query.Exec("CREATE INDEX IF NOT EXISTs sourcei ON MESSAGES(source)");
        Query.Exec("CREATE INDEX IF NOT EXISTs timei ON MESSAGES(time)");
        Query.Exec("CREATE INDEX IF NOT EXISTs sourcetimei ON MESSAGES(source,time)");
        Log::Send("TSkypeCarver::CleanUpDB done indexes");
    } catch (const std::exception& e) {
        Log::Exception("The clean-up of carved rows stopped; the rows carved stay as they are:", e);
        return 0;
    }
    for (const TwinTest& t : kTwinTests) {
        try {
            if (std::string(t.Table) == "messages") Renew(Query);
            const std::string table = db::QuoteIdent(t.Table);
            std::vector<int64_t> twins;
            if (*t.Twin == 0) {
                twins = std::string(t.Table) == "contacts" ? FindContactTwins(Query) : FindMessageTwins(Query);
            } else {
                db::Statement find = Query.Prepare(
                    "select c.recid from " + table + " c where c.source = 'deleted/carved' and " + t.Tested +
                    " and exists (select 1 from " + table + " o where o.source is not 'deleted/carved' and " + t.Twin +
                    ")");
                while (find.Step()) {
                    PumpEvents();
                    twins.push_back(find.Int64(0));
                }
            }
            Renew(Query);
            db::Statement del = Query.Prepare("delete from " + table + " where recid = ? and source = 'deleted/carved'");
            for (int64_t recid : twins) {
                del.Reset();
                del.Bind(1, recid).Run();
                removed += Query.Changes();
            }
            Log::Send(std::string("TSkypeCarver::CleanUpDB done ") + t.Done);
            if (!twins.empty())
                Log::Send(std::string("TSkypeCarver::CleanUpDB removed carved duplicates from ") + t.Table,
                          static_cast<int64_t>(twins.size()));
        } catch (const std::exception& e) {
            Log::Exception(std::string("The clean-up of carved rows stopped; the rows carved stay as they are: ") + t.Table, e);
        }
    }
    Log::Send("TSkypeCarver::CleanUpDB complete");
    return removed;
}

}  // namespace vt
