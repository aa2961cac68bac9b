/*
 * Gives each chat participant a display colour and chooses cell paint for stored colours. Assign
 * records a name and ties its case-folded form (FoldName) to the first index at which that form
 * appeared. It returns that index's colour, taken from the table Build fills or computed by
 * EntryColour beyond the table. ColourForName looks names up through the same folding, so
 * spellings that differ only in case share the first colour. ContrastRatio and BestFontColour pick
 * a readable text colour for a background, which PaintForStoredColour uses.
 */
#include "util/ParticipantColours.h"

#include <cmath>

namespace vt {

namespace {

// Hex digits for the palette channels. Multiplying by 0x11 doubles a digit into a byte, so 0xC
// becomes 0xCC.
constexpr int kBlueGreenDigits[4] = {0x6, 0x9, 0xC, 0xF};
constexpr int kRedDigits[6] = {0x0, 0x3, 0x6, 0x9, 0xC, 0xF};

// Appends code point cp as UTF-8.
void PutUtf8(std::string& out, uint32_t cp) {
    // UpperCodePoint returns at most 0x1EFF, so three bytes are the longest form needed.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The simple upper-case form of cp for the scripts names are written in.
uint32_t UpperCodePoint(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp == 0xB5) return 0x39C;                                 // micro sign
    // Latin-1 small letters map 32 down; 0xF7 is the division sign, which has no case.
    if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;  // Latin-1
    if (cp == 0xFF) return 0x178;
    if (cp >= 0x100 && cp <= 0x17F) {  // Latin Extended-A: pairs
        if (cp == 0x131) return 'I';
        if (cp == 0x17F) return 'S';
        if (cp == 0x138 || cp == 0x149) return cp;
        // In these two stretches the capital is odd and the small letter even, the reverse of the
        // rest of the block.
        if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return (cp % 2 == 0) ? cp - 1 : cp;
        return (cp % 2 == 1) ? cp - 1 : cp;
    }
    // Greek: small letters, final sigma, letters with tonos and dialytika.
    if (cp == 0x3C2) return 0x3A3;
    if (cp >= 0x3B1 && cp <= 0x3CB) return cp - 32;
    if (cp == 0x3AC) return 0x386;
    if (cp >= 0x3AD && cp <= 0x3AF) return cp - 37;
    if (cp == 0x3CC) return 0x38C;
    if (cp == 0x3CD || cp == 0x3CE) return cp - 63;
    // Cyrillic: basic letters, then the pairs of the extended block.
    if (cp >= 0x430 && cp <= 0x44F) return cp - 32;
    if (cp >= 0x450 && cp <= 0x45F) return cp - 80;
    // Pairs with an even capital, so an odd code point is the small letter.
    if ((cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF) || (cp >= 0x4D0 && cp <= 0x52F))
        return (cp % 2 == 1) ? cp - 1 : cp;
    if (cp >= 0x4C1 && cp <= 0x4CE) return (cp % 2 == 0) ? cp - 1 : cp;
    if (cp == 0x4CF) return 0x4C0;
    // Latin Extended Additional (Vietnamese and others): pairs.
    if ((cp >= 0x1E00 && cp <= 0x1E95) || (cp >= 0x1EA0 && cp <= 0x1EFF)) return (cp % 2 == 1) ? cp - 1 : cp;
    return cp;
}

}  // namespace

TColor ParticipantColours::PaletteColour(int k) {
    k %= kPaletteSize;
    // Any int maps into the palette: a negative remainder is moved into 0..kPaletteSize-1.
    if (k < 0) k += kPaletteSize;
    // The high byte comes from k/24, the middle byte from (k/6)%4 and the low byte from k%6. For
    // example, k = 31 gives digits 0x9, 0x9 and 0x3, which makes 0x999933.
    const int o = kBlueGreenDigits[k / 24];
    const int m = kBlueGreenDigits[(k / 6) % 4];
    const int i = kRedDigits[k % 6];
    return static_cast<TColor>(((o * 0x11) << 16) | ((m * 0x11) << 8) | (i * 0x11));
}

void ParticipantColours::Build() {
    colours_.resize(kTableSize);
    // The table is filled from EntryColour, so a colour is the same whether it comes from the
    // table or is computed beyond it.
    for (int i = 0; i < kTableSize; ++i) colours_[static_cast<size_t>(i)] = EntryColour(i);
}

TColor ParticipantColours::Assign(const std::string& name) {
    const int32_t index = Count();
    names_.push_back(name);
    // try_emplace keeps the first index for a folded name. A repeat is still appended and still
    // gets its own index's colour here, but later lookups return the first index's colour.
    first_.try_emplace(FoldName(name), index);
    return static_cast<size_t>(index) < colours_.size() ? colours_[static_cast<size_t>(index)] : EntryColour(index);
}

TColor ParticipantColours::ColourForName(const std::string& name) const {
    const auto it = first_.find(FoldName(name));
    // Names that were never assigned get kUnknownName.
    if (it == first_.end()) return kUnknownName;
    const auto i = static_cast<size_t>(it->second);
    return i < colours_.size() ? colours_[i] : EntryColour(it->second);
}

std::string ParticipantColours::FoldName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    while (p < end) {
        const unsigned char c = *p;
        // For ASCII bytes, only a to z change.
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            ++p;
            continue;
        }
        // Two- and three-byte sequences: every letter with a simple upper
        // case in the ranges above. Anything else is copied as it is.
        if ((c & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            const uint32_t cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            // Overlong two-byte forms of ASCII are not decoded; their bytes are copied one at a
            // time below.
            if (cp >= 0x80) {
                PutUtf8(out, UpperCodePoint(cp));
                p += 2;
                continue;
            }
        }
        if ((c & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const uint32_t cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            // Surrogate code points are not decoded. Four-byte sequences match neither test, so
            // their bytes are copied unchanged.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                PutUtf8(out, UpperCodePoint(cp));
                p += 3;
                continue;
            }
        }
        // A byte that starts no well-formed sequence is copied, and the scan moves on by one byte.
        out += static_cast<char>(c);
        ++p;
    }
    return out;
}

namespace {

float Luminance(TColor c) {
    // Gamma 2.2 approximates the sRGB curve. The weights take red from the low byte and blue from
    // the third byte.
    const auto channel = [](int v) { return std::pow(static_cast<double>(v) / 255.0, 2.2); };
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return static_cast<float>(0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b));
}

}  // namespace

double ContrastRatio(TColor a, TColor b) {
    const float la = Luminance(a), lb = Luminance(b);
    // Divides the lighter luminance by the darker, each plus 0.05, so the ratio runs from 1 for
    // equal colours to 21 for white against black (1.05 / 0.05).
    if (la > lb) return (la + 0.05) / (lb + 0.05);
    return (lb + 0.05) / (la + 0.05);
}

TColor BestFontColour(TColor x) {
    constexpr TColor kCandidates[4] = {0xFFFFFF, 0x000000, 0xFF0000, 0x0000FF};
    TColor best = kCandidates[0];
    float bestRatio = static_cast<float>(ContrastRatio(x, best));
    // The strict > keeps the earlier candidate on a tie, so white wins ties; checking white again
    // changes nothing.
    for (TColor c : kCandidates) {
        const float r = static_cast<float>(ContrastRatio(x, c));
        if (r > bestRatio) {
            best = c;
            bestRatio = r;
        }
    }
    return best;
}

CellPaint PaintForStoredColour(bool hasValue, int64_t stored) {
    CellPaint p;
    // No value, or a stored 0, leaves the cell unpainted.
    if (!hasValue || stored == 0) return p;
    TColor c = static_cast<TColor>(stored);
    // A stored white is painted as 0x00FFFF, and the font colour is chosen against that
    // replacement.
    if (c == 0xFFFFFF) c = 0x00FFFF;
    p.Painted = true;
    p.Brush = c;
    p.Font = BestFontColour(c);
    return p;
}

}  // namespace vt
