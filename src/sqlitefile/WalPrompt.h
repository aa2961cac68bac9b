// The question the write-ahead-log reader asks once it has walked the log:
// up to which commit the log is laid over the database. The form shows the
// items in an editable combo box; OK (mrOk) confirms the text and the index
// of the selected item, Cancel (mrCancel) changes nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/UiHost.h"

namespace vt {

class WalPromptRequest : public ModalForm {
public:
    static constexpr const char* Latest = "Process latest";
    static constexpr const char* None = "Process none";

    // Filled by the reader: "Process latest", "Process none", then one item
    // per commit ("<commit> - <frame index>").
    std::vector<std::string> Items;
    // Answer fields, set by the form: the combo box's text and the index of
    // its selected item (-1 when the text matches no item).
    std::string Text = Latest;
    int ItemIndex = 0;

    std::string FormName() const override { return "TWalPromptForm"; }
    // The form opens on "Process latest"; confirming it lays every frame over.
    int DefaultAnswer() override { return mrOk; }
};

}  // namespace vt
