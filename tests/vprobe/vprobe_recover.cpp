// vprobe recover DB --out DIR [--journal current|previous] [--no-partial] [--workers N]:
// the recovery as the "Open Skype main.DB" command drives it (exit 1, with
// the reasons, when it read the file or its journal in part; a write-ahead
// log beside the file, which it does not read, is warned about); --no-partial
// leaves out the rebuilding of records whose cell start was overwritten;
// --workers sets the page-decoding threads (default: a few, by the cores).
#include <iostream>
#include <filesystem>

#include "Vprobe.h"
#include "acquisition/MainDbRecovery.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "reports/ReportPictures.h"
#include "sqlitefile/JournalPrompt.h"

VPROBE_COMMAND("recover", "recover DB --out DIR [--journal current|previous] [--no-partial] [--workers N]", ([](const vprobe::Args& a) {
    std::string dbPath, out, journal = "current";
    bool partial = true, journalAsked = false;
    int workers = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--out" && i + 1 < a.size()) out = a[++i];
        else if (a[i] == "--journal" && i + 1 < a.size()) journal = a[++i], journalAsked = true;
        else if (a[i] == "--no-partial") partial = false;
        else if (a[i] == "--workers" && i + 1 < a.size()) workers = std::stoi(a[++i]);
        else if (dbPath.empty() && a[i].rfind("--", 0) != 0) dbPath = a[i];
        else throw vprobe::UsageError("unexpected argument " + a[i]);
    }
    if (dbPath.empty() || out.empty()) throw vprobe::UsageError("expects a database file and --out DIR");
    if (journal != "current" && journal != "previous") throw vprobe::UsageError("--journal current|previous");
    if (!std::filesystem::is_regular_file(dbPath)) throw std::runtime_error("no such file: " + dbPath);
    vt::gate::AddSource(dbPath);
    if (const std::string pictures = vt::ReportPictures::PicturesFolderAround(out + "/x"); !pictures.empty())
        throw std::runtime_error("the output folder is not made or written in " + pictures +
                                 ", a report's pictures folder: no other output goes there");
    // The output folder keeps off the evidence's folder, whether it is
    // there already or would be made: not the evidence's folder, nor any
    // folder in it at any depth.
    if (const std::string why = vt::gate::SourceTreeRefusal(out); !why.empty())
        throw std::runtime_error("the output folder is not made or written beside the evidence: " + why);
    if (std::string error; !vt::gate::MakeFolders(out, error)) throw std::runtime_error(error);
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    host.QueueModal("TJournalPromptForm", [journal](vt::ModalForm&) {
        return journal == "previous" ? vt::JournalPromptRequest::Previous : vt::JournalPromptRequest::Current;
    });
    // A write-ahead log beside the file is not read: told as "Open Skype
    // main.DB" tells it, on standard error.
    if (const std::string unreadLog = vt::UnreadWriteAheadLogText(dbPath); !unreadLog.empty())
        vt::Log::Warning(unreadLog);
    vt::MainDbRecovery run;
    run.DbPath = dbPath;
    run.WorkFolder = out;
    run.TryPartialRecords = partial;
    run.Workers = workers;
    run.JournalRequired = journalAsked;
    if (!vt::RecoverMainDb(run)) throw std::runtime_error("recovery failed: " + run.Error);
    vprobe::WriteOut(run.WorkPath + " tables=" + std::to_string(run.Model->Tables.size()) +
                      " rows=" + std::to_string(run.Engine->RowsWritten) +
                      " refused=" + std::to_string(run.Engine->RowsRefused) +
                     " candidates=" + std::to_string(run.Engine->CandidateCount) +
                     " journal=" + (run.JournalPresent ? journal : std::string("none")) + "\n");
    // What the run read in part (as "Open Skype main.DB" tells it): the
    // working database stands, and the run fails with the reasons.
    if (!run.LeftUnused.empty()) std::cerr << run.LeftUnused << std::endl;
    if (!run.RowsRefused.empty()) std::cerr << run.RowsRefused << std::endl;
    std::string inPart;
    for (const std::string* why : {&run.JournalDamage, &run.JournalDoubt, &run.JournalRecordsApplied, &run.Unreadable,
                                   &run.DamagedPages, &run.CheckDamage})
        if (!why->empty()) inPart += (inPart.empty() ? "" : "; ") + *why;
    if (!inPart.empty()) throw std::runtime_error(dbPath + " was read in part (" + inPart + ")");
    return 0;
}));
