// Participant colours: every Skype name an importer meets as a contact or
// account gets a palette colour of its own, kept for the rest of the run, so
// one person shows in one colour on every tab and in every report.
//
// Colours are 0x00BBGGRR values (red in the lowest byte); 0 means "no colour".
// The table is growable: entry i always holds palette colour i mod 96, so a
// run may name any number of contacts. Look-ups go through a hash map of the
// upper-cased names and return the first entry that carries the name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {

using TColor = int32_t;

class ParticipantColours {
public:
    static constexpr int kPaletteSize = 96;
    // Entries the table is built with; names beyond it still get colours.
    static constexpr int kTableSize = 10000;
    // The colour of a name no entry carries (blue FF, green FF, red 00).
    static constexpr TColor kUnknownName = 0xFFFF00;

    ParticipantColours() { Build(); }

    // Palette colour k (0..95): blue digit k div 24 of 6,9,C,F; green digit
    // (k div 6) mod 4 of 6,9,C,F; red digit k mod 6 of 0,3,6,9,C,F.
    static TColor PaletteColour(int k);
    // The colour of table entry i (palette colour i mod 96).
    static TColor EntryColour(int64_t i) { return PaletteColour(static_cast<int>(i % kPaletteSize)); }

    // Fills the colours of the table; names are not touched.
    void Build();
    // Gives the next free entry the name and returns its colour. No search
    // for an entry that already carries the name is made: the same name
    // twice takes two entries and look-ups keep returning the first.
    TColor Assign(const std::string& name);
    // The colour of the first entry carrying the name (upper-case compare,
    // no trimming), else kUnknownName.
    TColor ColourForName(const std::string& name) const;
    // Named entries so far.
    int32_t Count() const { return static_cast<int32_t>(names_.size()); }
    const std::string& Name(int32_t i) const { return names_.at(static_cast<size_t>(i)); }

    // Upper-casing used for name comparison: ASCII letters and the Latin-1,
    // Latin Extended-A, Greek, Cyrillic and Latin Extended Additional letters
    // that have a one-to-one upper-case form; every other byte (ill-formed
    // UTF-8 included) passes unchanged.
    static std::string FoldName(const std::string& name);

private:
    std::vector<TColor> colours_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> first_;  // folded name -> first entry
};

// WCAG 2.0 contrast ratio of two colours with a plain 2.2 power curve; >= 1,
// symmetric.
double ContrastRatio(TColor a, TColor b);
// The font colour for a cell painted in x: white, black, blue or red,
// whichever contrasts most (the earlier one on a tie).
TColor BestFontColour(TColor x);

// How a participant cell is painted from its stored colour value.
struct CellPaint {
    bool Painted = false;  // false: the grid's own colours
    TColor Brush = 0;
    TColor Font = 0;
};
// Null/absent (hasValue false) or 0: unpainted; white is shown as 0x00FFFF.
CellPaint PaintForStoredColour(bool hasValue, int64_t stored);

}  // namespace vt
