// The account of one command's run: what it read whole, what it read in part
// (the bytes, records, files or segments not read, each named), the records
// it passed over as damaged, the rows it wrote, what failed and what it
// doubts. Every road fills the account of its run; TellAccount alone turns it
// into what the examiner is told: the exit status, the lines on standard
// error, the case history's lines (which the report's first page reads back)
// and the window's message. No road decides its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vt {

class RunAccount {
public:
    // A source, or a part of one, not read whole.
    struct InPart {
        std::string Kind;    // what the source is ("main.db", ".dbb folder", "image", ...)
        std::string Source;  // its path
        std::string Why;     // what was not read, named
    };

    // Starts the account of a new command; what an earlier one noted goes.
    void Begin(const std::string& command);
    const std::string& Command() const { return command_; }

    void ReadWhole(const std::string& source);
    // kind names the source for the examiner ("main.db", ".dbb folder").
    void ReadInPart(const std::string& kind, const std::string& source, const std::string& why);
    // count records of source passed over as damaged (a zeroed type field, a
    // record cut inside): a reading in part like any other.
    void PassedOver(const std::string& kind, const std::string& source, int64_t count, const std::string& why);
    void Wrote(const std::string& table, int64_t rows);
    // The run (or one of its steps) did not go through.
    void Failed(const std::string& why);
    // Told, but the run stands as it is (a name passed over as a link, a
    // file that may be another's).
    void Doubt(const std::string& text);

    const std::vector<std::string>& Whole() const { return whole_; }
    const std::vector<InPart>& NotReadWhole() const { return inPart_; }
    const std::map<std::string, int64_t>& Written() const { return written_; }
    const std::vector<std::string>& Failures() const { return failures_; }
    const std::vector<std::string>& Doubts() const { return doubts_; }
    bool HasFailed() const { return !failures_.empty(); }
    // The window has shown what was noted so far (a command's own box);
    // NotShown() is what was noted since.
    void Shown() { shown_ = inPart_.size(); }
    std::vector<InPart> NotShown() const { return {inPart_.begin() + static_cast<std::ptrdiff_t>(shown_), inPart_.end()}; }
    bool ReadAllWhole() const { return inPart_.empty(); }

private:
    std::string command_;
    std::vector<std::string> whole_;
    std::vector<InPart> inPart_;
    std::map<std::string, int64_t> written_;
    std::vector<std::string> failures_;
    std::vector<std::string> doubts_;
    std::size_t shown_ = 0;
};

// What the examiner is told of an account, on every channel.
struct AccountTelling {
    // 0: everything read whole and written; 1: anything failed or was not read.
    int ExitCode = 0;
    // The lines for standard error, in the order the run met them: failures,
    // then what was read in part, then doubts.
    std::vector<std::string> StandardError;
    // The case history's lines of what was read in part (HistoryLineOf);
    // the report's first page reads them back from the case.
    std::vector<std::string> History;
    // The window's message ("" when there is nothing to say) and its caption.
    std::string Message;
    std::string Caption;
    // The failure and the reading in part, one text each ("" when none).
    std::string FailureText;
    std::string InPartText;
};

AccountTelling TellAccount(const RunAccount& account);

// The history line of one source read in part ("Imported in part: SOURCE: WHY").
std::string HistoryLineOf(const RunAccount::InPart& part);
// The standard-error line of one source read in part.
std::string InPartLineOf(const RunAccount::InPart& part);

}  // namespace vt
