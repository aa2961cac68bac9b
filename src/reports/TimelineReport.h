// The timeline report: the case table Compound, rebuilt from the messages,
// calls, SMS, file transfers and voicemails of a case (one row per event,
// two for a call with a duration and for a finished transfer), and the
// page that lists its rows in time order between the report head and tail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/db.h"
#include "reports/HtmlWriter.h"

namespace vt {

// The statement that creates Compound.
const std::string& CompoundCreateStatement();

// Drops Compound; a table that cannot be dropped is emptied instead, so no
// event appears twice. Never throws (failures are logged).
void DropCompound(db::Connection& conn);

// Which sources become events (the report options' boxes).
struct TimelineSources {
    bool Messages = true, CallHistory = true, Sms = true, Transfers = true, Voicemail = true;
    bool JustTagged = false;  // only rows whose tag is 1
};

struct CompoundCounts {
    int64_t Messages = 0, Calls = 0, Sms = 0, Transfers = 0, Voicemail = 0;  // source rows read
    int64_t Events = 0;                                                       // rows of Compound
};

struct TimelineProgress {
    // The status text of each source as it starts.
    std::function<void(const std::string&)> Status;
    // Position and maximum within the current source or the page.
    std::function<void(int64_t position, int64_t max)> Progress;
};

// Creates Compound when it is missing and adds the events of the chosen
// sources, in the order messages, calls, SMS, transfers, voicemail, inside
// one transaction (rolled back on failure, then thrown). On a connection
// opened read-only Compound is a temporary table in memory: the case is not
// written.
CompoundCounts BuildCompound(db::Connection& conn, const TimelineSources& sources,
                             const TimelineProgress& progress = {});

// Writes the timeline table (heading, header row, one row per event in time
// order, table end) to out. timeText gives the case-zone text of Unix
// seconds ("" for 0). Returns the rows written; throws when the case cannot
// be read.
int64_t WriteCompoundTable(db::Connection& conn, HtmlWriter& out,
                           const std::function<std::string(int64_t seconds)>& timeText,
                           const std::function<void(int64_t position, int64_t max)>& progress = {});

// ---- the texts of the events (exposed for tests) ----

// The other party of a message: the conversation name holds two parties
// after a leading character, split by a separator and closed by a
// terminator (" / $ " and "; ", or Skype's own "/$" and ";"). The second
// party when the first equals author, else the first.
std::string MessageOtherParty(std::string_view name, std::string_view author);
// Seconds as hours:minutes:seconds, two digits at least each, hours going
// above 24; a negative count gives the text of its absolute value.
std::string ElapsedTimeText(int64_t seconds);
// "%02i:%02i:%02i" of seconds / 3600, seconds / 60 mod 60, seconds mod 60.
std::string VoicemailDurationText(int32_t seconds);

}  // namespace vt
