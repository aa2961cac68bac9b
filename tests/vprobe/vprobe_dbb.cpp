// vprobe dbb-import FOLDER --case CASE [--window N]: the .dbb folder import
// as "Open Skype DBB's" runs it, into a new case (or an existing one).
// vprobe dbb-carve SOURCE --case CASE: the .dbb carving of a source.
#include <filesystem>
#include <iostream>

#include "AccountExit.h"
#include "HeadlessCase.h"
#include "SourceArg.h"
#include "Vprobe.h"
#include "app/Unit1.h"
#include "platform/UiHost.h"

using vprobe::HeadlessCase;

VPROBE_COMMAND("dbb-import", "dbb-import FOLDER --case CASE [--window N]", ([](const vprobe::Args& a) {
    std::string folder, casePath, window;
    for (size_t i = 0; i < a.size(); ++i) {
        // A flag given last with no value falls to the final branch, because it starts with "--",
        // and becomes a usage error.
        if (a[i] == "--case" && i + 1 < a.size()) casePath = a[++i];
        else if (a[i] == "--window" && i + 1 < a.size()) window = a[++i];
        else if (folder.empty() && a[i].rfind("--", 0) != 0) folder = a[i];
        else throw vprobe::UsageError("unexpected argument " + a[i]);
    }
    if (folder.empty() || casePath.empty()) throw vprobe::UsageError("expects a folder and --case CASE");
    // "--window 3" adds "/S3" to the command line below; "12" or "x" is refused.
    if (!window.empty() && (window.size() != 1 || window[0] < '0' || window[0] > '9'))
        throw vprobe::UsageError("--window takes one digit");
    // HeadlessCase gets no source here, so its own check has no files to test; the folder is
    // checked against the case before the case is made.
    vprobe::RefuseCaseOverSource({folder}, casePath);
    HeadlessCase c(casePath);
    // The same command line the program would have been started with.
    c.form.Params = {"vprobe"};
    if (!window.empty()) c.form.Params.push_back("/S" + window);
    const bool ok = c.form.RunDbbFolderImport(folder);
    // The row counts are printed even when the import fails, and exit 1 then skips the account.
    vprobe::WriteOut(c.Summary() + "\n");
    if (!ok) {
        std::cerr << "dbb-import: nothing imported from " << folder << "\n";
        return 1;
    }
    return vprobe::AccountExit(c.form.Account);
}));

VPROBE_COMMAND("dbb-carve", "dbb-carve SOURCE --case CASE", ([](const vprobe::Args& a) {
    std::string source, casePath;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--case" && i + 1 < a.size()) casePath = a[++i];
        else if (source.empty() && a[i].rfind("--", 0) != 0) source = a[i];
        else throw vprobe::UsageError("unexpected argument " + a[i]);
    }
    if (source.empty() || casePath.empty()) throw vprobe::UsageError("expects a SOURCE and --case CASE");
    std::unique_ptr<vt::BlockDev> dev = vprobe::OpenSource(source);
    // The path after the first colon, as OpenSource split it; HeadlessCase records this name only
    // when the device lists no files of its own.
    const std::string name = source.substr(source.find(':') + 1);
    HeadlessCase c(casePath, name, dev.get());
    // The form takes the device only after HeadlessCase has used dev.get(); after the move, dev is
    // empty.
    c.form.SourceDevice = std::move(dev);
    const bool ok = c.form.CarveDbbRecords(name);
    vprobe::WriteOut(c.Summary() + "\n");
    if (!ok) {
        std::cerr << "dbb-carve: the carve of " << source << " failed (see the log)\n";
        return 1;
    }
    return vprobe::AccountExit(c.form.Account);
}));
