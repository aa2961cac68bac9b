// The one interface through which the engine and the main form's logic reach
// the user: window messages to the main form, message boxes, file and folder
// dialogs, modal forms, and the processing of pending events in long loops.
//
// Three hosts implement it: the Qt host in ui/ (real windows), ScriptedUiHost
// (tests: answers queued, calls recorded) and HeadlessUiHost (the unattended
// job: every question gets the form's own default answer).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// Message-box buttons and results, as the callers test them.
enum MessageBoxButtons { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3, MB_YESNO = 4 };
enum DialogResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Modal results of forms.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// A modal form's question. Each form (journal prompt, WAL prompt, device
// picker, time-zone form, report options, ...) derives its own request with
// the fields the caller fills and the answer fields the form sets.
class ModalForm {
public:
    virtual ~ModalForm() = default;
    // The form's class name, e.g. "TJournalPromptForm".
    virtual std::string FormName() const = 0;
    // What an unattended run answers: the form's current selection confirmed.
    // Returns the modal result and leaves the answer fields as they are.
    virtual int DefaultAnswer() { return mrOk; }
};

struct FileDialogRequest {
    std::string Title;
    std::string Filter;       // "Description|pattern|Description|pattern"
    std::string InitialDir;
    std::string FileName;     // proposed name (save dialogs)
    std::string DefaultExt;
};

class UiHost {
public:
    virtual ~UiHost() = default;

    // A window message to the main form, handled synchronously.
    virtual void SendMessage(int msg, int64_t wParam, int64_t lParam) = 0;
    // Returns one of DialogResult.
    virtual int MessageBox(const std::string& text, const std::string& caption,
                           int buttons = MB_OK) = 0;
    // Return the chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> OpenFileDialog(const FileDialogRequest& req) = 0;
    virtual std::optional<std::string> SaveFileDialog(const FileDialogRequest& req) = 0;
    virtual std::optional<std::string> FolderDialog(const std::string& title,
                                                    const std::string& initialDir) = 0;
    // Shows the form modally; returns its ModalResult.
    virtual int ShowModal(ModalForm& form) = 0;
    // Lets the window repaint and take input between steps of a long loop.
    virtual void ProcessPendingEvents() = 0;
};

// The process-wide host. Defaults to a HeadlessUiHost until one is set.
UiHost& Ui();
// Sets the host (not owned); nullptr restores the default headless host.
void SetUi(UiHost* host);

// A save dialog asks before the name as typed is overwritten. When the file
// written is another one (an extension added or changed) and it exists, the
// examiner is asked here: "<path> already exists.\nDo you want to replace
// it?" ("Confirm Save As", Yes/No). True: write path.
bool ConfirmReplaceOfChangedName(const std::string& chosen, const std::string& path);

// Called by long loops as often as they like: forwards to
// Ui().ProcessPendingEvents() at most once per time slice of the monotonic
// clock, so a tight loop costs nothing.
void PumpEvents();

// Receives window messages in the headless and scripted hosts (the main
// form's dispatcher installs itself here).
using MessageSink = std::function<void(int msg, int64_t wParam, int64_t lParam)>;

// The unattended host: messages go to the sink, message boxes are logged and
// answered with their first button, dialogs are cancelled, modal forms get
// their DefaultAnswer().
class HeadlessUiHost : public UiHost {
public:
    MessageSink Sink;
    void SendMessage(int msg, int64_t wParam, int64_t lParam) override;
    int MessageBox(const std::string& text, const std::string& caption, int buttons) override;
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& req) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& req) override;
    std::optional<std::string> FolderDialog(const std::string& title,
                                            const std::string& initialDir) override;
    int ShowModal(ModalForm& form) override;
    void ProcessPendingEvents() override {}
};

// The test host: every call is recorded; answers come from queues, and a
// question with no queued answer gets the headless answer.
class ScriptedUiHost : public UiHost {
public:
    struct Message { int Msg; int64_t WParam; int64_t LParam; };
    struct Box { std::string Text, Caption; int Buttons; };

    std::vector<Message> Messages;
    std::vector<Box> Boxes;
    std::vector<FileDialogRequest> Dialogs;
    std::vector<std::string> FormsShown;
    int PendingEventCalls = 0;
    MessageSink Sink;

    void QueueBoxAnswer(int result) { boxAnswers_.push_back(result); }
    void QueuePath(std::optional<std::string> path) { paths_.push_back(std::move(path)); }
    // The handler fills the form's answer fields and returns the modal result.
    void QueueModal(std::string formName, std::function<int(ModalForm&)> handler) {
        modals_.push_back({std::move(formName), std::move(handler)});
    }

    void SendMessage(int msg, int64_t wParam, int64_t lParam) override;
    int MessageBox(const std::string& text, const std::string& caption, int buttons) override;
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& req) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& req) override;
    std::optional<std::string> FolderDialog(const std::string& title,
                                            const std::string& initialDir) override;
    int ShowModal(ModalForm& form) override;
    void ProcessPendingEvents() override { ++PendingEventCalls; }

private:
    std::vector<int> boxAnswers_;
    std::vector<std::optional<std::string>> paths_;
    std::vector<std::pair<std::string, std::function<int(ModalForm&)>>> modals_;
    std::optional<std::string> NextPath();
};

// Installs a host for the lifetime of the object (tests).
class ScopedUiHost {
public:
    explicit ScopedUiHost(UiHost& host);
    ~ScopedUiHost();
    ScopedUiHost(const ScopedUiHost&) = delete;
    ScopedUiHost& operator=(const ScopedUiHost&) = delete;
private:
    UiHost* previous_;
};

}  // namespace vt
