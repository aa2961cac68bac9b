// How many bytes of a source its reads have met unreadable so far (and
// handed back as zeros): distinct bytes of an image file, sectors of a disk,
// damaged chunks of an EWF set. Each source counts a range once, however
// often it is read, so the difference between two calls is what the reads
// in between met for the first time. 0 for sources that never zero-fill.
// An image file that ended early while it was read counts the bytes it no
// longer holds.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "evidence/blockdev.h"

namespace vt {

int64_t UnreadableBytesMet(BlockDev& source);

// What of the evidence the source as opened does not hold, each part named:
// a segment file missing from a split set, segment files of another length
// than the set's, the cut-off tail of an EWF set, segment files of another
// set. Empty when the source holds all its files say it should.
std::vector<std::string> SourceGaps(BlockDev& source);
// The bytes of those gaps that no read of the source meets: a missing split
// segment (taken at the set's segment length) and the files after it, the
// cut-off tail of an EWF set (read as zeros, counted when the set was
// opened). 0 when the source holds all its files say it should.
int64_t SourceGapBytes(BlockDev& source);

}  // namespace vt
