#include "evidence/PhysDevs.h"

#include "platform/Log.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

constexpr int64_t kGigabyte = 1000LL * 1048576LL;  // 1,048,576,000 bytes
constexpr int64_t kMegabyte = 1048576LL;

const char* const kNoDevicesCaption = "No Physical/Logical Devices found";

void SetSize(PhysDevRow& row, int64_t bytes) {
    row.SizeBytes = bytes;
    const int64_t gb = bytes / kGigabyte;
    if (gb > 0) {
        row.Size = gb;
        row.SizeUnit = "GB";
    } else {
        row.Size = bytes / kMegabyte;
        row.SizeUnit = "MB";
    }
}

}  // namespace

PhysDevs::PhysDevs() { FormCreate(); }

void PhysDevs::FormCreate() {
    ListingMode = 0;
    ProductName = "Tessaline";
}

void PhysDevs::FormShow() {
    Enumerate();
    ReportIfEmpty();
}

void PhysDevs::Enumerate() {
    OkEnabled = false;
    Log::Send("Enumerating Logical and Physical devices");
    MemData.clear();

    const std::vector<BlockDeviceInfo> devices = ListBlockDevices(Listing);
    int32_t nextId = 1;
    auto addRows = [&](DeviceKind kind) {
        for (const BlockDeviceInfo& dev : devices) {
            if (dev.Kind != kind || dev.SizeBytes <= 0) continue;
            if (CanOpen && !CanOpen(dev.Path)) continue;
            PhysDevRow row;
            row.ID = nextId++;
            row.Name = dev.Name;
            row.Path = dev.Path;
            SetSize(row, dev.SizeBytes);
            const std::string value = IntToStrThousands(row.Size);
            if (kind == DeviceKind::Disk) {
                row.Description = "Physical Device";
                Log::Send(row.Name + " (Physical Device - " + value + row.SizeUnit + ")");
            } else {
                row.Description = "Logical Device";
                Log::Send(row.Name + " (Logical Volume - " + value + row.SizeUnit + ")");
            }
            MemData.push_back(std::move(row));
        }
    };
    if (ListingMode == 0 || ListingMode == 1) {
        Log::Send("Enumerating Physical devices");
        Caption = "Physical Devices";
        addRows(DeviceKind::Disk);
    }
    if (ListingMode == 0 || ListingMode == 2) {
        Log::Send("Enumerating Logical devices");
        Caption = "Logical Devices";
        addRows(DeviceKind::Partition);
    }
}

void PhysDevs::ReportIfEmpty() {
    if (!MemData.empty()) return;
    Ui().MessageBox("In order that " + ProductName + " can display and read disks at the physcial or logical level " +
                        "Tessaline must be run with Administrator rights. If no devices are seen then check the "
                        "access level of " +
                        "both the user of this computer and the Tessaline executable itself.",
                    kNoDevicesCaption, MB_OK);
}

void PhysDevs::SelectedPropertiesChange(std::size_t row) {
    if (row >= MemData.size()) return;
    for (PhysDevRow& r : MemData) r.Selected = false;
    MemData[row].Selected = true;
    OkEnabled = true;
}

std::vector<std::string> PhysDevs::SelectedPaths() const {
    std::vector<std::string> paths;
    for (const PhysDevRow& r : MemData)
        if (r.Selected) paths.push_back(r.Path);
    return paths;
}

}  // namespace vt
