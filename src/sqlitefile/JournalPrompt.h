// The question the rollback-journal reader asks when it opens a journal:
// show the database as it is now ("Current") or as it was before the last
// transaction ("Previous"). The answer is the modal result alone.
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

class JournalPromptRequest : public ModalForm {
public:
    static constexpr int Current = mrYes;   // 6: the database file as it is
    static constexpr int Previous = mrNo;   // 7: journal pages laid over it

    std::string FormName() const override { return "TJournalPromptForm"; }
    // Nobody at the screen: the normal, current state.
    int DefaultAnswer() override { return Current; }
};

}  // namespace vt
