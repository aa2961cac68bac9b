#include "evidence/diskdev.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

namespace {
// Errors that mean the device itself is no longer there, as opposed to an
// unreadable sector.
bool DeviceGone(int64_t err) {
    return err == -ENODEV || err == -ENXIO || err == -EBADF || err == -ENOMEDIUM;
}
}  // namespace

DiskDev::DiskDev(const std::string& path) : DiskDev(path, OpenBlockDeviceReadOnly) {}

DiskDev::DiskDev(const std::string& path, const DeviceOpener& opener) {
    Ready = false;
    CompressedSeen = false;
    Log::Send("DiskDev::DiskDev " + path);
    DevicePath = path;
    Path = path;
    try {
        Open(opener);
    } catch (const std::exception& e) {
        Log::Exception("DiskDev", e);
    }
}

DiskDev::~DiskDev() = default;

void DiskDev::Open(const DeviceOpener& opener) {
    DeviceOpenResult opened = opener(DevicePath);
    if (!opened.Io) {
        ErrorCode = 100;
        const std::string why = SystemErrorText(opened.Error);
        // One failure, one message: the message box tells the user; the log
        // keeps the two lines of detail as plain lines.
        Log::Send("DiskDev::DiskDev    INVALID_HANDLE_VALUE when opening disk");
        Log::Send("DiskDev::DiskDev    error was: " + why);
        Ui().MessageBox("The device " + DevicePath + " cannot be opened for reading: " + why, "Error");
        return;
    }
    Handle = std::move(opened.Io);
    Log::Send("DiskDev::DiskDev got handle");
    Log::Send(Handle->IsPartition() ? "DiskDev::DiskDev logical device" : "DiskDev::DiskDev Physical device");

    const int32_t sector = Handle->SectorSize();
    BytesPerSector = sector >= 512 ? sector : 512;
    const int64_t size = Handle->SizeBytes();
    if (size <= 0) {
        Size = 0;
        Sectors = 0;
        const std::string why = size < 0 ? "its size cannot be read (" + SystemErrorText(static_cast<int>(-size)) + ")"
                                         : "it reports a size of 0 bytes";
        Log::Send("DiskDev::DiskDev size unknown: " + why);
        Ui().MessageBox("The device " + DevicePath + " cannot be read: " + why + ". Nothing will be read from it.",
                        "Error");
        return;
    }
    Size = size;
    Sectors = Size / BytesPerSector;
    Ready = true;
}

int32_t DiskDev::ReadAbs(int64_t offset, void* buffer, int32_t length) {
    if (offset > Size) return 0;
    if (offset < 0 || length <= 0 || !Handle || buffer == nullptr) return 0;
    try {
        const int64_t s = BytesPerSector;
        const int64_t aligned = offset / s * s;
        const int64_t skip = offset - aligned;
        // The whole sectors that cover the range, ending at the device's end.
        int64_t transfer = (skip + length + s - 1) / s * s;
        transfer = std::min(transfer, Size - aligned);
        if (transfer <= skip) return 0;
        const int64_t readLen = (transfer + s - 1) / s * s;

        AlignedBuffer tmp(static_cast<std::size_t>(readLen), static_cast<std::size_t>(s));
        if (!tmp.Ok()) {
            Log::Error("The disk cannot be read for want of memory at offset " + std::to_string(offset));
            return 0;
        }
        int64_t got = Handle->ReadAt(aligned, tmp.Data(), readLen);
        if (got < 0 && !DeviceGone(got)) got = ReadSectorwise(aligned, tmp.Data(), readLen);
        if (got < 0) {
            if (!goneLogged_) {
                goneLogged_ = true;
                Log::Error("The disk cannot be read at offset " + std::to_string(offset) + " " +
                           SystemErrorText(static_cast<int>(-got)));
            }
            return 0;
        }
        got = std::min(got, transfer);
        if (got <= skip) return 0;
        const int64_t n = std::min<int64_t>(length, got - skip);
        std::memcpy(buffer, tmp.Data() + skip, static_cast<std::size_t>(n));
        return static_cast<int32_t>(n);
    } catch (const std::exception& e) {
        Log::Exception("The disk read at offset " + std::to_string(offset), e);
        return 0;
    }
}

int64_t DiskDev::ReadSectorwise(int64_t aligned, uint8_t* buf, int64_t readLen) {
    const int64_t s = BytesPerSector;
    int64_t badStart = -1;  // first sector of the current unreadable run
    int64_t end = readLen;
    for (int64_t at = 0; at < readLen; at += s) {
        const int64_t r = Handle->ReadAt(aligned + at, buf + at, s);
        if (r < 0) {
            if (DeviceGone(r)) {
                if (badStart >= 0) NoteBadRange(badStart, (aligned + at) / s - badStart);
                return r;
            }
            std::memset(buf + at, 0, static_cast<std::size_t>(s));
            if (badStart < 0) badStart = (aligned + at) / s;
            continue;
        }
        if (badStart >= 0) {
            NoteBadRange(badStart, (aligned + at) / s - badStart);
            badStart = -1;
        }
        if (r < s) {  // the device ends inside this sector
            end = at + r;
            break;
        }
    }
    if (badStart >= 0) NoteBadRange(badStart, (aligned + end + s - 1) / s - badStart);
    return end;
}

void DiskDev::NoteBadRange(int64_t firstSector, int64_t count) {
    // Log and count only the parts not met before, one line per part.
    ReadErrors += badRanges_.Add(firstSector, firstSector + count, [&](int64_t from, int64_t to) {
        Log::Error("Unreadable sectors of the disk are read as zeros: offset " + std::to_string(from * BytesPerSector) +
                   " len=" + std::to_string((to - from) * BytesPerSector));
    });
}

int32_t DiskDev::WriteAbs(int64_t, const void*, int32_t) { return 0; }

}  // namespace vt
