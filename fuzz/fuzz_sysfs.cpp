// The device listing's sysfs text: uevent files, size attributes and name
// ordering survive arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices.h"

// Each input is checked three ways. Every parsed uevent key must be a non-empty single line, and
// any parsed size must be a non-negative multiple of 512. NaturalLess must be irreflexive, and
// asymmetric on the input's two halves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto kv = vt::ParseUevent(text);
    for (const auto& [k, v] : kv)
        if (k.empty() || k.find('\n') != std::string::npos) __builtin_trap();
    if (auto bytes = vt::ParseSysfsSize(text); bytes && (*bytes < 0 || *bytes % 512 != 0)) __builtin_trap();
    // For a 5-byte input, half is 2, so a holds bytes 0 to 1 and b holds bytes 2 to 4.
    const std::size_t half = text.size() / 2;
    const std::string a = text.substr(0, half), b = text.substr(half);
    if (vt::NaturalLess(a, b) && vt::NaturalLess(b, a)) __builtin_trap();
    if (vt::NaturalLess(a, a)) __builtin_trap();
    return 0;
}
