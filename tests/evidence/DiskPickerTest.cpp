/*
 * Tests for the vt::PhysDevs device picker, run against a fake block-device tree instead of the
 * host's devices. Each test builds a Picker, optionally installs a scripted or headless UI host
 * for its scope, and calls FormShow to fill MemData. It then checks the rows, caption, OK state,
 * ticks, message boxes and log lines that FormShow and SelectedPropertiesChange leave behind.
 */
#include <gtest/gtest.h>

#include "evidence/PhysDevs.h"
#include "platform/DevicesFakeTree.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace {

// Compared character for character with the message box text, so any change to the dialog's
// wording must be made here as well.
const char* const kNoDevicesText =
    "In order that Tessaline can display and read disks at the physcial or logical level Tessaline must be run "
    "with Administrator rights. If no devices are seen then check the access level of both the user of this "
    "computer and the Tessaline executable itself.";

struct Picker {
    vt::test::FakeBlockTree tree;
    vt::PhysDevs dlg;
    // Listing is taken from the fake tree before any FormShow, so enumeration reads the tree's
    // sysfs and device roots rather than the machine's.
    Picker() { dlg.Listing = tree.Options(); }
};

TEST(DevicePicker, ListsDisksThenPartitionsThatOpenWithTheirSizes) {
    Picker p;
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope(ui);
    vt::Log::Capture log;
    p.dlg.FormShow();

    // IDs run from 1, disks first and then partitions; nvme0n1p10 comes after nvme0n1p2, so the
    // order is not a plain string sort.
    struct Want { int id; const char* name; const char* desc; int64_t size; const char* unit; };
    // sdd is listed by sysfs but has no device node to open: left out.
    const Want want[] = {
        {1, "nvme0n1", "Physical Device", 1953, "GB"},
        {2, "sda", "Physical Device", 476, "GB"},
        {3, "sdb", "Physical Device", 953, "GB"},
        {4, "nvme0n1p2", "Logical Device", 512, "MB"},
        {5, "nvme0n1p10", "Logical Device", 1, "MB"},
        {6, "sdb1", "Logical Device", 100, "MB"},
        {7, "sdb2", "Logical Device", 953, "GB"},
    };
    ASSERT_EQ(p.dlg.MemData.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& r = p.dlg.MemData[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(r.ID, want[i].id);
        EXPECT_EQ(r.ParentID, 0);
        EXPECT_FALSE(r.Selected);
        EXPECT_EQ(r.Name, want[i].name);
        EXPECT_EQ(r.Description, want[i].desc);
        EXPECT_EQ(r.Size, want[i].size);
        EXPECT_EQ(r.SizeUnit, want[i].unit);
        // Each row's Path must be the fake tree's device node for that name, which is what later
        // opens the device.
        EXPECT_EQ(r.Path, p.tree.Dev(want[i].name));
    }
    EXPECT_EQ(p.dlg.Caption, "Logical Devices");
    EXPECT_FALSE(p.dlg.OkEnabled);
    EXPECT_TRUE(ui.Boxes.empty());

    const auto e = log.Entries();
    std::vector<std::string> lines;
    for (const auto& x : e) lines.push_back(x.Text);
    // The log spells partitions "Logical Volume" where the rows say "Logical Device", and it
    // writes sizes with thousands separators, for example 1953 GB as "1,953GB".
    const std::vector<std::string> expected = {
        "Enumerating Logical and Physical devices",
        "Enumerating Physical devices",
        "nvme0n1 (Physical Device - 1,953GB)",
        "sda (Physical Device - 476GB)",
        "sdb (Physical Device - 953GB)",
        "Enumerating Logical devices",
        "nvme0n1p2 (Logical Volume - 512MB)",
        "nvme0n1p10 (Logical Volume - 1MB)",
        "sdb1 (Logical Volume - 100MB)",
        "sdb2 (Logical Volume - 953GB)",
    };
    EXPECT_EQ(lines, expected);
}

TEST(DevicePicker, ListingModeChoosesKindsAndCaption) {
    struct Case { int mode; std::size_t rows; const char* caption; const char* first; };
    // Mode 0 lists both kinds (3 disks and 4 partitions makes 7 rows), mode 1 disks only, and mode
    // 2 partitions only; only mode 1 changes the caption. IDs restart at 1 in every mode.
    const Case cases[] = {
        {0, 7, "Logical Devices", "nvme0n1"},
        {1, 3, "Physical Devices", "nvme0n1"},
        {2, 4, "Logical Devices", "nvme0n1p2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Picker p;
        p.dlg.ListingMode = c.mode;
        p.dlg.FormShow();
        ASSERT_EQ(p.dlg.MemData.size(), c.rows);
        EXPECT_EQ(p.dlg.Caption, c.caption);
        EXPECT_EQ(p.dlg.MemData[0].Name, c.first);
        EXPECT_EQ(p.dlg.MemData[0].ID, 1);
    }
}

TEST(DevicePicker, AnyTickChangeLeavesExactlyTheCurrentRowTicked) {
    Picker p;
    p.dlg.FormShow();
    auto ticked = [&] {
        std::vector<std::size_t> t;
        for (std::size_t i = 0; i < p.dlg.MemData.size(); ++i)
            if (p.dlg.MemData[i].Selected) t.push_back(i);
        return t;
    };
    // The argument is a 0-based row index, not an ID: row 1 is sda and row 5 is sdb1, as the
    // SelectedPaths check below confirms.
    p.dlg.SelectedPropertiesChange(1);
    EXPECT_TRUE(p.dlg.OkEnabled);
    EXPECT_EQ(ticked(), std::vector<std::size_t>{1});
    p.dlg.SelectedPropertiesChange(5);
    EXPECT_EQ(ticked(), std::vector<std::size_t>{5});
    p.dlg.SelectedPropertiesChange(5);  // unticking the ticked row ticks it again
    EXPECT_EQ(ticked(), std::vector<std::size_t>{5});
    p.dlg.SelectedPropertiesChange(99);  // no such row: nothing changes
    EXPECT_EQ(ticked(), std::vector<std::size_t>{5});
    EXPECT_EQ(p.dlg.SelectedPaths(), std::vector<std::string>{p.tree.Dev("sdb1")});

    // Ticks and OK do not survive into the next showing.
    p.dlg.FormShow();
    EXPECT_TRUE(ticked().empty());
    EXPECT_FALSE(p.dlg.OkEnabled);
    EXPECT_TRUE(p.dlg.SelectedPaths().empty());
}

TEST(DevicePicker, NoDeviceTellsTheUserAboutRights) {
    for (bool emptyTree : {true, false}) {
        SCOPED_TRACE(emptyTree);
        Picker p;
        // The two branches reach an empty list differently, one through a missing sysfs root and
        // one through a refusal to open every device, and both must raise the same single box.
        if (emptyTree) p.dlg.Listing.SysfsRoot = p.dlg.Listing.DevRoot + "/none";
        else p.dlg.CanOpen = [](const std::string&) { return false; };  // no rights to any device
        vt::ScriptedUiHost ui;
        vt::ScopedUiHost scope(ui);
        p.dlg.FormShow();
        EXPECT_TRUE(p.dlg.MemData.empty());
        EXPECT_FALSE(p.dlg.OkEnabled);
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Caption, "No Physical/Logical Devices found");
        EXPECT_EQ(ui.Boxes[0].Text, kNoDevicesText);
        EXPECT_EQ(ui.Boxes[0].Buttons, vt::MB_OK);
    }
}

TEST(DevicePicker, UnattendedRunCancels) {
    Picker p;
    vt::HeadlessUiHost headless;
    vt::ScopedUiHost scope(headless);
    // The headless host answers mrCancel, so an unattended run never takes a device.
    EXPECT_EQ(vt::Ui().ShowModal(p.dlg), vt::mrCancel);
    EXPECT_EQ(p.dlg.FormName(), "TPDDlg");
}

}  // namespace
