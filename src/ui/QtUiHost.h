// The windowed host: message boxes, file dialogs and modal forms as Qt
// widgets; window messages go to the main form's dispatcher (Sink).
#pragma once

#include "platform/UiHost.h"

class QWidget;

namespace vt::ui {

class QtUiHost : public vt::UiHost {
public:
    vt::MessageSink Sink;
    QWidget* Parent = nullptr;  // the main window, once it exists
    // Automated runs only: a message box is written to standard error and
    // answered with its first button, a modal form takes its unattended
    // answer, instead of waiting for a hand.
    bool AnswerBoxesOnStderr = false;

    void SendMessage(int msg, int64_t wParam, int64_t lParam) override;
    int MessageBox(const std::string& text, const std::string& caption, int buttons) override;
    std::optional<std::string> OpenFileDialog(const vt::FileDialogRequest& req) override;
    std::optional<std::string> SaveFileDialog(const vt::FileDialogRequest& req) override;
    std::optional<std::string> FolderDialog(const std::string& title,
                                            const std::string& initialDir) override;
    int ShowModal(vt::ModalForm& form) override;
    void ProcessPendingEvents() override;
};

// "Skype DB files|main.db|All Files|*.*" -> "Skype DB files (main.db);;All Files (*.*)"
std::string QtFilterFromPairs(const std::string& filter);

}  // namespace vt::ui
