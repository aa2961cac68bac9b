// vprobe mkcase CASE: a new empty case made as the program makes it.
// vprobe import DB --case CASE: the main.db importers into an existing case.
// vprobe chatsync FOLDER --case CASE: "Extract IPs from chatsync" into it.
#include <filesystem>

#include "AccountExit.h"
#include "HeadlessCase.h"
#include "HeadlessProgram.h"
#include "Vprobe.h"
#include "evidence/SegmentNames.h"

namespace {

// Splits the arguments into one source (the first argument not starting with "--") and the value
// of --case; a second source, any other option, or --case as the last argument throws UsageError.
// For example "a.db --case c.vcase" leaves positional as "a.db" and returns "c.vcase".
std::string CaseArg(const vprobe::Args& a, std::string& positional) {
    std::string casePath;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--case" && i + 1 < a.size()) casePath = a[++i];
        else if (positional.empty() && a[i].rfind("--", 0) != 0) positional = a[i];
        else throw vprobe::UsageError("unexpected argument " + a[i]);
    }
    // Both halves are required, so a bare "--case c" or a lone source is a usage error, not a run.
    if (positional.empty() || casePath.empty()) throw vprobe::UsageError("expects a source and --case CASE");
    // Nothing is opened or locked inside the source or over it.
    vprobe::RefuseCaseOverSource({positional}, casePath);
    // The source is the run's from the start, as the job's is: opening the
    // case clears no working folder that holds it.
    vt::AddEvidenceSource(positional);
    // By now the case has been refused if it lies over the source, and the source is registered;
    // callers check only that the source exists.
    return casePath;
}

}  // namespace

VPROBE_COMMAND("mkcase", "mkcase CASE", ([](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects one case path");
    vprobe::HeadlessProgram p;
    // A failed creation exits through the exception; only a created case prints its path.
    if (!p.form->CreateCaseFile(a[0])) throw std::runtime_error("case not created: " + a[0]);
    vprobe::WriteOut(a[0] + "\n");
    return 0;
}));

VPROBE_COMMAND("import", "import DB --case CASE", ([](const vprobe::Args& a) {
    std::string dbPath;
    const std::string casePath = CaseArg(a, dbPath);
    // This check runs after CaseArg, so a missing file is reported only once the case-over-source
    // refusal has passed.
    if (!std::filesystem::is_regular_file(dbPath)) throw std::runtime_error("no such file: " + dbPath);
    vprobe::HeadlessProgram p;
    {
        // The message count is read just before OpenCaseFile, and RequireCaseOpened gets both that
        // count and the open's result.
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(p.form->OpenCaseFile(casePath), shown, casePath);
    }
    const bool ok = p.form->DoTheDB(dbPath);
    // The summary is written before the failure check, so a partial import still reports what it
    // did.
    vprobe::WriteOut(vprobe::ImportSummary(p.form->LastImport) + "\n");
    if (!ok)
        throw std::runtime_error("import of " + dbPath + " did not complete" +
                                 (p.form->ImportError.empty() ? std::string() : ": " + p.form->ImportError));
    // A completed import exits with whatever AccountExit makes of the account the import set.
    return vprobe::AccountExit(p.form->Account);
}));

VPROBE_COMMAND("open-maindb", "open-maindb DB --case CASE [--journal current|previous]", ([](const vprobe::Args& a) {
    std::string journal = "current";
    bool journalAsked = false;
    vprobe::Args rest;
    // --journal is pulled out first, wherever it stands, and the rest goes to CaseArg, which would
    // otherwise reject it as an unexpected argument.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--journal" && i + 1 < a.size()) {
            journal = a[++i];
            journalAsked = true;
        } else {
            rest.push_back(a[i]);
        }
    }
    if (journal != "current" && journal != "previous") throw vprobe::UsageError("--journal current|previous");
    std::string dbPath;
    const std::string casePath = CaseArg(rest, dbPath);
    if (!std::filesystem::is_regular_file(dbPath)) throw std::runtime_error("no such file: " + dbPath);
    // The previous-journal choice has to reach the program when it is built, before the case is
    // opened.
    vprobe::HeadlessProgram p(journal == "previous");
    {
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(p.form->OpenCaseFile(casePath), shown, casePath);
    }
    // RequireJournal is true only when --journal was given; the default "current" alone leaves it
    // false.
    p.form->RequireJournal = journalAsked;
    const bool ok = p.form->OpenSkypeMainDb(dbPath);
    vprobe::WriteOut(vprobe::ImportSummary(p.form->LastImport) + "\n");
    if (!ok) throw std::runtime_error("\"Open Skype main.DB\" on " + dbPath + " did not complete");
    return vprobe::AccountExit(p.form->Account);
}));

VPROBE_COMMAND("ibackup", "ibackup FOLDER --case CASE", ([](const vprobe::Args& a) {
    std::string folder;
    const std::string casePath = CaseArg(a, folder);
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("no such folder: " + folder);
    vprobe::HeadlessProgram p;
    {
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(p.form->OpenCaseFile(casePath), shown, casePath);
    }
    const bool ok = p.form->ScanBackupFolder(folder);
    // The first status panel's text is printed on every run; the import summary follows only when
    // LastImport has content.
    vprobe::WriteOut(p.form->SB.Panels[0].Text + "\n");
    if (!p.form->LastImport.empty()) vprobe::WriteOut(vprobe::ImportSummary(p.form->LastImport) + "\n");
    // A failure with no ImportError does not throw; it falls through to exit 1 below.
    if (!ok && !p.form->ImportError.empty())
        throw std::runtime_error("the iPhone backup " + folder + " was not imported: " + p.form->ImportError);
    const int told = vprobe::AccountExit(p.form->Account);
    // AccountExit is still called on failure, but ok false always yields 1.
    return ok ? told : 1;
}));

VPROBE_COMMAND("chatsync", "chatsync FOLDER --case CASE", ([](const vprobe::Args& a) {
    std::string folder;
    const std::string casePath = CaseArg(a, folder);
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("no such folder: " + folder);
    vprobe::HeadlessProgram p;
    {
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(p.form->OpenCaseFile(casePath), shown, casePath);
    }
    const int64_t rows = p.form->ExtractChatsyncIps(folder);
    // Only a negative count is a failure; zero decoded rows is a successful run printed as
    // "decodedchatsync=0".
    if (rows < 0) throw std::runtime_error("chatsync extraction from " + folder + " failed");
    vprobe::WriteOut("decodedchatsync=" + std::to_string(rows) + "\n");
    return vprobe::AccountExit(p.form->Account);
}));
