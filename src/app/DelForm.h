// The delete-or-append warning for a folder that already holds .dbb files.
// Created at start-up; no command shows it.
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

class TDelForm : public ModalForm {
public:
    std::string FormName() const override { return "TDelForm"; }
    // Unattended, nothing is deleted: "Append".
    int DefaultAnswer() override { return mrCancel; }

    std::string Caption = "Warning";
    std::string Text = "DBB files already exist in this folder - do you want to delete or append?";
    std::string DeleteCaption = "Delete";  // OK result
    std::string AppendCaption = "Append";  // Cancel result
};

}  // namespace vt
