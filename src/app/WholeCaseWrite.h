// One command that writes into the open case, whole or not at all: its
// writes are held in one transaction of the case (platform/WholeWrite.h);
// a failure rolls them all back, checks every table against its picture,
// and then writes the case history again: the lines of the attempt and a
// last line naming the failure and what the check found.
#pragma once

#include <string>

#include "platform/WholeWrite.h"

namespace vt {

class TForm1;

class WholeCaseWrite {
public:
    // what names the command in the history ("The import of /x/main.db").
    WholeCaseWrite(TForm1& form, std::string what);
    ~WholeCaseWrite();
    WholeCaseWrite(const WholeCaseWrite&) = delete;
    WholeCaseWrite& operator=(const WholeCaseWrite&) = delete;

    // Commits when ok; else (or when the commit fails) rolls back, checks
    // and writes the history. why is the failure's reason for the history.
    // Returns whether the writes were kept. Inside an outer command it
    // only passes ok on. Once only; the destructor finishes with a failure.
    bool Finish(bool ok, const std::string& why = "");
    bool Outer() const { return whole_.Outer(); }
    bool RolledBack() const { return whole_.Finished() && whole_.Outer() && !whole_.Committed(); }
    // Why the commit failed ("" when it did not or was not tried).
    const std::string& CommitError() const { return whole_.Error(); }
    // After a rollback, the examiner's words on the case: "The case is as
    // it was before." only when every table was checked so.
    std::string CaseText() const;

private:
    TForm1& form_;
    std::string what_;
    WholeWrite whole_;
};

}  // namespace vt
