// The device picker's question: the machine's disks and partitions as rows
// with one tick box each, at most one row ticked. The carving commands show
// it modally (form name "TPDDlg") and open the ticked row's device path as a
// DiskDev. Everything here but the widgets: row building, the tick rule,
// the caption and the no-device message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/UiHost.h"
#include "platform/devices.h"

namespace vt {

struct PhysDevRow {
    int32_t ID = 0;            // unique row key
    int32_t ParentID = 0;      // 0 in every row: one level
    bool Selected = false;
    std::string Name;          // shown: the kernel name ("sda", "nvme0n1p2")
    std::string Description;   // "Physical Device" (whole disk) or "Logical Device" (partition)
    int64_t Size = 0;          // whole GB of 1,048,576,000 bytes, or whole MB below one GB
    std::string SizeUnit;      // "GB" or "MB": the unit of Size
    std::string Path;          // the device node to open ("/dev/sdb")
    int64_t SizeBytes = 0;
};

class PhysDevs : public ModalForm {
public:
    PhysDevs();  // runs FormCreate

    std::string FormName() const override { return "TPDDlg"; }
    // Unattended: OK stays disabled until a row is ticked, so the question
    // is cancelled.
    int DefaultAnswer() override { return mrCancel; }

    // ---- state ----
    std::string ProductName;   // quoted in the no-device message
    int32_t ListingMode = 0;   // 0 disks and partitions, 1 disks only, 2 partitions only
    std::string Caption;       // the form's caption after the last showing
    bool OkEnabled = false;
    std::vector<PhysDevRow> MemData;

    // Where devices are found and how their rights are probed (tests point
    // these at a fake tree).
    DeviceListOptions Listing;
    std::function<bool(const std::string&)> CanOpen = CanOpenReadOnly;

    // ---- events ----
    void FormCreate();
    // Every showing: Enumerate, then ReportIfEmpty.
    void FormShow();
    // Rebuilds MemData from the devices that open and have a size.
    void Enumerate();
    // The message box that tells the user about rights when no row exists.
    void ReportIfEmpty();
    // The user changed the tick box of a row: that row becomes the only
    // ticked row, whatever the change was, and OK is enabled.
    void SelectedPropertiesChange(std::size_t row);

    // The device paths of the ticked rows, in row order.
    std::vector<std::string> SelectedPaths() const;
};

}  // namespace vt
