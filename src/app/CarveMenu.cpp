/*
 * Carries out a Carve menu source choice: for devices it shows the picker and carves each ticked
 * one in turn, otherwise it asks for one file (an EWF set or any file), starting in and storing
 * the LastDbSource folder when asked to. Each source becomes f.SourceDevice and is carved only
 * when TakeSource accepts it.
 */
#include "app/CarveMenu.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "evidence/Evfdev.h"
#include "evidence/PhysDevs.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"
#include "platform/UiHost.h"

namespace vt {

namespace {

// The folder of path without trailing slashes; a lone "/" is kept, so a file "/main.db" stores
// "/".
std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

void CarveChosenSource(TForm1& f, const CarveSourceChoice& choice, const std::function<void(const std::string&)>& carve) {
    if (choice.Kind == CarveSourceKind::Disks) {
        // Each ticked device is carved in a run of its own.
        PhysDevs picker;
        if (Ui().ShowModal(picker) != mrOk) return;
        for (const std::string& path : picker.SelectedPaths()) {
            f.LogLine(choice.LogPrefix + path);
            // Each device replaces the one before it, so only the device being carved stays open.
            f.SourceDevice = std::make_unique<DiskDev>(path);
            // A source TakeSource refuses is skipped, and the loop goes on with the next device.
            if (f.TakeSource(path, f.SourceDevice.get())) carve(path);
        }
        return;
    }
    const bool evf = choice.Kind == CarveSourceKind::EvfFile;
    FileDialogRequest req;
    req.Filter = evf ? "Encase/expert witness files Files|*.e01" : "All Files|*.*";
    if (choice.RememberFolder && f.Registry)
        if (auto dir = f.Registry->ReadString("LastDbSource")) req.InitialDir = *dir;
    if (!choice.FileName.empty()) req.FileName = choice.FileName;
    const std::optional<std::string> path = Ui().OpenFileDialog(req);
    if (!path) return;
    // Stored only once a file was chosen, so a cancelled dialog leaves the remembered folder as it
    // was.
    if (choice.RememberFolder && f.Registry) f.Registry->WriteString("LastDbSource", FolderOf(*path));
    f.LogLine(choice.LogPrefix + *path);
    if (evf) f.SourceDevice = std::make_unique<EvfDev>(*path);
    else f.SourceDevice = std::make_unique<ImageDev>(*path, false, false, 0);
    // Every segment file of the set is a source of the case.
    if (f.TakeSource(*path, f.SourceDevice.get())) carve(*path);
}

}  // namespace vt
