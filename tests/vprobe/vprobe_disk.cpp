// Device commands: the device picker's rows.
#include <iostream>

#include "Vprobe.h"
#include "evidence/PhysDevs.h"

// vprobe devices [--sysfs DIR] [--dev DIR]: one line per row of the picker,
// "PATH<TAB>NAME<TAB>KIND<TAB>BYTES", disks first; nothing when no device
// can be opened.
VPROBE_COMMAND("devices", "devices [--sysfs DIR] [--dev DIR]", [](const vprobe::Args& a) {
    vt::PhysDevs picker;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i + 1 >= a.size()) throw vprobe::UsageError("missing value after " + a[i]);
        if (a[i] == "--sysfs") picker.Listing.SysfsRoot = a[++i];
        else if (a[i] == "--dev") picker.Listing.DevRoot = a[++i];
        else throw vprobe::UsageError("unknown option " + a[i]);
    }
    picker.Enumerate();
    for (const auto& row : picker.MemData)
        vprobe::WriteOut(row.Path + "\t" + row.Name + "\t" + row.Description + "\t" +
                         std::to_string(row.SizeBytes) + "\n");
    return 0;
});
