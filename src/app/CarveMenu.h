// What the Carve menu's SQLite and .dbb commands share: choosing the source
// (a file or raw image, an EWF set, or the devices ticked in the picker) and
// showing a carving run's status and progress on the main form.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Unit1.h"

namespace vt {

enum class CarveSourceKind { File, EvfFile, Disks };

struct CarveSourceChoice {
    CarveSourceKind Kind = CarveSourceKind::File;
    std::string LogPrefix;        // the case-history line before the path: "Carving from "
    bool RememberFolder = false;  // start in, and store, the registry value LastDbSource
    std::string FileName;         // the file name the dialog proposes ("" leaves it)
};

// Asks for the source, then for each chosen one (a file, or every ticked
// device in turn): logs LogPrefix + path, makes it f.SourceDevice and calls
// carve(path). Nothing happens when the choice is cancelled.
void CarveChosenSource(TForm1& f, const CarveSourceChoice& choice, const std::function<void(const std::string&)>& carve);

// The progress bar over a source of any size: its maximum and positions are
// scaled into the bar's int range.
class CarveProgressBar {
public:
    explicit CarveProgressBar(TForm1& f) : f_(f) {}
    void Show(int64_t max) {
        shift_ = 0;
        while ((max >> shift_) > INT_MAX) ++shift_;
        f_.PB.Max = static_cast<int>(max >> shift_);
        f_.PB.Position = 0;
        f_.PB.Height = 21;
        f_.Changed();
    }
    void Move(int64_t position) {
        f_.PB.Position = static_cast<int>(position >> shift_);
        f_.Changed();
    }
    void Hide() {
        f_.PB.Height = 0;
        f_.PB.Position = 0;
        f_.Changed();
    }

private:
    TForm1& f_;
    int shift_ = 0;
};

// Connects a carving run's display callbacks (Status, LogLine, ShowProgress,
// Progress, HideProgress) to panel 0, the case history and bar.
template <class Run>
void ShowCarvingOnForm(TForm1& f, Run& run, CarveProgressBar& bar) {
    run.Status = [&f](const std::string& text) {
        f.SB.Panels[0].Text = text;
        f.Changed();
    };
    run.LogLine = [&f](const std::string& text) { f.LogLine(text); };
    run.ShowProgress = [&bar](int64_t max) { bar.Show(max); };
    run.Progress = [&bar](int64_t position) { bar.Move(position); };
    run.HideProgress = [&bar] { bar.Hide(); };
}

}  // namespace vt
