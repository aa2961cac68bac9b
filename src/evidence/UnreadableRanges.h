// The ranges of a source that could not be read, merged as they are met, so
// that each unreadable range is logged and counted once however often it is
// read. Units are the caller's (sectors for disks, bytes for image files).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace vt {

class UnreadableRanges {
public:
    // Records [from, to). onNew is called for each part not met before, in
    // order; returns the number of new units.
    int64_t Add(int64_t from, int64_t to, const std::function<void(int64_t from, int64_t to)>& onNew);
    // True when the unit lies in a range met before.
    bool Contains(int64_t unit) const;

private:
    std::map<int64_t, int64_t> ranges_;  // first unit -> one past the last
};

}  // namespace vt
