/*
 * Collects the notes of one command's run and turns them into what the examiner is told. Begin
 * clears everything an earlier command noted. The note methods then fill lists that drop exact
 * repeats: in-part readings by source and reason, failures, and doubts. Written rows are summed
 * per table. TellAccount reads the filled account and builds the exit code, the standard-error
 * lines, the history lines and the window's caption and message.
 */
#include "app/RunAccount.h"

#include "app/CaseSources.h"
#include "util/Zavivevu.h"

namespace vt {

void RunAccount::Begin(const std::string& command) {
    *this = RunAccount();
    command_ = command;
}

// Whole sources are not checked for repeats; the same source noted twice is listed twice.
void RunAccount::ReadWhole(const std::string& source) { whole_.push_back(source); }

void RunAccount::ReadInPart(const std::string& kind, const std::string& source, const std::string& why) {
    // A repeat is matched on Source and Why only, so a second note that differs only in Kind is
    // dropped and the first Kind is kept.
    for (const InPart& p : inPart_)
        if (p.Source == source && p.Why == why) return;
    inPart_.push_back({kind, source, why});
}

void RunAccount::PassedOver(const std::string& kind, const std::string& source, int64_t count,
                            const std::string& why) {
    // A count of zero or less notes nothing. A count of 1 gives "1 record passed over as damaged
    // (why)"; any other count uses "records".
    if (count <= 0) return;
    ReadInPart(kind, source,
               IntToStrThousands(count) + (count == 1 ? " record" : " records") + " passed over as damaged (" + why +
                   ")");
}

// A table not seen before starts at zero in the map, so repeated calls add up.
void RunAccount::Wrote(const std::string& table, int64_t rows) { written_[table] += rows; }

void RunAccount::Failed(const std::string& why) {
    for (const std::string& f : failures_)
        if (f == why) return;
    failures_.push_back(why);
}

void RunAccount::Doubt(const std::string& text) {
    for (const std::string& d : doubts_)
        if (d == text) return;
    doubts_.push_back(text);
}

std::string HistoryLineOf(const RunAccount::InPart& part) {
    return kImportedInPartLine + part.Source + ": " + part.Why;
}

std::string InPartLineOf(const RunAccount::InPart& part) {
    return "The " + part.Kind + " " + part.Source + " was imported in part (incomplete: " + part.Why + ")";
}

// Doubts only add standard-error lines and never change the exit code or the message. With no
// failure and nothing read in part, Caption and Message stay empty and ExitCode is 0. When there
// is a failure, the in-part text follows the failure text after a blank line.
AccountTelling TellAccount(const RunAccount& account) {
    AccountTelling t;
    for (const std::string& f : account.Failures()) {
        t.StandardError.push_back(f);
        t.FailureText += (t.FailureText.empty() ? "" : "; ") + f;
    }
    for (const RunAccount::InPart& p : account.NotReadWhole()) {
        const std::string line = InPartLineOf(p);
        t.StandardError.push_back(line);
        t.History.push_back(HistoryLineOf(p));
        t.InPartText += (t.InPartText.empty() ? "" : "; ") + line;
    }
    for (const std::string& d : account.Doubts()) t.StandardError.push_back("Warning: " + d);
    t.ExitCode = account.HasFailed() || !account.ReadAllWhole() ? 1 : 0;
    if (account.HasFailed()) {
        t.Caption = "Error";
        t.Message = t.FailureText + (t.InPartText.empty() ? "" : "\n\n" + t.InPartText);
    } else if (!account.ReadAllWhole()) {
        t.Caption = "Warning !";
        t.Message = t.InPartText;
    }
    return t;
}

}  // namespace vt
