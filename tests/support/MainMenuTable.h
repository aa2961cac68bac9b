// The main menu as the examiner must see it: top-level menus with their
// start-up state, and each item's caption, shortcut, visibility, start-up
// state and handler, in menu order ("-" is a separator).
#pragma once

#include <vector>

#include "app/Unit1.h"

namespace vt::test {

// One expected menu item: the caption with & before its mnemonic letter, the shortcut text such as
// "F6" or "" for none, whether it is visible and enabled at start-up, and the form member function
// its click runs; handler is nullptr for separators and for the hidden Options item.
struct MenuRow {
    const char* caption;
    const char* shortcut;
    bool visible;
    bool enabled;
    void (vt::TForm1::*handler)();
};

// A top-level menu with its start-up enabled state and items in menu order; in this table only
// File and Help start enabled, while Edit, Display, Carve and Report start disabled.
struct MenuTop {
    const char* caption;
    bool enabled;
    std::vector<MenuRow> items;
};

// Builds a new table on each call, so a test may keep or change its copy; handlers are pointers to
// TForm1 members, naming the exact member each click must reach.
inline std::vector<MenuTop> ExpectedMainMenu() {
    using F = vt::TForm1;
    // Named flags keep every row readable as caption, shortcut, visibility, state and handler;
    // shown and on are both true, and hidden and off are both false.
    const bool shown = true, hidden = false, on = true, off = false;
    // Every separator is this one value: caption "-", no shortcut, shown, enabled and without a
    // handler.
    const MenuRow sep{"-", "", shown, on, nullptr};
    // Visibility and state are independent: "Open Skype main.DB" is shown but disabled, while
    // "Open &User" is hidden but enabled.
    return {
        {"&File", on, {
            {"Create new case file", "", shown, on, &F::Createnewcasefile1Click},
            {"Open existing case file", "", shown, on, &F::Openexistingcasefile1Click},
            sep,
            {"Open Skype D&B", "", hidden, off, &F::OpenSkypeDB1Click},
            {"Open Skype main.DB", "", shown, off, &F::OpenSkypemainDB1Click},
            {"Open Skype &DBB's", "", shown, off, &F::OpenSkypeDBBs1Click},
            {"Open DB from iXxx backup", "", shown, off, &F::OpenDBfromIxxxbackup1Click},
            {"Extract IPs from chatsync", "", shown, off, &F::ExtractIPsfromchatsync1Click},
            sep,
            {"Open &Callmember", "", hidden, on, &F::OpenCallmember1Click},
            {"Open &User", "", hidden, on, &F::OpenUser1Click},
            {"Open C&hats", "", hidden, on, &F::OpenChats1Click},
            {"Open &Msg", "", hidden, on, &F::OpenMsg1Click},
            {"Open &Profile", "", hidden, on, &F::OpenProfile1Click},
            {"Open &SMS", "", hidden, on, &F::OpenSMS1Click},
            {"Open &Transfers", "", hidden, on, &F::OpenTransfers1Click},
            sep,
            {"Save &Reports", "", hidden, on, &F::SaveReports1Click},
            sep,
            {"&Close", "", shown, on, &F::Close1Click},
        }},
        {"&Edit", off, {
            {"&Tag All", "", shown, on, &F::agAll1Click},
            {"U&ntag all", "", shown, on, &F::Untagall1Click},
            {"&Invert Tags", "", hidden, on, &F::InvertTags1Click},
            sep,
            {"Tag selected", "F6", shown, on, &F::agselected1Click},
            {"Untag selected", "F7", shown, on, &F::Untagselected1Click},
            sep,
            {"&Options", "", hidden, on, nullptr},
            sep,
            {"Update colours", "", shown, on, &F::Updatecolours1Click},
        }},
        {"Display", off, {
            {"Set Timezone", "", shown, on, &F::SetTimezone1Click},
        }},
        {"&Carve", off, {
            {"DBB's From &File", "", shown, off, &F::FromFile1Click},
            {"DBB's From &EVF File", "", shown, off, &F::FromEVFfile1Click},
            {"DBB's From &Disk", "", shown, off, &F::FromDisk1Click},
            sep,
            {"SQLite (db's) records from file", "", shown, off, &F::Sqliterecordsfromfile1Click},
            {"SQLite (db's) records from EVF file", "", shown, off, &F::SQLitedbsfromEVFfile1Click},
            {"SQLite (db's) records from Disk", "", shown, off, &F::SQLitedbsrecordsfromDisk1Click},
            {"Auto carve from main.db when opened", "", shown, on, &F::autocarveClick},
            sep,
            {"Import table defs from new .db", "", shown, on, &F::Importtabledefsfromnewdb1Click},
            sep,
            {"Cancel", "", shown, on, &F::Cancel1Click},
        }},
        {"Report", off, {
            {"&Generate Report", "", shown, on, &F::GenerateReport1Click},
            {"Generate timeline report", "", shown, on, &F::Generatecompoundreport1Click},
            {"Report &Options", "", shown, on, &F::ReportOptions1Click},
            sep,
            {"Save all grids as E&xcel", "", shown, on, &F::Sacecurrentgridasexcel1Click},
            {"Save all grids as CS&V", "", shown, on, &F::SaveallgridsasCSV1Click},
        }},
        {"&Help", on, {
            {"&About", "", shown, on, &F::About1Click},
        }},
    };
}

}  // namespace vt::test
