// The main form's controls as plain data: menu items, status bar, progress
// bar, page control and panel. The Qt main window shows this state and
// forwards the user's actions; the form's logic reads and writes it.
#pragma once

#include <string>
#include <vector>

namespace vt {

class TForm1;

struct TMenuItem {
    std::string Name;     // component name, e.g. "OpenSkypemainDB1"
    std::string Caption;  // "-" for a separator; "&" marks the access key
    std::string ShortCut; // "F6", or empty
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    bool Checkable = false;  // a switch: shows its check box whether on or off
    void (TForm1::*OnClick)() = nullptr;  // handler; null for none
    std::vector<TMenuItem*> Items;        // sub-items in menu order

    bool IsSeparator() const { return Caption == "-"; }
};

struct TStatusPanel {
    std::string Text;
    int Width = 0;
};

struct TStatusBar {
    std::vector<TStatusPanel> Panels;
};

struct TProgressBar {
    int Min = 0;
    int Max = 100;
    int Position = 0;
    int Height = 17;  // 0 hides the bar
};

struct TTabSheet {
    std::string Name;
    std::string Caption;
    bool TabVisible = true;
};

struct TPageControl {
    bool Enabled = true;
    std::vector<TTabSheet*> Pages;
    TTabSheet* ActivePage = nullptr;
};

struct TPanel {
    int Width = 185;  // 0 collapses it
};

}  // namespace vt
