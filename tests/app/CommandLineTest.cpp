/*
 * Checks how the program reads its command line and what follows from it: ReadCommandLine turns
 * the parameters into a CommandLineRequest, and DisplayNeeded and kUsage work from that request.
 * Each case builds a parameter vector with the program path first, because the reader looks past
 * it. A start-up test shows the form, which reads the request and logs the parameters. The last
 * test runs RunUnattendedJob with stub steps that record their order, so no case or report is
 * written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/CommandLine.h"
#include "app/FormSet.h"
#include "platform/Log.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"

using vt::CommandLineRequest;
using vt::ReadCommandLine;

namespace {

// One row of expected results: the switches and parameters given, and the fields ReadCommandLine
// is expected to fill from them.
struct SwitchCase {
    std::vector<std::string> args;  // after the program path
    // Empty when no "/S" switch gives a start; for "/s2" the expected start is 1000000.
    std::optional<int32_t> window;
    bool logging, job, exitAfter;
    // Empty unless the single parameter is taken as a case file to open.
    std::optional<std::string> caseToOpen;
};

}  // namespace

TEST(CommandLine, SwitchesAsTheProgramReadsThem) {
    const std::vector<SwitchCase> cases = {
        {{}, {}, false, false, false, {}},
        {{"/a", "src", "case", "rep"}, {}, false, true, true, {}},
        {{"/A", "src", "case", "rep"}, {}, false, true, false, {}},
        {{" /a\t", "src", "case", "rep"}, {}, false, true, true, {}},  // trimmed
        {{"/A", "src", "case"}, {}, false, false, false, {}},           // two further parameters
        {{"/A", "src", "case", "rep", "x"}, {}, false, false, false, {}},
        // "/S" with digits and "/L" are switches, never a case file's name.
        {{"/s2"}, 1000000, false, false, false, {}},
        {{"/S12"}, 500000, false, false, false, {}},
        {{"/S1/case.oxsdb"}, 500000, false, false, false, "/S1/case.oxsdb"},
        {{"/S0", "x"}, 0, false, false, false, {}},  // refused: see SwitchFollowedByAParameter
        {{"/Sx"}, {}, false, false, false, {}},  // an unknown switch
        {{"/S"}, {}, false, false, false, {}},
        {{" /S3"}, {}, false, false, false, " /S3"},  // the window test does not trim
        {{"/l "}, {}, true, false, false, {}},
        {{"/L"}, {}, true, false, false, {}},
        {{"/home/me/case one.oxsdb"}, {}, false, false, false, "/home/me/case one.oxsdb"},
        {{"/tmp"}, {}, false, false, false, "/tmp"},  // switch-like, but a file of that name exists
        {{"a.oxsdb", "b.oxsdb"}, {}, false, false, false, {}},
    };
    // The same program path is put in front of every row, as the form receives it, so that only
    // the row's own parameters differ.
    for (const auto& c : cases) {
        std::vector<std::string> params{"/opt/vantrelle/vantrelle"};
        params.insert(params.end(), c.args.begin(), c.args.end());
        const CommandLineRequest r = ReadCommandLine(params);
        // Failures are labelled by the first parameter, or "(none)", because several rows share
        // the same expected results.
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.LimitedProcessingStart, c.window) << label;
        EXPECT_EQ(r.LoggingRequested, c.logging) << label;
        EXPECT_EQ(r.Job, c.job) << label;
        EXPECT_EQ(r.ExitAfterJob, c.exitAfter) << label;
        EXPECT_EQ(r.CaseToOpen, c.caseToOpen) << label;
        // The three job parameters are checked only for job rows, where every row gives "src",
        // "case", "rep" in that order.
        if (c.job) {
            EXPECT_EQ(r.JobSource, "src");
            EXPECT_EQ(r.JobCase, "case");
            EXPECT_EQ(r.JobReport, "rep");
        }
    }
}

// "--help" and "-h" ask for the usage alone; every run but "/a" and the usage
// shows the window, so without a display it says so (a run without
// parameters aside); the usage names every form.
TEST(CommandLine, HelpAndWhatNeedsADisplay) {
    struct Row {
        std::vector<std::string> args;
        bool help;
        std::string needs;  // part of the text; "" when it runs without a display
    } rows[] = {
        {{"--help"}, true, ""},
        {{"-h"}, true, ""},
        {{"-h", "more"}, true, ""},
        {{}, false, "vantrelle: the window needs a display"},
        {{"/a", "s", "c", "r"}, false, ""},
        {{"a.oxsdb", "b.oxsdb"}, false, ""},  // refused whatever the display
        {{"/X"}, false, ""},
        {{"/A", "s", "c", "r"}, false, "vantrelle: /A (the window stays open after the job) needs a display"},
        {{"/L"}, false, "vantrelle: /L needs a display"},
        {{"/S1", "/a", "s", "c", "r"}, false, ""},  // refused whatever the display
        {{"case.oxsdb"}, false, "vantrelle: opening the case file case.oxsdb needs a display"},
    };
    // A row with an empty expected text must get an empty text from DisplayNeeded; any other row
    // only needs its text to start with the row's text.
    for (const Row& row : rows) {
        std::vector<std::string> params{"/opt/vantrelle/vantrelle"};
        params.insert(params.end(), row.args.begin(), row.args.end());
        const CommandLineRequest r = ReadCommandLine(params);
        const std::string label = row.args.empty() ? "(none)" : row.args[0];
        EXPECT_EQ(r.Help, row.help) << label;
        const std::string needs = vt::DisplayNeeded(r, params);
        if (row.needs.empty()) EXPECT_EQ(needs, "") << label;
        else EXPECT_EQ(needs.rfind(row.needs, 0), 0u) << label << ": " << needs;
        // A help request must not also open a case, start a job or report a job usage error, even
        // with a further parameter such as "more".
        if (row.help) EXPECT_FALSE(r.CaseToOpen || r.Job || r.JobUsageError) << label;
    }
    // Each form of the call must appear somewhere in the usage text.
    for (const char* form : {"vantrelle [CASE]", "/S<n> | /L", "/a|/A SOURCE CASE REPORT", "--help | -h"})
        EXPECT_NE(std::string(vt::kUsage).find(form), std::string::npos) << form;
}

// A switch followed by a case file (or anything) would open nothing and
// pass the rest over: the call is refused with the reason, as other wrong
// calls are, whatever the display.
TEST(CommandLine, SwitchFollowedByAParameter) {
    struct Row {
        std::vector<std::string> args;
        std::string refusal;
    } rows[] = {
        {{"/S1", "case.oxsdb"}, "/S1 takes no further parameter, and 1 was given: \"case.oxsdb\""},
        {{"/l", "case.oxsdb"}, "/l takes no further parameter, and 1 was given: \"case.oxsdb\""},
        {{"/S1", "/a", "s", "c", "r"}, "/S1 takes no further parameter, and 4 were given: \"/a\" \"s\""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> params{"/opt/vantrelle/vantrelle"};
        params.insert(params.end(), row.args.begin(), row.args.end());
        const CommandLineRequest r = ReadCommandLine(params);
        // rfind with a start of 0 succeeds only at the start, so the refusal must begin with the
        // row's text, and anything after it is left open.
        EXPECT_EQ(r.Refusal.rfind(row.refusal, 0), 0u) << row.args[0] << ": " << r.Refusal;
        EXPECT_FALSE(r.CaseToOpen || r.Job) << row.args[0];
        // A refused call asks for no display, so it can give its reason without a window.
        EXPECT_EQ(vt::DisplayNeeded(r, params), "") << row.args[0];
    }
}

TEST(CommandLine, StartUpLogsTheParametersAndTheWindow) {
    vt::test::IsolatedHome home;
    vt::test::FakeTimeZones zones;
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scoped{ui};
    vt::Log::Capture capture;
    {
        // The forms live in an inner scope, so FormClose and their destruction both happen before
        // the captured log is checked.
        vt::FormSet forms(&zones);
        vt::TForm1& f = *forms.Form1;
        f.Params = {"/opt/vantrelle/vantrelle", "/s2"};
        f.FormShow();
        // For "/s2" the logged window below runs from 1,000,000 to 1,500,000.
        EXPECT_EQ(f.LimitedProcessingStart, 1000000);
        EXPECT_EQ(f.ExeFolder, "/opt/vantrelle/");
        EXPECT_FALSE(f.CommandLineJob);
        EXPECT_FALSE(f.Case.IsOpen());  // "/s2" is no case file
        EXPECT_TRUE(ui.Boxes.empty());  // nor was it tried as one
        // No lock file may be made beside the name, which would show "/s2" being opened as a case.
        EXPECT_FALSE(std::filesystem::exists("/s2.lock"));
        f.FormClose();
    }
    EXPECT_TRUE(capture.Contains("Cmd line parameters = /opt/vantrelle/vantrelle"));
    EXPECT_TRUE(capture.Contains("  /s2"));
    EXPECT_TRUE(capture.Contains("  **** LIMITED PROCESSING - messages processed from 1,000,000 to 1,500,000"));
    // Ends the log after the capture is read, so the next test starts with a fresh log.
    vt::Log::Close();
}

// Steps: C creates the case, M imports a main.db file, D imports a folder, R writes the report.
TEST(UnattendedJob, RunsTheStepsForTheSourceKindAndStopsAtTheFirstFailure) {
    const auto dir = std::filesystem::temp_directory_path() / "vt_job_steps";
    // Leftovers from an earlier run are removed first, so "missing" is really missing.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "dbbs");
    std::ofstream(dir / "main.db") << "x";
    struct Row {
        std::string source;
        bool create, import, report;
        bool succeeded;
        std::string calls;  // the steps that ran, in order
    };
    // A missing source runs no step at all. A failed step stops the ones after it, while a failed
    // report still counts as a call and fails the job.
    const std::vector<Row> rows = {
        {"main.db", true, true, true, true, "C M R"},
        {"dbbs", true, true, true, true, "C D R"},
        {"missing", true, true, true, false, ""},
        {"main.db", false, true, true, false, "C"},
        {"main.db", true, false, true, false, "C M"},
        {"dbbs", true, false, true, false, "C D"},
        {"main.db", true, true, false, false, "C M R"},
    };
    for (const Row& row : rows) {
        std::string calls;
        // Joins the step letters with single spaces, as in "C M R".
        auto note = [&calls](const char* s) { calls += calls.empty() ? s : std::string(" ") + s; };
        vt::UnattendedJobSteps steps;
        steps.CreateCase = [&](const std::string&) { note("C"); return row.create; };
        steps.ImportMainDb = [&](const std::string&) { note("M"); return row.import; };
        steps.ImportDbbFolder = [&](const std::string&) { note("D"); return row.import; };
        steps.WriteReport = [&](const std::string&) { note("R"); return row.report; };
        // The case and report names are handed only to the stubs, so nothing is written under
        // them.
        const auto r = vt::RunUnattendedJob((dir / row.source).string(), "c.oxsdb", "r.html", steps);
        EXPECT_EQ(r.Succeeded, row.succeeded) << row.source << " " << row.calls;
        EXPECT_EQ(calls, row.calls);
        // Standard output gets "1" only when every step succeeded.
        EXPECT_EQ(r.Output, row.succeeded ? "1" : "");
        // An error text is given exactly when the job fails.
        EXPECT_EQ(r.Error.empty(), row.succeeded);
    }
    // The temporary folder is removed again so that later runs start from an empty one.
    std::filesystem::remove_all(dir);
}
