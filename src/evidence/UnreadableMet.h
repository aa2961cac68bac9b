// How many bytes of a source its reads have met unreadable so far (and
// handed back as zeros): distinct bytes of an image file, sectors of a disk,
// damaged chunks of an EWF set. Each source counts a range once, however
// often it is read, so the difference between two calls is what the reads
// in between met for the first time. 0 for sources that never zero-fill.
#pragma once

#include <cstdint>

#include "evidence/blockdev.h"

namespace vt {

int64_t UnreadableBytesMet(BlockDev& source);

}  // namespace vt
