// The one line naming the product and its version: window caption, About
// box, log start line, case marker row and report head.
#pragma once

namespace vt {
inline constexpr const char* VersionBanner = "Vantrelle 1.4.1";
}
