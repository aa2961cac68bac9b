// The program without a window for vprobe's carving and .dbb commands (the
// same start-up as every other case command: the case's time zone is taken
// the same way on every road), and
// the check every vprobe road makes before it opens or makes a case: the
// case may not lie over the source or one of its files, nor inside a source
// folder (nothing is made or locked there).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HeadlessProgram.h"
#include "Vprobe.h"
#include "app/CaseSources.h"
#include "app/Unit1.h"
#include "evidence/blockdev.h"
#include "platform/UiHost.h"

namespace vprobe {

// Throws (exit 1 with the reason) when the case at casePath lies over or in
// one of the source's files or folders.
inline void RefuseCaseOverSource(const std::vector<std::string>& sourceFiles, const std::string& casePath) {
    for (const std::string& f : sourceFiles)
        if (const std::string why = vt::CaseOverSource(f, casePath); !why.empty())
            throw std::runtime_error("refused: " + why);
}

// Questions answered as the unattended job answers them, the case at path
// created or opened (and locked) after the check above; with a source, every
// file it reads is recorded in the case.
struct HeadlessCase {
    HeadlessProgram program{false, false};
    vt::TForm1& form = *program.form;

    HeadlessCase(const std::string& path, const std::string& sourceName = "", const vt::BlockDev* source = nullptr) {
        std::vector<std::string> files = source ? source->SourceFiles() : std::vector<std::string>{};
        if (files.empty() && !sourceName.empty()) files.push_back(sourceName);
        RefuseCaseOverSource(files, path);
        if (!form.DateDecoder) form.DateDecoder = std::make_unique<vt::DateMod>();
        if (form.OwnAccountName.empty()) form.OwnAccountName = vt::kDefaultOwnAccountName;
        const int shown = MessagesShown();
        const bool ok = std::filesystem::exists(path) ? form.OpenCaseFile(path) : form.CreateCaseFile(path);
        RequireCaseOpened(ok, shown, path);
        if (source && !form.TakeSource(sourceName, source)) throw AlreadyReported(form.SourceError);
    }
    // "Table=rows" for every table the command wrote to.
    std::string Summary() const {
        std::string out;
        for (const auto& [table, n] : form.DbbRowsWritten) out += (out.empty() ? "" : " ") + table + "=" + std::to_string(n);
        return out.empty() ? "no rows" : out;
    }
};

}  // namespace vprobe
