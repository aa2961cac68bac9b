/*
 * Keeps the folder and file of the diagnostic log and switches Log on and off there. The
 * constructor takes the folder from Log::DefaultPath, Activate opens FilePath() with the size and
 * part limits, and WhereText reports the outcome for messages.
 */
#include "app/LogDestination.h"

#include <filesystem>

#include "platform/HomeFiles.h"
#include "platform/Log.h"

namespace vt {

TLogDestination::TLogDestination() {
    const std::string path = Log::DefaultPath(&NoFolderReason);
    // An empty default path leaves Folder empty, which FilePath and Activate treat as no log.
    if (!path.empty()) Folder = std::filesystem::path(path).parent_path().string();
}

std::string TLogDestination::FilePath() const {
    return Folder.empty() ? "" : (std::filesystem::path(Folder) / FileName).string();
}

bool TLogDestination::Activate() {
    if (Folder.empty()) {
        // Never the current folder: that may be the evidence folder.
        home::TellNotWritten("diagnostic log", NoFolderReason);
        Active = false;
        return false;
    }
    std::string why;
    Active = Log::Open(FilePath(), MaxSize, MaxParts, &why);
    if (!Active) home::TellNotWritten("diagnostic log", why);
    return Active;
}

std::string TLogDestination::WhereText() const {
    if (Active) return "the diagnostic log " + FilePath();
    // The reason is added only when no folder was found; a folder whose file failed to open gets
    // no reason here.
    return "no diagnostic log is written" + (NoFolderReason.empty() || !Folder.empty() ? std::string() : " (" + NoFolderReason + ")");
}

std::string WhereTheLogIs(const TLogDestination* destination) {
    return destination ? destination->WhereText() : "no diagnostic log is written";
}

void TLogDestination::Close() {
    Log::Close();
    Active = false;
}

}  // namespace vt
