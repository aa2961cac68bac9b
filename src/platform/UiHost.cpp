/*
 * Implements the process-wide host switch and the two non-interactive hosts. Ui() returns the host
 * set by SetUi or ScopedUiHost, else a headless host built on first call. HeadlessUiHost logs
 * boxes and answers Yes or OK, cancels dialogs and confirms each form's default. ScriptedUiHost
 * records every call and answers from first-in-first-out queues, falling back to the headless
 * answers. PumpEvents throttles event processing to one call per 40 ms.
 */
#include "platform/UiHost.h"

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/Log.h"

namespace vt {

namespace {
HeadlessUiHost& DefaultHost() {
    // A function-local static is built on the first call, not at load time.
    static HeadlessUiHost host;
    return host;
}
UiHost* g_host = nullptr;
}  // namespace

UiHost& Ui() { return g_host ? *g_host : DefaultHost(); }
void SetUi(UiHost* host) { g_host = host; }

bool ConfirmReplaceOfChangedName(const std::string& chosen, const std::string& path) {
    // An unchanged name was already confirmed by the save dialog itself.
    if (path == chosen) return true;
    std::error_code ec;
    // An error while checking counts as absent, so the write goes ahead without asking.
    if (!std::filesystem::exists(path, ec)) return true;
    return Ui().MessageBox(path + " already exists.\nDo you want to replace it?", "Confirm Save As", MB_YESNO) ==
           IDYES;
}

void PumpEvents() {
    // Called for every row or candidate page of long runs: the coarse clock
    // (a few milliseconds of resolution) is far cheaper to read than the
    // precise one and ample for a 40 ms interval.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // Whole milliseconds: 5 s plus 250,000,000 ns gives 5250.
    const int64_t now = int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
    // Starting at INT64_MIN / 2 makes the first call always pump without overflowing the
    // subtraction.
    static int64_t last = INT64_MIN / 2;
    // With last at 1000, calls at 1020 are skipped and a call at 1041 pumps.
    if (now - last >= 40) {
        last = now;
        Ui().ProcessPendingEvents();
    }
}

// ---- HeadlessUiHost ----

void HeadlessUiHost::SendMessage(int msg, int64_t wParam, int64_t lParam) {
    if (Sink) Sink(msg, wParam, lParam);
}

int HeadlessUiHost::MessageBox(const std::string& text, const std::string& caption, int buttons) {
    Log::Warning("Message box (unattended) [" + caption + "] " + text);
    switch (buttons) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDYES;
        default: return IDOK;
    }
}

std::optional<std::string> HeadlessUiHost::OpenFileDialog(const FileDialogRequest&) { return std::nullopt; }
std::optional<std::string> HeadlessUiHost::SaveFileDialog(const FileDialogRequest&) { return std::nullopt; }
std::optional<std::string> HeadlessUiHost::FolderDialog(const std::string&, const std::string&) {
    return std::nullopt;
}

int HeadlessUiHost::ShowModal(ModalForm& form) { return form.DefaultAnswer(); }

// ---- ScriptedUiHost ----

void ScriptedUiHost::SendMessage(int msg, int64_t wParam, int64_t lParam) {
    Messages.push_back({msg, wParam, lParam});
    if (Sink) Sink(msg, wParam, lParam);
}

int ScriptedUiHost::MessageBox(const std::string& text, const std::string& caption, int buttons) {
    Boxes.push_back({text, caption, buttons});
    if (!boxAnswers_.empty()) {
        int r = boxAnswers_.front();
        // Answers are consumed in the order they were queued.
        boxAnswers_.erase(boxAnswers_.begin());
        return r;
    }
    return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
}

std::optional<std::string> ScriptedUiHost::NextPath() {
    if (paths_.empty()) return std::nullopt;
    auto p = paths_.front();
    paths_.erase(paths_.begin());
    return p;
}

std::optional<std::string> ScriptedUiHost::OpenFileDialog(const FileDialogRequest& req) {
    Dialogs.push_back(req);
    return NextPath();
}
std::optional<std::string> ScriptedUiHost::SaveFileDialog(const FileDialogRequest& req) {
    Dialogs.push_back(req);
    return NextPath();
}
std::optional<std::string> ScriptedUiHost::FolderDialog(const std::string& title,
                                                        const std::string& initialDir) {
    FileDialogRequest r;
    r.Title = title;
    r.InitialDir = initialDir;
    Dialogs.push_back(r);
    return NextPath();
}

int ScriptedUiHost::ShowModal(ModalForm& form) {
    const std::string name = form.FormName();
    FormsShown.push_back(name);
    // Only the first handler queued under this name is used and removed, so two handlers for one
    // form answer two successive showings in order.
    for (auto it = modals_.begin(); it != modals_.end(); ++it) {
        if (it->first == name) {
            auto handler = std::move(it->second);
            modals_.erase(it);
            return handler(form);
        }
    }
    return form.DefaultAnswer();
}

// The previous host is read before the switch, so nested scopes restore in reverse order.
ScopedUiHost::ScopedUiHost(UiHost& host) : previous_(&Ui()) { SetUi(&host); }
ScopedUiHost::~ScopedUiHost() { SetUi(previous_); }

}  // namespace vt
