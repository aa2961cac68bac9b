// vprobe carve SOURCE --case CASE [--step N] [--journal-pages DBPAGESIZE]:
// the SQLite carving run and clean-up over a source, as the Carve menu
// drives it (step 512 unless given); with --journal-pages the source is a
// rollback journal whose page images are carved where they lie, as the
// automatic run after an import does. Unreadable parts of the source met
// are counted at the end of the line ("unreadable=N bytes=M"). A missing CASE is made
// as a new empty case; the case is locked as the program locks it, and every
// file of the source is recorded in it. The signature file is the user's
// ($XDG_DATA_HOME/Orlenby/Vantrelle/sigs.OXDBDEF, written with the default
// content when missing). Exit 1 when the scan stopped early, after the counts
// of what was carved before it.
#include <filesystem>

#include "AccountExit.h"
#include "HeadlessCase.h"
#include "SourceArg.h"
#include "Vprobe.h"
#include "acquisition/SignatureFile.h"
#include "acquisition/SqliteCarving.h"
#include "platform/Log.h"

VPROBE_COMMAND("carve", "carve SOURCE --case CASE [--step N] [--journal-pages DBPAGESIZE]", ([](const vprobe::Args& a) {
    std::string source, casePath;
    int32_t step = 512;
    int32_t journalPages = -1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--case" && i + 1 < a.size()) casePath = a[++i];
        else if (a[i] == "--step" && i + 1 < a.size()) {
            step = std::stoi(a[++i]);
            if (step <= 0) throw vprobe::UsageError("--step must be positive");
        } else if (a[i] == "--journal-pages" && i + 1 < a.size()) {
            journalPages = std::stoi(a[++i]);
        } else if (source.empty() && a[i].rfind("--", 0) != 0) source = a[i];
        else throw vprobe::UsageError("unexpected argument " + a[i]);
    }
    if (source.empty() || casePath.empty()) throw vprobe::UsageError("expects SOURCE and --case CASE");
    std::unique_ptr<vt::BlockDev> dev = vprobe::OpenSource(source);
    // The case as every case command has it: made or opened under its lock,
    // never over or in the source, every file of the source recorded in it.
    vprobe::HeadlessCase hc(casePath, source.substr(source.find(':') + 1), dev.get());
    vt::db::Connection& conn = hc.form.Case.Conn;
    vt::SqliteCarveRun run;
    run.Source = dev.get();
    run.Case = &conn;
    run.Step = step;
    if (journalPages >= 0) {
        run.PageOffsets = vt::JournalPageImageOffsets(*dev, journalPages, run.PageLength);
        if (run.PageOffsets.empty()) throw std::runtime_error("no page images in the journal");
    }
    run.SignaturePath = vt::SignatureFilePath();
    run.LogLine = [](const std::string& t) { vt::Log::Send(t); };
    // The run's rows go into the case whole, or not at all.
    bool complete = false;
    if (!hc.form.CarveIntoCase(run, "Carving from " + source, complete))
        throw std::runtime_error(vt::CarveStoppedText(run) + " " + hc.form.CaseAfterFailure);
    const std::string stopped = vt::CarveStoppedText(run);
    if (!complete && stopped.empty())
        throw std::runtime_error("carving failed: " + (run.SignatureProblem.empty() ? std::string("see the log")
                                                                                    : run.SignatureProblem));
    std::string line = "carved=" + std::to_string(run.Carved) + " failed=" + std::to_string(run.Failed) +
                       " removed=" + std::to_string(run.Removed);
    for (const char* t : {"messages", "chats", "contacts", "sms", "transfer", "callhistory", "voicemail"}) {
        const vt::db::Value v = conn.Scalar(std::string("select count(*) from ") + vt::db::QuoteIdent(t) +
                                              " where source = 'deleted/carved'");
        line += std::string(" ") + t + "=" + std::to_string(std::get<int64_t>(v));
    }
    if (run.UnreadableRanges > 0)
        line += " unreadable=" + std::to_string(run.UnreadableRanges) + " bytes=" + std::to_string(run.UnreadableBytes);
    vprobe::WriteOut(line + "\n");
    // What was carved is counted above; a run that stopped early or met
    // parts of the source it could not read fails, as the account says.
    return vprobe::AccountExit(hc.form.Account);
}));
