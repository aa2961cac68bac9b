// TSkypeCarver::CleanUpDB: after a carving run, removes each carved row whose
// twin another source (an import, a recovery) already put into the case. A
// carved row goes only when its time key and its identifying text both equal
// a row of another source; comparisons are NULL-safe and every value stays in
// the database (no SQL is built from row values). Carved rows are never
// compared with one another, and rows of other sources are never touched.
#include <exception>
#include <string>
#include <vector>

#include "acquisition/Skypecarver.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

namespace {

struct TwinTest {
    const char* Table;
    const char* Done;       // completion text for the log
    const char* Tested;     // which carved rows are tested (c.)
    const char* Twin;       // what makes o. a twin of c.
};

// In processing order.
const TwinTest kTwinTests[] = {
    {"messages", "messages", "c.time is not null", "o.time = c.time and o.author is c.author and o.Message is c.Message"},
    {"chats", "chats", "c.Time is not null", "o.Time = c.Time and o.DialogPartner is c.DialogPartner"},
    {"contacts", "contacts",
     "(c.LastOnline > 0 or c.lastused > 0 or c.profiletimestamp > 0)",
     "o.SkypeName is c.SkypeName"
     " and (coalesce(c.LastOnline, 0) <= 0 or o.LastOnline = c.LastOnline)"
     " and (coalesce(c.lastused, 0) <= 0 or o.lastused = c.lastused)"
     " and (coalesce(c.profiletimestamp, 0) <= 0 or o.profiletimestamp = c.profiletimestamp)"},
    {"sms", "sms", "c.time > 0", "o.time = c.time and o.TargetNumbers is c.TargetNumbers"},
    {"transfer", "transfers", "c.StartTime is not null",
     "o.StartTime = c.StartTime and o.PartnerSkypeName is c.PartnerSkypeName and o.filename is c.filename"},
    {"callhistory", "call history", "c.Time is not null", "o.Time = c.Time and o.Identity is c.Identity"},
    {"voicemail", "voicemail", "c.Time is not null",
     "o.Time = c.Time and o.PartnerHandle is c.PartnerHandle and o.Path is c.Path"},
};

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
        Log::Exception("TSkypeCarver::CleanUpDB()", e);
        return 0;
    }
    for (const TwinTest& t : kTwinTests) {
        try {
            if (std::string(t.Table) == "messages") Renew(Query);
            const std::string table = db::QuoteIdent(t.Table);
            db::Statement find = Query.Prepare(
                "select c.recid from " + table + " c where c.source = 'deleted/carved' and " + t.Tested +
                " and exists (select 1 from " + table + " o where o.source is not 'deleted/carved' and " + t.Twin +
                ")");
            std::vector<int64_t> twins;
            while (find.Step()) {
                PumpEvents();
                twins.push_back(find.Int64(0));
            }
            find = db::Statement();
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
            Log::Exception(std::string("TSkypeCarver::CleanUpDB ") + t.Table, e);
        }
    }
    Log::Send("TSkypeCarver::CleanUpDB complete");
    return removed;
}

}  // namespace vt
