// EWF sets: the MD5 of the media as Verify computes it, and the metadata
// lines of the set.
#include <stdexcept>

#include "SourceArg.h"
#include "Vprobe.h"

VPROBE_COMMAND("verify", "verify SOURCE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects SOURCE");
    auto dev = vprobe::OpenSource(a[0]);
    const std::string md5 = dev->Verify();
    if (md5.empty()) throw std::runtime_error("verification failed (see the log)");
    vprobe::WriteOut(md5 + "\n");
    return 0;
});

VPROBE_COMMAND("info", "info SOURCE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects SOURCE");
    auto dev = vprobe::OpenSource(a[0]);
    std::vector<std::string> lines;
    dev->InfoLines(lines);
    for (const auto& l : lines) vprobe::WriteOut(l + "\n");
    return 0;
});
