// DiskDev: a whole disk or one partition opened directly as a block device
// (read-only), so that records can be carved from every sector of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "evidence/UnreadableRanges.h"
#include "evidence/blockdev.h"
#include "platform/devices.h"

namespace vt {

class DiskDev : public BlockDev {
public:
    // Opens the device read-only and learns its size and sector size. A
    // device that cannot be opened or measured is still created, not Ready,
    // with Size 0; the user is told why.
    explicit DiskDev(const std::string& path);
    // The same over another way of opening devices (tests inject faults).
    DiskDev(const std::string& path, const DeviceOpener& opener);
    ~DiskDev() override;

    std::string DevicePath;
    // The open device; null when the open failed.
    std::unique_ptr<BlockDeviceIo> Handle;
    // Distinct unreadable sectors met so far; their bytes were zero-filled.
    int64_t ReadErrors = 0;

    // Reads the whole sectors that cover the range and hands out exactly the
    // bytes asked for: fewer at the end of the device, 0 at or past it. An
    // unreadable sector inside the range is zero-filled and logged once.
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override;
    // Sources are never written: always 0.
    int32_t WriteAbs(int64_t offset, const void* buffer, int32_t length) override;

private:
    void Open(const DeviceOpener& opener);
    // Reads sectors one by one into buf (transfer bytes at aligned), zero-
    // filling those that fail. Returns the bytes that exist on the device,
    // or -1 when the device is gone.
    int64_t ReadSectorwise(int64_t aligned, uint8_t* buf, int64_t transfer);
    void NoteBadRange(int64_t firstSector, int64_t count);

    // Unreadable sector ranges met so far.
    UnreadableRanges badRanges_;
    bool goneLogged_ = false;
};

}  // namespace vt
