// A fake /sys/class/block and /dev for the device listing: disks with
// partitions, NVMe namespaces, an unattached loop device (size 0), a hidden
// namespace, an entry with a malformed size, and a disk with no device node.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/devices.h"
#include "support/TestSupport.h"

namespace vt::test {

class FakeBlockTree {
public:
    FakeBlockTree() {
        Add("sdb", "disk", "1953525168");          // 1,000,204,886,016 bytes: 953 GB
        Add("sdb1", "partition", "204800");        // 104,857,600 bytes: 100 MB
        Add("sdb2", "partition", "1953318912");
        Add("sda", "disk", "976562500");           // 500,000,000,000 bytes: 476 GB
        Add("nvme0n1", "disk", "4000797360");
        Add("nvme0n1p10", "partition", "2048");
        Add("nvme0n1p2", "partition", "1048576");
        Add("loop0", "disk", "0");                 // unattached: no size
        Add("nvme0c0n1", "disk", "4000797360", "1");  // hidden path of nvme0n1
        Add("sdc", "disk", "12x4\n");              // malformed
        Add("sdd", "disk", "2048", "0", /*node=*/false);  // cannot be opened
    }

    DeviceListOptions Options() const { return {dir_ / "sys", dir_ / "dev"}; }
    std::string Dev(const std::string& name) const { return dir_ / ("dev/" + name); }

    // Writes one entry (and its device node unless node is false).
    void Add(const std::string& name, const std::string& type, const std::string& size,
             const std::string& hidden = "0", bool node = true) {
        namespace fs = std::filesystem;
        const fs::path d = dir_.Path() / "sys" / name;
        fs::create_directories(d);
        fs::create_directories(dir_.Path() / "dev");
        WriteFile((d / "uevent").string(), "MAJOR=8\nMINOR=0\nDEVNAME=" + name + "\nDEVTYPE=" + type + "\n");
        WriteFile((d / "size").string(), size + (size.back() == '\n' ? "" : "\n"));
        WriteFile((d / "hidden").string(), hidden + "\n");
        if (type == "partition") WriteFile((d / "partition").string(), "1\n");
        if (node) WriteFile((dir_.Path() / "dev" / name).string(), "");
    }

private:
    TempDir dir_;
};

}  // namespace vt::test
