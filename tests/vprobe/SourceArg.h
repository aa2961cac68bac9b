// Turns a vprobe SOURCE argument into an open evidence source:
//   image:PATH   a plain file or raw image
//   split:PATH   a split raw image, PATH being its first segment (.001)
//   ewf:PATH     an EWF set, PATH any of its .E01/.e01 files
//   disk:PATH    a drive or volume (/dev/sdb, /dev/sdb1, ...)
#pragma once

#include <memory>
#include <string>

#include "evidence/blockdev.h"

namespace vprobe {

// Throws UsageError for a malformed argument and std::runtime_error when the
// source cannot be opened or its kind is not supported.
std::unique_ptr<vt::BlockDev> OpenSource(const std::string& arg);

}  // namespace vprobe
