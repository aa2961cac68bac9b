/*
 * Turns a KIND:PATH argument into an open device. The argument is split at its first colon, and
 * every path except a disk's goes through the evidence-file refusal. The kind then picks an image,
 * split image, EWF set or disk device. Each failed open goes through Refuse, which compares the
 * message-box count taken before the open with the count now, so a device that already showed its
 * reason raises AlreadyReported and main prints nothing more.
 */
#include "SourceArg.h"

#include <stdexcept>

#include "Vprobe.h"
#include "evidence/Evfdev.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"
#include "platform/devices.h"

namespace vprobe {

namespace {

// A source that could not be opened has told the user why in a message box
// (on standard error): one message is enough. Otherwise the reason is ours.
[[noreturn]] void Refuse(int messagesBefore, const std::string& reason) {
    // Only boxes shown since messagesBefore count, so an earlier box from another step does not
    // hide this reason.
    if (MessagesShown() > messagesBefore) throw AlreadyReported(reason);
    throw std::runtime_error(reason);
}

std::unique_ptr<vt::BlockDev> OpenImage(const std::string& path, bool split) {
    const int before = MessagesShown();
    auto dev = std::make_unique<vt::ImageDev>(path, false, false, 0);
    if (!dev->Ready) Refuse(before, "cannot open " + path);
    // Ready is read a second time after OpenSegments, because opening the first segment does not
    // cover the rest.
    if (split) {
        dev->OpenSegments();
        if (!dev->Ready)
            Refuse(before, "cannot open the segments of " + path +
                               " (its extension must be a number, every segment readable)");
    }
    return dev;
}

}  // namespace

std::unique_ptr<vt::BlockDev> OpenSource(const std::string& arg) {
    // The first colon splits: "ewf:/a:b.E01" gives kind "ewf" and path "/a:b.E01", while ":x" and
    // "image:" are refused.
    const auto colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
        throw UsageError("SOURCE must be KIND:PATH (image, split, ewf or disk), got '" + arg + "'");
    const std::string kind = arg.substr(0, colon);
    const std::string path = arg.substr(colon + 1);
    // A FIFO or socket would hold the command for ever.
    if (kind != "disk")
        if (const std::string why = vt::EvidenceFileRefusal(path); !why.empty())
            throw std::runtime_error("the source cannot be read: " + path + " (" + why + ")");

    if (kind == "image") return OpenImage(path, false);
    if (kind == "split") return OpenImage(path, true);
    const int before = MessagesShown();
    if (kind == "ewf") {
        auto dev = std::make_unique<vt::EvfDev>(path);
        if (!dev->Ready) Refuse(before, "cannot open the EWF set " + path);
        return dev;
    }
    if (kind == "disk") {
        auto dev = std::make_unique<vt::DiskDev>(path);
        if (!dev->Ready) Refuse(before, "cannot open or measure the device " + path);
        return dev;
    }
    // An unknown kind whose path is refused fails earlier with the read error, before this usage
    // error is reached.
    throw UsageError("unknown source kind '" + kind + "' (image, split, ewf or disk)");
}

}  // namespace vprobe
