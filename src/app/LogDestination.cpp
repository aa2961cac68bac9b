#include "app/LogDestination.h"

#include <filesystem>

#include "platform/Log.h"

namespace vt {

TLogDestination::TLogDestination()
    : Folder(std::filesystem::path(Log::DefaultPath()).parent_path().string()) {}

std::string TLogDestination::FilePath() const { return (std::filesystem::path(Folder) / FileName).string(); }

bool TLogDestination::Activate() {
    Active = Log::Open(FilePath(), MaxSize, MaxParts);
    return Active;
}

void TLogDestination::Close() {
    Log::Close();
    Active = false;
}

}  // namespace vt
