#include "evidence/UnreadableMet.h"

#include "evidence/Evfdev.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"

#include <algorithm>

#include "util/Zavivevu.h"

namespace vt {

int64_t UnreadableBytesMet(BlockDev& source) {
    if (auto* image = dynamic_cast<ImageDev*>(&source)) return image->ZeroFilledBytes;
    if (auto* disk = dynamic_cast<DiskDev*>(&source)) return disk->ReadErrors * disk->BytesPerSector;
    if (auto* ewf = dynamic_cast<EvfDev*>(&source)) return ewf->DamagedChunks * ewf->ChunkSize;
    return 0;
}

std::vector<std::string> SourceGaps(BlockDev& source) {
    std::vector<std::string> gaps;
    if (auto* image = dynamic_cast<ImageDev*>(&source)) {
        if (!image->MissingSegment.empty())
            gaps.push_back("the segment " + image->MissingSegment +
                           " is missing: the set ends before it, the segments after it are not read");
        if (image->MismatchedSegments > 0)
            gaps.push_back(IntToStrThousands(image->MismatchedSegments) +
                           (image->MismatchedSegments == 1 ? " segment holds" : " segments hold") +
                           " another length than the set's " + IntToStrThousands(image->SegmentLength) +
                           " bytes (missing bytes read as zeros, bytes past it not read)");
    } else if (auto* ewf = dynamic_cast<EvfDev*>(&source)) {
        if (ewf->MissingFrom >= 0)
            gaps.push_back("the set holds no chunks from media offset " + IntToStrThousands(ewf->MissingFrom) +
                           " (its last segment is cut short): " +
                           IntToStrThousands(std::max<int64_t>(0, ewf->DeviceSize() - ewf->MissingFrom)) +
                           " bytes not read");
        for (const std::string& f : ewf->ForeignSegments) gaps.push_back("segment of another set not read: " + f);
    }
    return gaps;
}

}  // namespace vt
