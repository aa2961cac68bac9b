#include "evidence/UnreadableMet.h"

#include "evidence/Evfdev.h"
#include "evidence/diskdev.h"
#include "evidence/imagedev.h"

namespace vt {

int64_t UnreadableBytesMet(BlockDev& source) {
    if (auto* image = dynamic_cast<ImageDev*>(&source)) return image->ZeroFilledBytes;
    if (auto* disk = dynamic_cast<DiskDev*>(&source)) return disk->ReadErrors * disk->BytesPerSector;
    if (auto* ewf = dynamic_cast<EvfDev*>(&source)) return ewf->DamagedChunks * ewf->ChunkSize;
    return 0;
}

}  // namespace vt
