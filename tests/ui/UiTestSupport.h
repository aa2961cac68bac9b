// What the window tests share: one QApplication for the whole test binary,
// the folder screenshots go to, and the program's forms with the main window
// shown and every question scripted.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/FormSet.h"
#include "app/Timezone.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"
#include "ui/QtFormRegistry.h"

namespace vt::test {

// Made on first use and kept to the end of the test binary.
inline void UiApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

inline std::string ScreenDir() {
    const auto dir = std::filesystem::temp_directory_path() / "vt_screens";
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Runs the Qt form registered for request; act is called on the open dialog.
inline int RunRegistered(ModalForm& request, std::function<void(QWidget*)> act) {
    UiApp();
    const ui::QtFormRunner* runner = ui::FindQtForm(request.FormName());
    if (!runner) {
        ADD_FAILURE() << "no Qt form registered for " << request.FormName();
        return -1;
    }
    QTimer::singleShot(0, [act] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog) act(dialog);
    });
    return (*runner)(request, nullptr);
}

// The program's forms and its shown main window; dir is a scratch folder.
struct ProgramWindow {
    IsolatedHome home;
    FakeTimeZones zones;
    TempDir dir;
    ScriptedUiHost ui;
    ScopedUiHost scoped{ui};
    std::unique_ptr<FormSet> forms;
    std::unique_ptr<ui::MainWindow> window;
    TForm1* form = nullptr;

    ProgramWindow() {
        UiApp();
        DateTimeLocale::Default() = DateTimeLocale::Fixed();
        forms = std::make_unique<FormSet>(&zones);
        form = forms->Form1.get();
        ui.Sink = [this](int m, int64_t w, int64_t l) { form->Dispatch(m, w, l); };
        window = std::make_unique<ui::MainWindow>(*form);
    }
    ~ProgramWindow() {
        window.reset();
        form->FormClose();
        Log::Close();
    }
    // Shows the window, which runs the form's show handler.
    void Show() {
        window->show();
        QApplication::processEvents();
    }
    // A new case at path, its time zone question answered with a zone
    // without daylight saving.
    void CreateCase(const std::string& path) {
        ui.QueueModal("TTZdlg", [](ModalForm& m) {
            auto& dlg = dynamic_cast<TTZdlg&>(m);
            dlg.Tztab.LocateKey("Test/NoDst");
            dlg.OkBtnClick();
            return static_cast<int>(mrOk);
        });
        if (!form->CreateCaseFile(path)) throw std::runtime_error("no case at " + path);
    }
};

}  // namespace vt::test
