// EWF sets: the MD5 of the media as Verify computes it, checked against the
// digest the set stores, and the metadata lines of the set.
#include <iostream>
#include <stdexcept>

#include "SourceArg.h"
#include "Vprobe.h"

// Standard output: the computed MD5 alone (scripts compare it with md5sum).
// Standard error: the stored and the computed digest. Exit 1 when they
// differ, when a chunk failed its checksum or media is missing from the set.
VPROBE_COMMAND("verify", "verify SOURCE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects SOURCE");
    auto dev = vprobe::OpenSource(a[0]);
    const std::string md5 = dev->Verify();
    if (md5.empty()) throw std::runtime_error("verification failed (see the log)");
    vprobe::WriteOut(md5 + "\n");
    const std::string& stored = dev->Md5Text;
    std::cerr << "vprobe verify: computed MD5 " << md5 << ", stored MD5 " << (stored.empty() ? "(none)" : stored)
              << "\n";
    if (dev->ChecksumFailed)
        throw std::runtime_error("verification failed: chunks fail their checksum or are missing (see the log)");
    if (!stored.empty() && stored != md5) throw std::runtime_error("verification failed: the MD5 differs from the stored MD5");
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
