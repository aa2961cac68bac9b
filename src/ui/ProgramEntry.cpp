#include "ui/ProgramEntry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include "app/CaseSources.h"
#include "app/CommandLine.h"
#include "app/FormSet.h"
#include "app/HeldCaseLocks.h"
#include "evidence/SegmentNames.h"
#include "platform/EndSignals.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/RuntimeFolder.h"
#include "platform/UiHost.h"
#include "platform/process.h"
#include "ui/MainWindow.h"
#include "ui/QtUiHost.h"
#include "ui/TPDDlg.h"

namespace vt::ui {

namespace {
void ShowEscapedException(const QString& text) {
    QMessageBox box(QMessageBox::Critical, "Vantrelle", QString(), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}
}  // namespace

namespace {
bool Unset(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
}

// During an unattended job standard error carries only the job's reason:
// Qt's own notices go to the diagnostic log.
void QtNoticeToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::string line = "Qt: " + text.toStdString();
    if (type == QtDebugMsg || type == QtInfoMsg) vt::Log::Send(line);
    else vt::Log::Warning(line);
}
}  // namespace

int ProgramMain(int argc, char** argv) {
    IgnoreFileSizeSignal();
    // SIGTERM, SIGINT and SIGHUP end the program as closing it does; from
    // the start, so that one arriving during start-up is not lost either.
    const int endSignals = WatchEndSignals();
    // Without a display (an unattended job on a server) the program runs on
    // Qt's offscreen platform instead of refusing to start.
    const bool noDisplay = Unset("DISPLAY") && Unset("WAYLAND_DISPLAY") && Unset("QT_QPA_PLATFORM");
    if (noDisplay) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The job's parameters are taken from the raw argument vector, as bytes,
    // before Qt sees it: a path may be any name the file system allows, also
    // one that Qt would take as one of its own options ("-reverse").
    const std::vector<std::string> raw(argv, argv + argc);
    const CommandLineRequest request = ReadCommandLine(raw);
    if (request.Help) {
        std::printf("%s\n", kUsage);
        std::fflush(stdout);
        return 0;
    }
    if (!request.Refusal.empty()) {
        std::fprintf(stderr, "vantrelle: %s: nothing was done\n%s\n", request.Refusal.c_str(), kUsage);
        std::fflush(stderr);
        return 2;
    }
    // A window nobody can see would wait for ever (automated runs that close
    // it right after start-up aside).
    if (const std::string why = DisplayNeeded(request, raw); noDisplay && !why.empty() && Unset("VT_TEST_CLOSE_AFTER_START")) {
        std::fprintf(stderr, "%s\n%s\n", why.c_str(), kUsage);
        std::fflush(stderr);
        return 2;
    }
    // The job's evidence is known before any file of the program's is
    // opened: the log and the settings keep off its folder from the start.
    if (request.Job && !request.JobSource.empty()) vt::AddEvidenceSource(request.JobSource);
    // So are the sources a case named on the command line records.
    if (request.CaseToOpen) vt::RecordSourcesOfCase(*request.CaseToOpen);
    if (request.Job) vt::RecordSourcesOfCase(request.JobCase);
    // A runtime folder of the program's own where the session has none (Qt
    // would make one in TMPDIR and leave it); removed after Qt has ended.
    ScopedRuntimeFolder runtimeFolder;
    int qtArgc = argc;
    if (request.Job) {
        qInstallMessageHandler(QtNoticeToLog);
        qtArgc = 1;  // Qt gets the program name only
    }
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName("Vantrelle");
    QApplication::setOrganizationName("Orlenby");
    int rc = 0;
    // An ending signal: the message loop ends (its windows closed as on
    // exit); outside the loop (start-up, an unattended job) the program
    // ends at once, its runtime folder removed first.
    int endedBy = 0;
    bool looping = false;
    std::unique_ptr<QSocketNotifier> endWatch;
    if (endSignals >= 0) {
        endWatch = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
        QObject::connect(endWatch.get(), &QSocketNotifier::activated, [&] {
            const int signal = TakeEndSignal(endSignals);
            if (signal == 0 || endedBy != 0) return;
            endedBy = signal;
            vt::Log::Warning("Ended by signal " + std::to_string(signal));
            if (looping) {
                QApplication::exit(128 + signal);
                return;
            }
            // Ended at once: the case locks held go as closing would let them go.
            vt::ReleaseHeldCaseLocks();
            vt::Log::Close();
            runtimeFolder.Remove();
            EndWithSignal(signal);
        });
    }
    QtUiHost host;
    // For automated runs only (closed right after start-up): nobody answers a box.
    if (const char* q = std::getenv("VT_TEST_CLOSE_AFTER_START"); q && *q) host.AnswerBoxesOnStderr = true;
    vt::SetUi(&host);
    try {
        vt::FormSet forms;  // the main form first: its creation starts the log
        vt::TForm1& form1 = *forms.Form1;
        // The job ends the process without unwinding: the runtime folder goes first.
        form1.ExitProcess = [&runtimeFolder](int code) {
            runtimeFolder.Remove();
            std::_Exit(code);
        };
        if (request.Job) form1.Params = raw;
        else
            for (const QString& a : QApplication::arguments()) form1.Params.push_back(a.toStdString());
        host.Sink = [&form1](int msg, int64_t w, int64_t l) { form1.Dispatch(msg, w, l); };

        MainWindow window(form1);
        host.Parent = &window;
        // The device picker is kept from start to end, like the other forms.
        TPDDlg PDDlg(&window);
        window.show();
        // For automated runs only: close as soon as start-up is done.
        if (const char* q = std::getenv("VT_TEST_CLOSE_AFTER_START"); q && *q)
            QTimer::singleShot(0, &window, [&form1] { form1.Close(); });
        looping = true;
        if (endedBy == 0) QApplication::exec();
        looping = false;
        host.Parent = nullptr;
        host.Sink = nullptr;
    } catch (const std::exception& e) {
        ShowEscapedException(QString::fromStdString(e.what()));
        rc = 1;
    } catch (...) {
        ShowEscapedException(QString());
        rc = 1;
    }
    vt::SetUi(nullptr);
    if (endedBy != 0) {
        endWatch.reset();
        vt::ReleaseHeldCaseLocks();
        vt::Log::Close();
        runtimeFolder.Remove();
        EndWithSignal(endedBy);
    }
    return rc;
}

}  // namespace vt::ui
