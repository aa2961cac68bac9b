#include "evidence/UnreadableMet.h"

#include "evidence/Evfdev.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"

#include <algorithm>

#include "util/Zavivevu.h"

namespace vt {

int64_t UnreadableBytesMet(BlockDev& source) {
    if (auto* image = dynamic_cast<ImageDev*>(&source)) return image->ZeroFilledBytes + image->EndedEarlyBytes();
    if (auto* disk = dynamic_cast<DiskDev*>(&source)) return disk->ReadErrors * disk->BytesPerSector;
    if (auto* ewf = dynamic_cast<EvfDev*>(&source)) return ewf->DamagedChunks * ewf->ChunkSize;
    return 0;
}

int64_t SourceGapBytes(BlockDev& source) {
    if (auto* image = dynamic_cast<ImageDev*>(&source)) {
        if (image->MissingSegment.empty()) return 0;
        // The missing file is not the set's last: it held the set's length.
        const int64_t missing = image->SegmentLength > 0 ? image->SegmentLength : image->DeviceSize();
        return missing + image->BytesAfterGap;
    }
    if (auto* ewf = dynamic_cast<EvfDev*>(&source))
        if (ewf->MissingFrom >= 0) return std::max<int64_t>(0, ewf->DeviceSize() - ewf->MissingFrom);
    return 0;
}

std::vector<std::string> SourceGaps(BlockDev& source) {
    std::vector<std::string> gaps;
    if (auto* image = dynamic_cast<ImageDev*>(&source)) {
        if (!image->MissingSegment.empty())
            gaps.push_back("the segment " + image->MissingSegment +
                           " is missing: the set ends before it, the segments after it are not read (" +
                           IntToStrThousands(image->BytesAfterGap) + " bytes)");
        if (image->MismatchedSegments > 0)
            gaps.push_back(IntToStrThousands(image->MismatchedSegments) +
                           (image->MismatchedSegments == 1 ? " segment holds" : " segments hold") +
                           " another length than the set's " + IntToStrThousands(image->SegmentLength) +
                           " bytes (missing bytes read as zeros, bytes past it not read)");
        if (image->EndedEarlyAt >= 0)
            gaps.push_back("the file " + image->EndedEarlyFile + " ended while it was read, at evidence offset " +
                           IntToStrThousands(image->EndedEarlyAt) + " of the " + IntToStrThousands(image->DeviceSize()) +
                           " bytes the source held when opened: " + IntToStrThousands(image->EndedEarlyBytes()) +
                           " bytes not read");
    } else if (auto* ewf = dynamic_cast<EvfDev*>(&source)) {
        if (ewf->MissingFrom >= 0)
            gaps.push_back("the set holds no chunks from media offset " + IntToStrThousands(ewf->MissingFrom) +
                           (ewf->DamagedSection.empty() ? std::string(" (its last segment is cut short): ")
                                                        : " (" + ewf->DamagedSection +
                                                              " is damaged; the set is read up to it): ") +
                           IntToStrThousands(std::max<int64_t>(0, ewf->DeviceSize() - ewf->MissingFrom)) +
                           " bytes not read");
        for (const std::string& f : ewf->ForeignSegments) gaps.push_back("segment of another set not read: " + f);
    }
    return gaps;
}

}  // namespace vt
